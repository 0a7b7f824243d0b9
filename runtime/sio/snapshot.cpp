// Snapshot of serial port 0: the registers, the controller transfer, the memory-card command with
// both slots' saved commands, the transfer timers (as cycles remaining) and the controller outputs,
// in one flat little-endian image. One field walk counts, writes and reads it, so the size, the
// section ends and the bytes can never disagree. Images come from files and peers: a read decodes
// into copies, checks them and only then replaces the live state.
#include "psx/sio.h"

#include "sio_state.h"

#include <cstddef>
#include <type_traits>

namespace sio {

namespace {

constexpr uint32_t kImageBytes = 565;
// Older images end before the lock and analog-device words, the JogCon words, and the rumble words.
constexpr uint32_t kNoLockBytes = 561;
constexpr uint32_t kNoJogConBytes = 557;
constexpr uint32_t kNoRumbleBytes = 541;
constexpr int kSections = 5;

constexpr int32_t kLastCardState = 22;
constexpr int32_t kCardReadData = 10;
constexpr int32_t kCardWriteData = 14;
constexpr int32_t kCardDataBytes = 128;
constexpr uint8_t kPadResponseImageBytes = 8;

class Emitter {
public:
    enum class Mode { Count, Write, Read };

    static Emitter counter() { return Emitter(Mode::Count, nullptr, nullptr, 0); }
    static Emitter writer(uint8_t* out) { return Emitter(Mode::Write, out, nullptr, kImageBytes); }
    static Emitter reader(const uint8_t* in, uint32_t length) { return Emitter(Mode::Read, nullptr, in, length); }

    // Integers of any width, little-endian; reading truncates to the field's own type.
    template <class T>
    void field(T& v)
    {
        using U = std::make_unsigned_t<T>;
        if (mode_ == Mode::Write) {
            const U x = U(v);
            for (size_t i = 0; i < sizeof(T); ++i)
                out_[pos_ + i] = uint8_t(uint64_t(x) >> (8 * i));
        } else if (mode_ == Mode::Read) {
            uint64_t x = 0;
            for (size_t i = 0; i < sizeof(T); ++i)
                x |= uint64_t(in_[pos_ + i]) << (8 * i);
            v = T(U(x));
        }
        pos_ += sizeof(T);
    }

    void bytes(uint8_t* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            field(p[i]);
    }

    // A signed byte stored sign-extended in 16 bits; a stored value outside the byte's range
    // marks the image bad.
    void wide_i8(int8_t& v)
    {
        int16_t w = v;
        field(w);
        if (mode_ == Mode::Read) {
            if (w < INT8_MIN || w > INT8_MAX)
                bad_ = true;
            v = int8_t(w);
        }
    }

    void section_end()
    {
        if (sections_ < kSections)
            ends_[sections_++] = uint32_t(pos_);
    }

    // Older images end at one of the group boundaries of the tail.
    bool more() const { return mode_ != Mode::Read || pos_ < limit_; }

    bool bad() const { return bad_; }
    uint32_t size() const { return uint32_t(pos_); }
    const uint32_t* ends() const { return ends_; }

private:
    Emitter(Mode mode, uint8_t* out, const uint8_t* in, uint32_t limit) : mode_(mode), out_(out), in_(in), limit_(limit) {}

    Mode mode_;
    uint8_t* out_;
    const uint8_t* in_;
    uint32_t limit_;
    size_t pos_ = 0;
    bool bad_ = false;
    int sections_ = 0;
    uint32_t ends_[kSections] = {};
};

// The state an image carries: the live globals when writing, copies when reading.
struct State {
    Port& port;
    Pads& pads;
    CardProtocol& card;
};

void emit_command(Emitter& e, CardCommand& c)
{
    e.field(c.state);
    e.field(c.cmd);
    e.field(c.sector);
    e.field(c.sector_msb);
    e.field(c.sector_lsb);
    e.bytes(c.data, sizeof c.data);
    e.field(c.data_idx);
    e.field(c.checksum);
    e.field(c.flag);
}

void emit_registers(Emitter& e, Port& p)
{
    e.field(p.tx_data);
    e.field(p.rx_data);
    e.field(p.stat);
    e.field(p.mode);
    e.field(p.ctrl);
    e.field(p.baud);
}

void emit_controller(Emitter& e, Port& p, Pads& pads)
{
    e.field(pads.port[0].type);
    e.field(pads.port[1].type);
    e.field(pads.connected);
    e.field(pads.xfer.state);
    e.field(p.selected_slot);
    e.bytes(pads.xfer.response, kPadResponseImageBytes);
    e.field(pads.xfer.len);
    e.field(pads.xfer.idx);
    e.field(pads.xfer.cmd);
    e.field(pads.port[0].in_config);
    e.field(pads.port[1].in_config);
    e.wide_i8(pads.port[0].type_req);
    e.wide_i8(pads.port[1].type_req);
}

void emit_card(Emitter& e, Port& p, CardProtocol& card)
{
    // The live command's slot sits between its state and the rest of its record.
    e.field(card.live.state);
    e.field(card.slot);
    e.field(card.live.cmd);
    e.field(card.live.sector);
    e.field(card.live.sector_msb);
    e.field(card.live.sector_lsb);
    e.bytes(card.live.data, sizeof card.live.data);
    e.field(card.live.data_idx);
    e.field(card.live.checksum);
    e.field(card.live.flag);
    emit_command(e, card.saved[0]);
    emit_command(e, card.saved[1]);
    e.field(p.active_device);
}

void emit_timers(Emitter& e, Port& p)
{
    e.field(p.timing_active);
    e.field(p.shift_active);
    e.field(p.shift_byte);
    e.field(p.shift_remaining);
    e.field(p.tx_buffered);
    e.field(p.tx_buffer);
    e.field(p.shift_ack_irq_en);
    e.field(p.tx_buffer_ack_irq_en);
    e.field(p.pending_ack);
    e.field(p.ack_remaining);
    e.field(p.pending_ack_irq_en);
    e.field(p.bus_owner);
    e.field(p.bus_byte_index);
    e.field(p.irq_pending);
    e.field(p.irq_countdown);
    e.field(p.ack_visible_reads);
}

void emit_tail(Emitter& e, Port& p, Pads& pads)
{
    e.field(p.last_source);
    e.field(p.last_port);
    e.field(p.last_ack_delay);
    e.field(p.last_card_state);
    e.field(p.last_seq);
    if (!e.more())
        return;
    e.bytes(pads.port[0].rumble_map, sizeof pads.port[0].rumble_map);
    e.bytes(pads.port[1].rumble_map, sizeof pads.port[1].rumble_map);
    e.field(pads.port[0].rumble_small);
    e.field(pads.port[1].rumble_small);
    e.field(pads.port[0].rumble_large);
    e.field(pads.port[1].rumble_large);
    if (!e.more())
        return;
    e.field(pads.port[0].jog_last_steering);
    e.field(pads.port[1].jog_last_steering);
    e.field(pads.port[0].jog_motor_command);
    e.field(pads.port[1].jog_motor_command);
    if (!e.more())
        return;
    e.field(pads.port[0].locked);
    e.field(pads.port[1].locked);
    e.field(pads.port[0].analog_device);
    e.field(pads.port[1].analog_device);
}

void emit(Emitter& e, const State& s)
{
    emit_registers(e, s.port);
    e.section_end();
    emit_controller(e, s.port, s.pads);
    e.section_end();
    emit_card(e, s.port, s.card);
    e.section_end();
    emit_timers(e, s.port);
    e.section_end();
    emit_tail(e, s.port, s.pads);
    e.section_end();
}

bool accepted_length(uint32_t length)
{
    return length == kImageBytes || length == kNoLockBytes || length == kNoJogConBytes || length == kNoRumbleBytes;
}

// A card command the protocol can step without leaving its buffer: a known state, and an index
// that is inside the buffer while data flows and at most one past it otherwise.
bool command_valid(const CardCommand& c)
{
    if (c.state < 0 || c.state > kLastCardState)
        return false;
    if (c.data_idx < 0 || c.data_idx > kCardDataBytes)
        return false;
    if ((c.state == kCardReadData || c.state == kCardWriteData) && c.data_idx >= kCardDataBytes)
        return false;
    return true;
}

bool pad_valid(const Pad& pad)
{
    return pad.type <= SIO_PAD_NEGCON && pad.type_req >= -1 && pad.type_req <= SIO_PAD_NEGCON;
}

bool state_valid(const Port& port, const Pads& pads, const CardProtocol& card)
{
    if (port.active_device < kDeviceNone || port.active_device > kDeviceCard)
        return false;
    if (!valid_port(card.slot))
        return false;
    if (!command_valid(card.live) || !command_valid(card.saved[0]) || !command_valid(card.saved[1]))
        return false;
    return pad_valid(pads.port[0]) && pad_valid(pads.port[1]);
}

uint8_t analog_device_default(const Pad& pad) { return pad.type == SIO_PAD_JOGCON ? SIO_PAD_JOGCON : SIO_PAD_ANALOG; }

// What an older image does not carry.
void apply_missing_fields(Pads& pads, uint32_t length)
{
    static constexpr uint8_t kDefaultRumbleMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    for (Pad& pad : pads.port) {
        if (length == kNoRumbleBytes) {
            for (int i = 0; i < 6; ++i)
                pad.rumble_map[i] = kDefaultRumbleMap[i];
            pad.rumble_small = 0;
            pad.rumble_large = 0;
        }
        if (length <= kNoJogConBytes) {
            pad.jog_last_steering = 0;
            pad.jog_motor_command = 0;
            pad.jog_motor_strength = 0;
        }
        if (length <= kNoLockBytes) {
            pad.locked = 0;
            pad.analog_device = analog_device_default(pad);
        } else {
            pad.locked = pad.locked ? 1 : 0;
            if (pad.analog_device != SIO_PAD_JOGCON)
                pad.analog_device = SIO_PAD_ANALOG;
        }
    }
}

// Decodes an image over copies of the live state; false (copies undefined) when it is not one the
// port could have written.
bool decode(const uint8_t* data, uint32_t length, Port& port, Pads& pads, CardProtocol& card)
{
    if (!data || !accepted_length(length))
        return false;
    port = g_port;
    pads = g_pads;
    card = g_card;
    Emitter e = Emitter::reader(data, length);
    emit(e, State{port, pads, card});
    if (e.bad() || e.size() != length || !state_valid(port, pads, card))
        return false;

    pads.xfer.active_logical = valid_port(port.selected_slot) ? port.selected_slot : -1;
    if (pads.xfer.len > kPadResponseImageBytes) {
        pads.xfer.state = 0;
        pads.xfer.len = 0;
        pads.xfer.idx = 0;
        pads.xfer.cmd = 0;
    }
    port.seq = port.last_seq;
    apply_missing_fields(pads, length);
    return true;
}

}  // namespace

}  // namespace sio

using namespace sio;

extern "C" uint32_t sio_snapshot_bytes(void)
{
    Emitter e = Emitter::counter();
    emit(e, State{g_port, g_pads, g_card});
    return e.size();
}

extern "C" void sio_snapshot_write(uint8_t* out)
{
    if (!out)
        return;
    Emitter e = Emitter::writer(out);
    emit(e, State{g_port, g_pads, g_card});
}

extern "C" int sio_snapshot_validate(const uint8_t* data, uint32_t length)
{
    Port port;
    Pads pads;
    CardProtocol card;
    return decode(data, length, port, pads, card) ? 1 : 0;
}

extern "C" int sio_snapshot_read(const uint8_t* data, uint32_t length)
{
    Port port;
    Pads pads;
    CardProtocol card;
    if (!decode(data, length, port, pads, card))
        return 0;
    g_port = port;
    g_pads = pads;
    g_card = card;
    return 1;
}

extern "C" void sio_snapshot_section_ends(uint32_t out[5])
{
    if (!out)
        return;
    Emitter e = Emitter::counter();
    emit(e, State{g_port, g_pads, g_card});
    for (int i = 0; i < kSections; ++i)
        out[i] = e.ends()[i];
}

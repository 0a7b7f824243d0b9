// The drive's command set: first responses, scheduled second responses, interrupt setting and
// presentation to the CPU, the lid, and controller reset.
#include "cdrom_state.h"

#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/event_ring.h"
#include "psx/interrupts.h"

#include <algorithm>
#include <cstring>

namespace cdrom {

Drive cd;
IsoImage* iso_handle = nullptr;
char disc_scex[4] = {'S', 'C', 'E', 'A'};
uint8_t cd_pending_vol[4] = {0x80, 0x00, 0x00, 0x80};
uint8_t cd_decode_vol[4] = {0x80, 0x00, 0x00, 0x80};

namespace {

// Set while a command taken behind an unacknowledged interrupt runs: its answer is held.
bool s_holding_response = false;

enum Command : uint8_t {
    kGetstat = 0x01,
    kSetloc = 0x02,
    kPlay = 0x03,
    kReadN = 0x06,
    kMotorOn = 0x07,
    kStop = 0x08,
    kPause = 0x09,
    kInit = 0x0A,
    kMute = 0x0B,
    kDemute = 0x0C,
    kSetfilter = 0x0D,
    kSetmode = 0x0E,
    kGetparam = 0x0F,
    kGetlocL = 0x10,
    kGetlocP = 0x11,
    kGetTN = 0x13,
    kGetTD = 0x14,
    kSeekL = 0x15,
    kSeekP = 0x16,
    kTest = 0x19,
    kGetID = 0x1A,
    kReadS = 0x1B,
    kReadTOC = 0x1E,
};

constexpr uint32_t kMotorDelay = 30'000;
constexpr uint32_t kInitDelay = 131'072;
constexpr uint32_t kGetIdDelay = 33'868;
constexpr uint32_t kReadTocDelay = 30'000'000;
constexpr uint32_t kSeekFarDelay = 1'806'336;
constexpr uint32_t kSeekNearDelay = 2'048;
constexpr int32_t kSeekFarSectors = 16;
constexpr uint32_t kPauseIdleDelay = 5'000;
constexpr uint32_t kPauseBase = 1'124'584;
constexpr uint32_t kPausePer4500 = 42'596;  // per 4,500 sectors (one minute) of distance

constexpr int kIrqDataReady = 1;
constexpr int kIrqComplete = 2;
constexpr int kIrqAcknowledge = 3;
constexpr int kIrqError = 5;

constexpr uint8_t kErrorBadParameter = 0x10;
constexpr uint8_t kErrorMotorOn = 0x20;
constexpr uint8_t kErrorNoDisc = 0x80;

uint8_t from_bcd(uint8_t v) { return uint8_t((v >> 4) * 10 + (v & 15)); }

bool valid_bcd(uint8_t v, uint8_t max) { return v <= max && (v & 15) <= 9; }

void answer(int irq, std::initializer_list<uint8_t> bytes)
{
    respond(bytes);
    set_irq(irq);
}

void acknowledge_stat() { answer(kIrqAcknowledge, {cd.stat_reg}); }

void schedule_second(uint8_t command, uint32_t delay)
{
    cd.pending_cmd = command;
    cd.pending_active = 1;
    cd.pending_second = 1;
    cd.pending_due = now() + delay;
}

int32_t read_position_lba() { return msf_to_lba(cd.read_min, cd.read_sec, cd.read_sect); }

// Minute, second and sector of an absolute position (LBA + 150) in BCD; zeros below the disc.
void put_msf(uint8_t* out, int32_t absolute)
{
    if (absolute < 0)
        absolute = 0;
    out[0] = to_bcd(uint32_t(absolute / 4500));
    out[1] = to_bcd(uint32_t(absolute / 75 % 60));
    out[2] = to_bcd(uint32_t(absolute % 75));
}

void stop_everything()
{
    stop_reading();
    stop_cdda();
    reset_xa_decoder();
    spu_cd_audio_reset();
}

void cmd_getstat()
{
    cd.stat_reg |= has_disc() ? kStatMotor : kStatShellOpen;
    acknowledge_stat();
    if (!cd.lid_open && cd.lid_shell_latch) {
        cd.lid_shell_latch = 0;
        cd.stat_reg &= uint8_t(~kStatShellOpen);
    }
}

void cmd_setloc(const uint8_t* p, int n)
{
    if (n < 3) {
        acknowledge_stat();
        return;
    }
    if (!valid_bcd(p[0], 0x99) || !valid_bcd(p[1], 0x59) || !valid_bcd(p[2], 0x74)) {
        answer(kIrqError, {uint8_t(cd.stat_reg | kStatError), kErrorBadParameter});
        return;
    }
    const int32_t reference =
        cd.last_sector_lba != -1 ? cd.last_sector_lba : msf_to_lba(cd.seek_min, cd.seek_sec, cd.seek_sect);
    cd.seek_min = from_bcd(p[0]);
    cd.seek_sec = from_bcd(p[1]);
    cd.seek_sect = from_bcd(p[2]);
    cd.setloc_lba = msf_to_lba(cd.seek_min, cd.seek_sec, cd.seek_sect);
    cd.setloc_pending = 1;
    const int32_t distance = cd.setloc_lba - reference;
    cd.setloc_seek_far = (distance > kSeekFarSectors || distance < -kSeekFarSectors) ? 1 : 0;
    warm_route_on_setloc(cd.setloc_lba);
    acknowledge_stat();
}

void start_cdda(int track, int32_t lba)
{
    stop_reading();
    spu_cd_audio_reset();
    cd.cdda_playing = 1;
    cd.cdda_track = track;
    cd.cdda_lba = lba;
    cd.cdda_delay = int32_t(kSector1x);
    cd.cdda_data_end_pending = 0;
}

void cmd_play(const uint8_t* p, int n)
{
    if (!has_disc()) {
        answer(kIrqError, {uint8_t(cd.stat_reg | kStatError)});
        return;
    }
    const int tracks = iso_cdda_track_count(iso_handle);
    const int explicit_track = n > 0 ? from_bcd(p[0]) : 0;
    if (explicit_track) {
        if (explicit_track <= tracks && iso_cdda_track_is_audio(iso_handle, explicit_track)) {
            start_cdda(explicit_track, int32_t(iso_cdda_track_start_lba(iso_handle, explicit_track)));
        } else {
            answer(kIrqError, {uint8_t(cd.stat_reg | kStatError), kErrorBadParameter});
            return;
        }
    } else {
        int32_t position = cd.setloc_lba;
        if (position == -1)
            position = std::max(0, msf_to_lba(cd.seek_min, cd.seek_sec, cd.seek_sect));
        int track = 0;
        for (int t = 1; t <= tracks; ++t)
            if (int64_t(iso_cdda_track_pregap_lba(iso_handle, t)) <= position)
                track = t;
        if (track && iso_cdda_track_is_audio(iso_handle, track))
            start_cdda(track, position);
        else
            stop_reading();
    }
    cd.stat_reg = uint8_t((cd.stat_reg & 0x1D) | kStatPlaying | kStatMotor);
    acknowledge_stat();
}

void cmd_read(uint8_t command)
{
    if (!has_disc()) {
        answer(kIrqError, {uint8_t(cd.stat_reg | kStatError)});
        return;
    }
    const bool at_target = cd.read_min == cd.seek_min && cd.read_sec == cd.seek_sec && cd.read_sect == cd.seek_sect;
    if (cd.reading && (!cd.setloc_pending || at_target)) {
        cd.setloc_pending = 0;
        acknowledge_stat();
        return;
    }
    start_read_stream(command);
    acknowledge_stat();
}

void cmd_pause()
{
    const bool streaming = cd.reading != 0;
    uint32_t delay = kPauseIdleDelay;
    if (streaming || (cd.stat_reg & (kStatReading | kStatPlaying))) {
        const int32_t l = std::max(0, streaming ? read_position_lba() : cd.last_sector_lba);
        delay = uint32_t(uint64_t(l) * kPausePer4500 / 4500) + kPauseBase;
        if (!(cd.mode_reg & kModeDoubleSpeed))
            delay *= 2;
    }
    stop_everything();
    cd.stat_reg &= 0x5F;
    acknowledge_stat();
    schedule_second(kPause, delay);
    timing_probe(kProbePause, delay);
}

void cmd_getloc_l()
{
    const int32_t position = cd.last_sector_lba != -1 ? cd.last_sector_lba : read_position_lba();
    uint8_t r[8];
    put_msf(r, position + 150);
    r[3] = cd.last_sector_have_raw ? cd.last_sector_raw_mode : 2;
    r[4] = cd.last_sector_xa_file;
    r[5] = cd.last_sector_xa_channel;
    r[6] = cd.last_sector_xa_submode;
    r[7] = cd.last_sector_xa_coding;
    answer(kIrqAcknowledge, {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]});
}

void cmd_getloc_p()
{
    int32_t position = read_position_lba();
    int track = 1;
    int32_t start = 0;
    if (cd.cdda_playing) {
        position = cd.cdda_lba;
        track = cd.cdda_track;
        start = int32_t(iso_cdda_track_start_lba(iso_handle, track));
    }
    uint8_t rel[3], abs[3];
    put_msf(rel, std::max(position - start, 0));
    put_msf(abs, position + 150);
    answer(kIrqAcknowledge, {to_bcd(uint32_t(track)), 0x01, rel[0], rel[1], rel[2], abs[0], abs[1], abs[2]});
}

void cmd_get_tn()
{
    const uint8_t last = iso_handle ? to_bcd(uint32_t(std::max(1, iso_cdda_track_count(iso_handle)))) : 0x01;
    answer(kIrqAcknowledge, {cd.stat_reg, 0x01, last});
}

void cmd_get_td(const uint8_t* p, int n)
{
    if (!has_disc()) {
        answer(kIrqError, {uint8_t(cd.stat_reg | kStatError), kErrorNoDisc});
        return;
    }
    const uint32_t absolute = td_answer_lba(n > 0 ? p[0] : 0) + 150;
    answer(kIrqAcknowledge, {cd.stat_reg, to_bcd(absolute / 4500), to_bcd(absolute / 75 % 60)});
}

void cmd_seek(uint8_t command)
{
    if (!has_disc()) {
        answer(kIrqError, {uint8_t(cd.stat_reg | kStatError | kStatSeekError)});
        return;
    }
    stop_everything();
    cd.read_min = cd.seek_min;
    cd.read_sec = cd.seek_sec;
    cd.read_sect = cd.seek_sect;
    cd.stat_reg = uint8_t((cd.stat_reg & 0x3F) | kStatSeeking);
    acknowledge_stat();
    const uint32_t delay = scaled_delay(cd.setloc_seek_far ? kSeekFarDelay : kSeekNearDelay);
    schedule_second(command, delay);
    timing_probe(kProbeSeek, delay);
}

}  // namespace

uint64_t now() { return psx_cycle_count; }

uint32_t td_answer_lba(uint8_t param)
{
    if (!iso_handle)
        return 0;
    if (param == 0 || param == 0xAA)
        return iso_cdda_sector_count(iso_handle);
    const int track = from_bcd(param);
    return track <= iso_cdda_track_count(iso_handle) ? iso_cdda_track_start_lba(iso_handle, track) : 0;
}

bool has_disc() { return iso_handle != nullptr && !cd.lid_open; }

int32_t msf_to_lba(int32_t minute, int32_t second, int32_t sector) { return minute * 4500 + second * 75 + sector - 150; }

uint8_t to_bcd(uint32_t v)
{
    v %= 100;
    return uint8_t((v / 10) << 4 | (v % 10));
}

void respond(std::initializer_list<uint8_t> bytes)
{
    if (s_holding_response) {
        cd.held_count = 0;
        for (uint8_t b : bytes)
            if (cd.held_count < kHeldResponseBytes)
                cd.held_response[cd.held_count++] = b;
        return;
    }
    cd.response_read = 0;
    cd.response_count = 0;
    for (uint8_t b : bytes)
        if (cd.response_count < kFifoBytes)
            cd.response_fifo[cd.response_count++] = b;
}

void set_irq(int n)
{
    if (s_holding_response) {
        cd.held_irq = uint8_t(n);
        trace_cdrom('H', 0, n, 0);
        return;
    }
    cd.irq_flag = uint8_t(n);
    ++cd.irq_generation;
    cd.intc_latched = 0;
    cd.irq_present_due = now() + kPresentDelay;
    trace_cdrom('I', 0, n, 0);
    event_ring_record_aux(kEventDriveIrq, kSourceIrqSet, uint32_t(n));
    if (!(cd.irq_flag & cd.irq_enable & 7))
        trace_cdrom('f', 0, cd.irq_flag, 0);
}

void present_cdrom_irq()
{
    if (cd.irq_present_due && now() < cd.irq_present_due)
        return;
    if (!(cd.irq_flag & cd.irq_enable & 7) || cd.intc_latched)
        return;
    psx_irq_raise(PSX_IRQ_CDROM, cd.irq_flag);
    if (cd.irq_flag == 1)
        timing_cpu_interrupted();
    cd.intc_latched = 1;
    cd.intc_latched_generation = cd.irq_generation;
    event_ring_record(EVENT_ISTAT_RAISE, PSX_IRQ_CDROM);
    trace_cdrom('F', 0, cd.irq_flag, 0);
}

void present_lid_open_irq_if_ready()
{
    if (!cd.lid_irq_pending || cd.irq_flag)
        return;
    cd.stat_reg = kStatShellOpen | kStatError;
    answer(kIrqError, {0x11, 0x08});
    cd.lid_irq_pending = 0;
}

void lid_step()
{
    present_lid_open_irq_if_ready();
    if (cd.lid_irq_pending || !cd.lid_open || now() < cd.lid_close_due)
        return;
    cd.lid_open = 0;
    cd.stat_reg = iso_handle ? uint8_t((cd.stat_reg & 0x0E) | kStatShellOpen | kStatMotor) : kStatShellOpen;
    trace_cdrom('w', 0, has_disc() ? 1 : 0, 0);
}

void exec_command(uint32_t command)
{
    const uint8_t cmd = uint8_t(command);
    trace_cdrom('C', 0, cmd, 0);
    event_ring_record_aux(kEventDriveWork, kSourceCommand, cmd);
    if (cd.pending_active) {
        trace_cdrom('X', 0, cd.pending_cmd, 0);
        cd.pending_active = 0;
    }
    uint8_t p[kFifoBytes];
    const int n = std::clamp(cd.param_count, 0, kFifoBytes);
    std::memcpy(p, cd.param_fifo, sizeof p);
    if (!s_holding_response)
        cd.response_read = cd.response_count = 0;

    switch (cmd) {
    case kGetstat:
        cmd_getstat();
        break;
    case kSetloc:
        cmd_setloc(p, n);
        break;
    case kPlay:
        cmd_play(p, n);
        break;
    case kReadN:
    case kReadS:
        cmd_read(cmd);
        break;
    case kMotorOn:
        if (cd.stat_reg & kStatMotor) {
            answer(kIrqError, {uint8_t(cd.stat_reg | kStatError), kErrorMotorOn});
        } else {
            acknowledge_stat();
            schedule_second(cmd, scaled_delay(kMotorDelay));
            timing_probe(kProbeMotor, scaled_delay(kMotorDelay));
        }
        break;
    case kStop:
        stop_everything();
        cd.stat_reg &= 0x1F;
        acknowledge_stat();
        schedule_second(cmd, scaled_delay(kMotorDelay));
        timing_probe(kProbeStop, scaled_delay(kMotorDelay));
        break;
    case kPause:
        cmd_pause();
        break;
    case kInit:
        stop_everything();
        cd.stat_reg = has_disc() ? kStatMotor : kStatShellOpen;
        acknowledge_stat();
        schedule_second(cmd, kInitDelay);
        break;
    case kMute:
        cd.cd_muted = 1;
        acknowledge_stat();
        break;
    case kDemute:
        cd.cd_muted = 0;
        acknowledge_stat();
        break;
    case kSetfilter:
        if (n >= 2) {
            cd.filter_file = p[0];
            cd.filter_channel = p[1];
            reset_xa_decoder();
        }
        acknowledge_stat();
        break;
    case kSetmode:
        if (n >= 1) {
            cd.mode_reg = p[0];
            if (!(cd.mode_reg & kModeXaAdpcm)) {
                reset_xa_decoder();
                spu_cd_audio_reset();
            }
        }
        acknowledge_stat();
        break;
    case kGetparam:
        answer(kIrqAcknowledge, {cd.stat_reg, cd.mode_reg, 0x00, cd.filter_file, cd.filter_channel});
        break;
    case kGetlocL:
        cmd_getloc_l();
        break;
    case kGetlocP:
        cmd_getloc_p();
        break;
    case kGetTN:
        cmd_get_tn();
        break;
    case kGetTD:
        cmd_get_td(p, n);
        break;
    case kSeekL:
    case kSeekP:
        cmd_seek(cmd);
        break;
    case kTest:
        if (n >= 1 && p[0] == 0x20)
            answer(kIrqAcknowledge, {0x94, 0x09, 0x19, 0xC0});
        else
            acknowledge_stat();
        break;
    case kGetID:
        acknowledge_stat();
        schedule_second(cmd, kGetIdDelay);
        break;
    case kReadTOC:
        acknowledge_stat();
        schedule_second(cmd, kReadTocDelay);
        break;
    default:
        answer(kIrqError, {uint8_t(cd.stat_reg | kStatError)});
        break;
    }

    cd.param_count = 0;
    present_cdrom_irq();
    record_command_history('C', cmd, p, uint32_t(n));
    cd_bisect_cmd_log(s_holding_response ? "HOLD" : "ISSUE", cmd, p, uint32_t(n));
}

void process_pending()
{
    if (!cd.pending_active || now() < cd.pending_due || cd.irq_flag)
        return;
    const uint8_t cmd = cd.pending_cmd;
    cd.pending_active = 0;
    cd.response_read = cd.response_count = 0;
    switch (cmd) {
    case kMotorOn:
        cd.stat_reg |= kStatMotor;
        break;
    case kStop:
        cd.stat_reg &= 0x1D;
        break;
    case kPause:
        cd.stat_reg &= 0xDF;
        break;
    case kSeekL:
    case kSeekP:
        cd.stat_reg = uint8_t((cd.stat_reg & 0x9F) | kStatReading);
        cd.setloc_seek_far = 0;
        cd.setloc_pending = 0;
        break;
    default:
        break;
    }
    if (cmd == kGetID && !has_disc())
        answer(kIrqError, {uint8_t(cd.stat_reg | kStatIdError), kErrorNoDisc});
    else if (cmd == kGetID)
        answer(kIrqComplete, {cd.stat_reg, 0x00, 0x20, 0x00, uint8_t(disc_scex[0]), uint8_t(disc_scex[1]),
                              uint8_t(disc_scex[2]), uint8_t(disc_scex[3])});
    else
        answer(kIrqComplete, {cd.stat_reg});
    cd_bisect_cmd_log("DONE", cmd, nullptr, 0);
    present_cdrom_irq();
}

// The controller takes a command while the CPU has not yet acknowledged the previous interrupt
// (software that sends one from inside its interrupt handler waits for the busy bit to clear):
// the command runs now; its answer waits until that interrupt is acknowledged.
void take_command_holding_response(uint8_t command)
{
    s_holding_response = true;
    exec_command(command);
    s_holding_response = false;
}

void deliver_held_response()
{
    if (!cd.held_irq || cd.irq_flag)
        return;
    cd.response_read = 0;
    cd.response_count = cd.held_count;
    std::memcpy(cd.response_fifo, cd.held_response, size_t(cd.held_count));
    const int n = cd.held_irq;
    cd.held_irq = 0;
    cd.held_count = 0;
    set_irq(n);
    present_cdrom_irq();
}

void run_queued_command()
{
    if (!cd.queued || cd.irq_flag)
        return;
    std::memcpy(cd.param_fifo, cd.queued_params, sizeof cd.param_fifo);
    cd.param_count = cd.queued_count;
    cd.queued = 0;
    exec_command(cd.queued_cmd);
}

}  // namespace cdrom

using namespace cdrom;

extern "C" void cdrom_init(const char* path)
{
    if (path) {
        iso_close(iso_handle);
        iso_handle = iso_open(path);
    }
    cd = Drive{};
    cd.irq_enable = 0x1F;
    cd.last_sector_lba = -1;
    cd.setloc_lba = -1;
    reset_xa_decoder();
    spu_cd_audio_reset();
    speed_reset();
    diagnostics_reset();
    cd.stat_reg = iso_handle ? kStatMotor : kStatShellOpen;
    trace_cdrom('N', 0, has_disc() ? 1 : 0, 0);
}

extern "C" int cdrom_has_disc(void) { return has_disc() ? 1 : 0; }

extern "C" void cdrom_set_disc_scex(const void* four_chars)
{
    if (four_chars)
        std::memcpy(disc_scex, four_chars, sizeof disc_scex);
}

extern "C" int cdrom_nothing_in_flight(void)
{
    return !(cd.lid_open | cd.lid_irq_pending) && !(cd.irq_flag && !cd.intc_latched) && !cd.pending_active &&
           !cd.queued && !cd.held_irq && !cd.pending_present_due && !cd.reading && !cd.cdda_playing && !cd.cdda_data_end_pending &&
           !cd.xa_data_end_pending;
}

extern "C" uint32_t cdrom_cycles_to_irq(uint32_t irq_mask)
{
    if (!(irq_mask & (1u << PSX_IRQ_CDROM)))
        return 0xFFFFFFFFu;
    const uint64_t t = now();
    uint64_t best = UINT64_MAX;
    auto until = [&](uint64_t due) { return due > t ? due - t : 0; };
    // Once the CPU has seen the interrupt nothing more is due for it until the acknowledge.
    if ((cd.irq_flag & cd.irq_enable & 7) && !cd.intc_latched)
        best = std::min(best, cd.irq_present_due ? until(cd.irq_present_due) : 0);
    if (cd.pending_active && (cd.pending_due > t || !cd.irq_flag))
        best = std::min(best, until(cd.pending_due));
    if (cd.pending_present_due)
        best = std::min(best, until(cd.pending_present_due));
    if (cd.reading && !warm_route_held() && cd.read_delay > 0)
        best = std::min(best, uint64_t(cd.read_delay));
    if (cd.cdda_playing)
        best = std::min(best, uint64_t(std::max(cd.cdda_delay, 0)));
    // A data end waits only for the guest to take the interrupt before it: due once it has.
    if ((cd.xa_data_end_pending || cd.cdda_data_end_pending) && !cd.irq_flag)
        best = 0;
    if (cd.lid_open && !cd.lid_irq_pending)
        best = std::min(best, until(cd.lid_close_due));
    if (best == UINT64_MAX)
        return 0xFFFFFFFFu;
    return uint32_t(std::min<uint64_t>(best, 0x7FFFFFFF));
}

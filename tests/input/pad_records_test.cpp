// The pad record's way to the serial port: the resolver's order over the host hooks (no mod source
// or transform installed), the netplay normaliser, and the serial-port writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "psx/pad_ext.h"
#include "psx/sio.h"

namespace {

// The hooks built by recording_host reach this record through their user pointer and append their
// names to log, so one string comparison checks both which hooks ran and in what order. The other
// fields choose what capture_local and guard_active answer.
struct Calls {
    std::string log;
    int capture_answer = 1;
    int guard = 0;
    uint8_t mode = 1;
};

Calls* calls(void* user) { return static_cast<Calls*>(user); }

PadExtHost recording_host(Calls& c)
{
    PadExtHost h{};
    h.user = &c;
    h.guard_active = [](void* u) {
        calls(u)->log += "guard ";
        return calls(u)->guard;
    };
    h.capture_local = [](void* u, int port, PsxNetPad* out, int guard) {
        // A "g" after the port marks a capture that was handed a nonzero guard, so "capture0g "
        // shows the guard travelling from one hook to the next.
        calls(u)->log += "capture" + std::to_string(port) + (guard ? "g " : " ");
        *out = PsxNetPad{0xFFFE, {1, 2, 3, 4}, calls(u)->mode, 1};
        return calls(u)->capture_answer;
    };
    h.source_sample = [](void* u, int, VIDOdeControllerState*, int*) {
        calls(u)->log += "source ";
        return 0;
    };
    h.mouse_reset = [](void* u) { calls(u)->log += "reset "; };
    // 0x99 and 0x98 differ from the captured sticks 3 and 4, so the caller can tell that the
    // folded values replaced them.
    h.mouse_fold = [](void* u, int present, int mode, uint16_t, uint8_t* rx, uint8_t* ry) {
        calls(u)->log += "fold" + std::to_string(present) + std::to_string(mode) + " ";
        *rx = 0x99;
        *ry = 0x98;
    };
    return h;
}

TEST(PadResolveTest, TheLocalViewThenTheMouseOfPortOne)
{
    // Port 0 folds the mouse in when the capture succeeds unguarded in mode 1; a guard, mode 3 or
    // a failed capture resets the mouse instead. Port 1 does neither.
    const struct {
        int port, capture, guard;
        uint8_t mode;
        int result;
        const char* log;
    } kCases[] = {
        {0, 1, 0, 1, 1, "guard source capture0 fold11 "},
        {0, 1, 1, 1, 1, "guard source capture0g reset "},
        {0, 1, 0, 3, 1, "guard source capture0 reset "},
        {0, 0, 0, 1, 0, "guard source capture0 reset "},
        {1, 1, 0, 1, 1, "guard source capture1 "},
        {1, 0, 0, 1, 0, "guard source capture1 "},
    };
    for (const auto& k : kCases) {
        Calls c;
        c.capture_answer = k.capture;
        c.guard = k.guard;
        c.mode = k.mode;
        const PadExtHost h = recording_host(c);
        PsxNetPad pad{};
        EXPECT_EQ(pad_ext_resolve(&h, k.port, &pad), k.result) << k.log;
        EXPECT_EQ(c.log, k.log);
        if (k.result && k.port == 0 && std::string(k.log).find("fold") != std::string::npos) {
            EXPECT_EQ(pad.stick[2], 0x99);
            EXPECT_EQ(pad.stick[3], 0x98);
        }
    }
    PsxNetPad pad{};
    EXPECT_EQ(pad_ext_resolve(nullptr, 0, &pad), 0);
}

TEST(PadResolveTest, LiveOnlyWhenEveryFactIsZero)
{
    PadExtLiveFacts f{};
    EXPECT_EQ(pad_ext_live(&f), 1);
    f.ui_capture_active = 1;
    EXPECT_EQ(pad_ext_live(&f), 0);
    EXPECT_EQ(pad_ext_live(nullptr), 0);
}

TEST(PadRecordTest, NormalisingSnapsAnalogAxesNearCentre)
{
    // In mode 1, 105 and 151 snap to 128 while 10 and 152 stay; 104 stays in mode 2. Mode 0
    // centres all four axes, mode 3 just the first, and the unknown mode 9 becomes 0. Present ends
    // as 1, even from 7.
    const struct {
        PsxNetPad in;
        PsxNetPad out;
    } kCases[] = {
        {{0x1234, {10, 105, 151, 152}, 1, 0}, {0x1234, {10, 128, 128, 152}, 1, 1}},
        {{0xFFFF, {104, 120, 200, 0}, 2, 7}, {0xFFFF, {104, 128, 200, 0}, 2, 1}},
        {{0xFFFF, {10, 120, 130, 255}, 0, 0}, {0xFFFF, {128, 128, 128, 128}, 0, 1}},
        {{0xFFFF, {120, 120, 130, 255}, 3, 0}, {0xFFFF, {128, 120, 130, 255}, 3, 1}},
        {{0xFFFF, {10, 20, 30, 40}, 9, 0}, {0xFFFF, {128, 128, 128, 128}, 0, 1}},
    };
    for (const auto& k : kCases) {
        PsxNetPad p = k.in;
        psx_netplay_normalize_pad(&p);
        EXPECT_EQ(0, std::memcmp(&p, &k.out, sizeof p)) << int(k.in.mode);
    }
    psx_netplay_normalize_pad(nullptr);
}

TEST(PadRecordTest, WritingAPortSetsWordSticksAndNegconValues)
{
    sio_init();
    sio_set_pad_connected(0, 1);
    // Stick bytes 2, 3 and 1 become the three negcon values in that order, and stick byte 1 itself
    // then reads as centred.
    const PsxNetPad negcon{0xFFF0, {0x11, 0x22, 0x33, 0x44}, 3, 1};
    psx_pad_apply_to_sio(0, &negcon);
    uint8_t sticks[4], nc[3];
    sio_get_pad_sticks(0, sticks);
    sio_get_pad_negcon(0, nc);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF0);
    EXPECT_EQ(sticks[0], 0x11);
    EXPECT_EQ(sticks[1], 128);
    EXPECT_EQ(nc[0], 0x33);
    EXPECT_EQ(nc[1], 0x44);
    EXPECT_EQ(nc[2], 0x22);

    // An analog record must clear the negcon values left by the previous write.
    const PsxNetPad analog{0x0F0F, {1, 2, 3, 4}, 1, 1};
    psx_pad_apply_to_sio(0, &analog);
    sio_get_pad_sticks(0, sticks);
    sio_get_pad_negcon(0, nc);
    EXPECT_EQ(sticks[3], 4);
    EXPECT_EQ(nc[0] | nc[1] | nc[2], 0);
    // Port 2 and a null record are ignored, so port 0 keeps 0x0F0F.
    psx_pad_apply_to_sio(2, &analog);
    psx_pad_apply_to_sio(0, nullptr);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x0F0F);
}

}  // namespace

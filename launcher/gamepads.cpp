// The gamepads the launcher keeps open while it runs: listed once per frame, with the motion sensor
// read when the game offers motion aiming, and asked whether a pad is at rest and which buttons it
// holds. A pad's launcher id is SDL's instance id plus one: SDL numbers from 0, and 0 means "no pad"
// throughout the launcher.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_ui.h"

namespace {

// Bounds both the pads held open at once and the entries one poll reports, so each listed pad can
// have a slot of its own.
constexpr int kSlots = 8;
// Buttons are numbered from 0 and become bits of a uint32_t mask, so this count must not pass 32.
constexpr int kButtons = 26;
constexpr int kAxes = 6;
// Largest axis value, in either direction, that still counts as rest: 7999 passes, 8000 does not.
constexpr int kRestLimit = 7999;

// A slot is free when pad is null, and the other fields mean something only while it is set. The
// slot owns the SDL handle, which close_slot gives back.
struct OpenPad {
    uint32_t id;
    SDL_GameController* pad;
    int32_t sensor_on;
};
OpenPad s_open[kSlots];

OpenPad* slot_of(uint32_t id)
{
    // Free slots hold id 0 too, so the "no pad" id must never match one.
    if (id == 0)
        return nullptr;
    for (OpenPad& s : s_open)
        if (s.pad && s.id == id)
            return &s;
    return nullptr;
}

void close_slot(OpenPad& s)
{
    if (!s.pad)
        return;
    // The sensor is switched off while the handle is still valid, hence before the close.
    if (s.sensor_on)
        SDL_GameControllerSetSensorEnabled(s.pad, SDL_SENSOR_GYRO, SDL_FALSE);
    SDL_GameControllerClose(s.pad);
    // Clearing the whole slot marks it free and stops a later pad from inheriting sensor_on.
    s = OpenPad{};
}

// SDL2 reports a controller's button up to SDL_CONTROLLER_BUTTON_MAX; the rest read as released.
bool held(SDL_GameController* pad, int button)
{
    return button < SDL_CONTROLLER_BUTTON_MAX &&
           SDL_GameControllerGetButton(pad, SDL_GameControllerButton(button)) != 0;
}

}  // namespace

extern "C" int launcher_input_poll(LauncherPadEntry* out, int max, int want_gyro)
{
    if (!out || max < 1)
        return 0;
    // Only this many entries are cleared and filled. A caller passing a larger max must go by the
    // returned count, since the entries past the eighth are left untouched.
    const int room = max < kSlots ? max : kSlots;
    std::memset(out, 0, sizeof *out * size_t(room));
    SDL_GameControllerUpdate();
    int filled = 0;
    for (int index = 0, n = SDL_NumJoysticks(); index < n && filled < room; ++index) {
        if (!SDL_IsGameController(index))
            continue;
        LauncherPadEntry& e = out[filled++];
        // SDL instance id 3 becomes launcher id 4. Unlike index, which shifts as devices come and
        // go, the instance id stays with a pad while it is connected.
        e.id = uint32_t(SDL_JoystickGetDeviceInstanceID(index)) + 1;
        const char* name = SDL_GameControllerNameForIndex(index);
        lm_copy_text(e.name, sizeof e.name, name && name[0] ? name : "Gamepad");
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), e.guid, sizeof e.guid);
        OpenPad* slot = slot_of(e.id);
        if (!slot) {
            for (OpenPad& s : s_open)
                if (!s.pad) {
                    slot = &s;
                    break;
                }
            // With no free slot the pad is still listed, but it has no handle and so no gyro
            // reading.
            if (slot) {
                slot->pad = SDL_GameControllerOpen(index);
                // A failed open leaves pad null, so the slot stays free and the next poll tries
                // again.
                if (slot->pad) {
                    slot->id = e.id;
                    slot->sensor_on = 0;
                    char* mapping = SDL_GameControllerMapping(slot->pad);
                    std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n",
                                 e.id, e.name, e.guid[0] ? e.guid : "unknown", mapping ? mapping : "");
                    SDL_free(mapping);
                } else {
                    slot = nullptr;
                }
            }
        }
        if (!slot)
            continue;
        if (want_gyro) {
            // sensor_on is set only once SDL has accepted the request, so a failed switch-on is
            // tried again at the next poll.
            if (!slot->sensor_on && SDL_GameControllerHasSensor(slot->pad, SDL_SENSOR_GYRO) &&
                SDL_GameControllerSetSensorEnabled(slot->pad, SDL_SENSOR_GYRO, SDL_TRUE) == 0)
                slot->sensor_on = 1;
            float rate[3] = {};
            // On a failed read has_gyro keeps the 0 from the memset, which tells it apart from a
            // true rate of zero.
            if (slot->sensor_on && SDL_GameControllerGetSensorData(slot->pad, SDL_SENSOR_GYRO, rate, 3) == 0) {
                e.has_gyro = 1;
                e.gyro_rate = rate[2];
            }
        } else if (slot->sensor_on) {
            SDL_GameControllerSetSensorEnabled(slot->pad, SDL_SENSOR_GYRO, SDL_FALSE);
            slot->sensor_on = 0;
        }
    }
    // Closes the pads this poll did not list, such as unplugged ones. This comes after the opening
    // loop, so a slot freed here serves the next poll.
    for (OpenPad& s : s_open) {
        if (!s.pad)
            continue;
        bool listed = false;
        for (int i = 0; i < filled; ++i)
            listed = listed || out[i].id == s.id;
        if (!listed)
            close_slot(s);
    }
    return filled;
}

// Gives 1 when no button is held and no axis is beyond the limit. An id without an open slot also
// counts as at rest.
extern "C" int launcher_input_gamepad_at_rest(uint32_t id)
{
    const OpenPad* s = slot_of(id);
    if (!s)
        return 1;
    for (int b = 0; b < kButtons; ++b)
        if (held(s->pad, b))
            return 0;
    for (int a = 0; a < kAxes; ++a) {
        const int v = SDL_GameControllerGetAxis(s->pad, SDL_GameControllerAxis(a));
        if (v < -kRestLimit || v > kRestLimit)
            return 0;
    }
    return 1;
}

// Bit b stands for SDL button b, so A (0) and B (1) held together give 3. It shows the state of
// SDL's last update, such as the one made by launcher_input_poll.
extern "C" uint32_t launcher_input_gamepad_button_mask(uint32_t id)
{
    const OpenPad* s = slot_of(id);
    if (!s)
        return 0;
    uint32_t mask = 0;
    for (int b = 0; b < kButtons; ++b)
        if (held(s->pad, b))
            mask |= 1u << b;
    return mask;
}

// Leaves the slots empty, so a second call does nothing. Call it while SDL's game controller
// support is still running.
extern "C" void launcher_input_shutdown(void)
{
    for (OpenPad& s : s_open)
        close_slot(s);
}

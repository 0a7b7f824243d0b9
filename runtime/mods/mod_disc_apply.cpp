// Applying the committed plan to the running game: the main-executable writes at the first
// dispatch of the game's entry and again after savestate loads, and the disc writes and overlays
// on every sector the drive reads. No byte of a target is written before all its expected bytes
// were found in place.
#include "mod_runtime_state.h"

#include "disc/iso_reader.h"
#include "psx/dirty_ram.h"
#include "psx/guest_events.h"
#include "psx/memory.h"
#include "psx/mod_registry.h"
#include "psx/mod_runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace VelmoraV4 {

namespace {

// Checks targets against the plan's expected bytes and then overwrites them, in guest RAM for the
// main executable and in the caller's buffer for disc sectors. The RAM side has two triggers, the
// guest event armed at apply_address and the savestate hook; both go through main_guard_passes and
// then apply_main_writes, and main_writes_done keeps the event from being armed again. The disc
// side runs patch_pass once in the sector's own address space and, for a raw Mode 2 Form 1 sector,
// again on the user bytes inside it. A failed disc guard sets disc_plan_rejected, which stops
// sector patching.
constexpr uint32_t kPhysicalMask = 0x1FFFFFFFu;

bool is_main(const ModResolution::Write& write) { return write.target == ModPatchTarget::main_exe; }

// Writes through the host path, then marks the range by physical address: 0x80012340 is reported
// as 0x00012340. An empty field returns first, so no zero-length range is marked.
void write_guest_bytes(uint64_t address, const std::vector<uint8_t>& bytes)
{
    if (bytes.empty())
        return;
    for (size_t i = 0; i < bytes.size(); ++i)
        psx_host_write_byte(uint32_t(address + i), bytes[i]);
    dirty_ram_mark_executable_range(uint32_t(address) & kPhysicalMask, uint32_t(bytes.size()));
}

// The guest address of the first expected byte of a main-executable write that is neither the
// expected byte nor (with final given) the byte the plan leaves there; true when there is none.
bool main_guard_passes(const ModResolution& plan, const std::map<uint64_t, uint8_t>* final_bytes, uint32_t& failed)
{
    for (const ModResolution::Write& write : plan.writes) {
        if (!is_main(write))
            continue;
        for (size_t i = 0; i < write.expected.size(); ++i) {
            const uint64_t address = write.address + i;
            const uint8_t byte = uint8_t(psx_read_byte(uint32_t(address)));
            if (byte == write.expected[i])
                continue;
            // After a savestate load a byte may be stock or already patched: with 0x10 expected
            // and 0x24 planned, both pass and 0x30 fails. Each byte is judged alone, so a mix also
            // passes.
            if (final_bytes) {
                const auto it = final_bytes->find(address);
                if (it != final_bytes->end() && it->second == byte)
                    continue;
            }
            failed = uint32_t(address);
            return false;
        }
    }
    return true;
}

// Guest address -> the byte the plan's main-executable writes finally put there.
std::map<uint64_t, uint8_t> final_main_bytes(const ModResolution& plan)
{
    // Filled in plan order like apply_main_writes, so where two writes overlap the later byte
    // stays in the map, as it does in RAM.
    std::map<uint64_t, uint8_t> bytes;
    for (const ModResolution::Write& write : plan.writes) {
        if (!is_main(write))
            continue;
        // A write with fields changes only those pieces. Its other expected bytes get no entry
        // from it and, unless another write covers them, must still be stock.
        if (write.fields.empty())
            for (size_t i = 0; i < write.replace.size(); ++i)
                bytes[write.address + i] = write.replace[i];
        for (const ModResolution::Write::Field& field : write.fields)
            for (size_t i = 0; i < field.bytes.size(); ++i)
                bytes[write.address + field.offset + i] = field.bytes[i];
    }
    return bytes;
}

size_t apply_main_writes(const ModResolution& plan)
{
    size_t applied = 0;
    for (const ModResolution::Write& write : plan.writes)
        if (is_main(write)) {
            apply_main_write(write);
            ++applied;
        }
    return applied;
}

// Tests that length bytes from at lie between start and end. Checking at <= end first keeps end -
// at from wrapping, and at + length is not formed, so a huge length cannot overflow into a pass.
bool fits(uint64_t start, uint64_t end, uint64_t at, uint64_t length) { return at >= start && at <= end && length <= end - at; }

const std::vector<uint64_t>* lookup(const RuntimeMods::SectorIndex& index, uint32_t sector)
{
    if (index.empty())
        return nullptr;
    const auto it = index.find(sector);
    return it == index.end() ? nullptr : &it->second;
}

// One pass over the sector in one address space; false when a guard failed (nothing written).
bool patch_pass(RuntimeMods& mods, uint32_t sector, bool raw, uint8_t* data, uint32_t length)
{
    const ModPatchTarget target = raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
    const std::vector<uint64_t>* writes = lookup(raw ? mods.raw_write_sectors : mods.user_write_sectors, sector);
    const std::vector<uint64_t>* overlays = lookup(raw ? mods.raw_overlay_sectors : mods.user_overlay_sectors, sector);
    if (!writes && !overlays)
        return true;
    const ModResolution& plan = mods.committed;
    // Plan addresses count bytes from the start of the image in the pass's own sector size, so
    // length must be a full sector: user sector 16 spans 32768 to 34816, and address 32868 is data
    // + 100.
    const uint64_t start = uint64_t(length) * sector, end = start + length;
    const auto inside = [&](const ModResolution::Write& w) {
        return w.target == target && fits(start, end, w.address, w.expected.size());
    };
    if (writes) {
        // Checks all writes before the first copy; a mismatch in the second would otherwise leave
        // the first already in the buffer. Both loops filter with inside, so a write that was not
        // checked is not made.
        for (uint64_t i : *writes) {
            const ModResolution::Write& write = plan.writes[i];
            if (!inside(write))
                continue;
            if (std::memcmp(data + (write.address - start), write.expected.data(), write.expected.size()) != 0) {
                std::fprintf(stderr,
                             "velmora: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                             "overlay disabled)\n",
                             plan.fingerprint.c_str(), sector, size_t(write.address - start));
                mods.disc_plan_rejected = true;
                return false;
            }
        }
        for (uint64_t i : *writes) {
            const ModResolution::Write& write = plan.writes[i];
            if (!inside(write))
                continue;
            const uint64_t at = write.address;
            if (write.fields.empty()) {
                // Expected and replacement bytes may differ in length, so the copy has its own
                // bounds test and is skipped when it would leave the sector.
                if (fits(start, end, at, write.replace.size()))
                    std::memcpy(data + (at - start), write.replace.data(), write.replace.size());
                continue;
            }
            for (const ModResolution::Write::Field& field : write.fields)
                if (fits(start, end, at + field.offset, field.bytes.size()))
                    std::memcpy(data + (at + field.offset - start), field.bytes.data(), field.bytes.size());
        }
    }
    if (overlays) {
        // Overlays have no guard, come after the writes and win where they meet. The payload is
        // clipped to the sector: offset 3000 with 5000 bytes against user sector 1 (2048 to 4096)
        // copies 1096 bytes to data + 952, and sector 2 goes on at payload byte 1096.
        for (uint64_t i : *overlays) {
            const ModResolution::Overlay& overlay = plan.overlays[i];
            const uint64_t from = std::max(start, overlay.offset);
            const uint64_t to = std::min(end, overlay.offset + overlay.payload.size());
            if (overlay.target == target && from < to)
                std::memcpy(data + (from - start), overlay.payload.data() + (from - overlay.offset), to - from);
        }
    }
    return true;
}

}  // namespace

void apply_main_write(const ModResolution::Write& write)
{
    if (write.fields.empty()) {
        write_guest_bytes(write.address, write.replace);
        return;
    }
    for (const ModResolution::Write::Field& field : write.fields)
        write_guest_bytes(write.address + field.offset, field.bytes);
}

// The disc file reads call this directly and so see the patches even while disc_patches_enabled is
// off; only the C entry below tests that switch.
void patch_committed_disc_sector(uint32_t sector, int raw, uint8_t* data, uint32_t length)
{
    RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized || length == 0 || !data || mods.disc_plan_rejected)
        return;
    // A raw Mode 2 Form 1 sector carries 2048 bytes of user data at offset 24.
    const bool user_pass_follows =
        raw && length >= PS1::kUserSectorBytes + 24 && data[15] == 2 && (data[18] & 0x20) == 0;
    // The form was read above from the header as delivered, because this pass may change bytes 15
    // or 18.
    if (!patch_pass(mods, sector, raw != 0, data, length))
        return;
    if (user_pass_follows)
        patch_pass(mods, sector, false, data + 24, PS1::kUserSectorBytes);
}

namespace {

int writes_reached(void*, CPUState*, uint32_t address)
{
    mod_runtime_on_dispatch(address);
    return 0;
}

// The writes are made before anything else looks at the entry.
int writes_id()
{
    static const int id = psx_guest_subscribe("mod plan writes", PSX_GUEST_ORDER_PATCH, [](PsxGuestSubscriber& s) {
        s.reached = writes_reached;
    });
    return id;
}

}  // namespace

// Call after apply_address or main_writes_done changes. It disarms first, so repeated calls leave
// one event at most, and none when there is no address or the writes are done.
void mod_main_writes_arm()
{
    const RuntimeMods& mods = mod_runtime_state();
    psx_guest_events_disarm_all(writes_id());
    if (mods.apply_address && !mods.main_writes_done)
        psx_guest_events_arm(writes_id(), mods.apply_address, PSX_GUEST_ARM_ENTRY);
}

}  // namespace VelmoraV4

using VelmoraV4::mod_runtime_state;
using VelmoraV4::RuntimeMods;

extern "C" void mod_runtime_on_dispatch(uint32_t pc)
{
    RuntimeMods& mods = mod_runtime_state();
    // The mask makes the mirrors of one address equal: 0x80010000 and 0xA0010000 both become
    // 0x00010000, so apply_address has to be a physical address.
    if (!mods.initialized || mods.main_writes_done || (pc & VelmoraV4::kPhysicalMask) != mods.apply_address)
        return;
    const VelmoraV4::ModResolution& plan = mods.committed;
    uint32_t failed = 0;
    // Set before the guard runs, so a rejected plan is not tried again at the next dispatch of the
    // entry, and the arm call below only removes the event.
    mods.main_writes_done = true;
    VelmoraV4::mod_main_writes_arm();
    if (!VelmoraV4::main_guard_passes(plan, nullptr, failed)) {
        std::fprintf(stderr, "velmora: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                     plan.fingerprint.c_str(), failed);
        return;
    }
    VelmoraV4::apply_main_writes(plan);
    if (!plan.writes.empty()) {
        std::printf("velmora: applied mod plan %s\n", plan.fingerprint.c_str());
        std::fflush(stdout);
    }
}

// Savestates are shared with the unmodded game, so every load checks that each guarded byte holds
// either the stock or the patched value before anything is written.
extern "C" void mod_runtime_on_savestate_loaded(void)
{
    RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized || !mods.committed.ok || mods.netplay_view)
        return;
    try {
        const VelmoraV4::ModResolution& plan = mods.committed;
        const std::map<uint64_t, uint8_t> final_bytes = VelmoraV4::final_main_bytes(plan);
        uint32_t failed = 0;
        if (!VelmoraV4::main_guard_passes(plan, &final_bytes, failed)) {
            std::fprintf(stderr,
                         "velmora: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard "
                         "failed)\n",
                         plan.fingerprint.c_str(), failed);
            return;
        }
        const size_t applied = VelmoraV4::apply_main_writes(plan);
        // The restored RAM now holds the plan, so the entry event is dropped; a later dispatch
        // would find patched bytes where its guard wants stock ones.
        mods.main_writes_done = true;
        VelmoraV4::mod_main_writes_arm();
        for (const VelmoraV4::ModResolution::Plugin& plugin : plan.plugins) {
            // current_resource_bytes looks resources up through current_plugin, so it is set
            // around each callback; the catch below clears it when one throws.
            mods.current_plugin = &plugin;
            VelmoraV4::mod_invoke_savestate_plugin(plugin.id);
            mods.current_plugin = nullptr;
        }
        if (applied) {
            std::printf("velmora: reapplied mod plan %s after savestate restore\n", plan.fingerprint.c_str());
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        mods.current_plugin = nullptr;
        std::fprintf(stderr, "velmora: mod plan not reapplied after savestate restore: %s\n", e.what());
    }
}

extern "C" void mod_runtime_patch_disc_sector(uint32_t sector, int raw, uint8_t* data, uint32_t length)
{
    if (mod_runtime_state().disc_patches_enabled)
        VelmoraV4::patch_committed_disc_sector(sector, raw, data, length);
}

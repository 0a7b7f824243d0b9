// A guest machine session for tools, tests and benchmarks: set-up in the host's order, a PS-X EXE
// loaded into RAM, and a run of the scheduler. With an empty BIOS image a small host-side kernel
// answers the BIOS console calls, so guest programs can print without BIOS code.
#pragma once

#include "config/ps1_exe.h"
#include "psx/cpu_state.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::tools {

// Machine set-up; bios holds the 512 KiB ROM image, or is empty for a zero-filled one.
void core_session_reset(CPUState* ctx, const std::vector<uint8_t>& bios);
// Copies the code image into RAM and points the CPU at its entry with gp and the stack set.
bool core_session_load_exe(CPUState* ctx, const Velmora::PS1Executable& exe, std::string& error);
// Readies the mod runtime over mods_dir for the program at exe_path (its file name stem as the game
// id), commits the selection with no disc and sets the session up as the host does (the plan's
// plug-ins activated); the plan's main-executable writes then apply at the first dispatch of entry.
// false with the reason in error.
bool core_session_commit_mods(const std::string& mods_dir, const std::string& exe_path, uint32_t entry,
                              std::string& error);
// What the runner does after its frame bookkeeping on every vblank (null = nothing).
void core_session_set_present(void (*present)(void));
// Ends the run after this many vblank callbacks (loads do not rewind the count); 0 = no limit.
void core_session_set_frame_limit(uint64_t frames);
uint64_t core_session_frames_run();
void core_session_set_frames_run(uint64_t frames);
// Called first in every vblank callback (null = nothing).
void core_session_set_frame_hook(void (*hook)(void));
// The netplay part of every vblank callback, run before the frame hook (null = no match).
void core_session_set_netplay_frame(void (*frame)(void));
// Runs the scheduler until the guest returns to address 0 or the host stops it.
void core_session_run(CPUState* ctx);
// Ends the run (a return to the lobby) once guest time reaches the budget; 0 = no budget. The stop
// can come partway into an instruction's charge, so a run it ended is not continued: stop at a
// snapshot point for a machine that can go on.
void core_session_set_cycle_budget(uint64_t cycles);
// At a host poll of the interrupt check: 1 when the machine can be saved here and later resumed at pc.
bool core_session_snapshot_point(uint32_t pc);
// The entry address of the loaded program, which states carry in their header.
uint32_t core_session_entry_pc();
// Serializes the machine with ctx's pc replaced by the resume address pc (raw: uncompressed, VRAM
// from the dirty-row mirror).
bool core_session_save(const CPUState* ctx, uint32_t pc, bool raw, std::vector<uint8_t>& out);
// Restores a state and restarts the guest there (does not return); returns false, with the machine
// untouched, when the state is refused. Only from inside the running scheduler.
bool core_session_load_and_resume(CPUState* ctx, const uint8_t* data, size_t len);
// CRC-32 over the registers (gpr, hi, lo, pc) followed by all of RAM: one number for "same end state".
uint32_t core_session_state_crc(const CPUState* ctx);

}  // namespace velmora::tools

// Completing a netplay session's configuration before its start: the local pad, the seats, the
// refusals of an unusable configuration and the timing tag both peers' fingerprints carry.
#pragma once

#include <filesystem>

#include <cstdint>

struct PsxNetplayConfig;

// The tag of a guest cycle scale: 0 below 2, else the scale with 0x00800000 for the batch profile,
// in 0x6C000000.
uint32_t netplay_timing_tag(uint32_t scale, bool batch);
// Folds a tag into the fingerprint's last eight hexadecimal digits (xor per digit, lower case); a
// fingerprint that is not 64 characters long is first replaced by the neutral one.
void netplay_fold_timing_tag(char* fingerprint, std::size_t size, uint32_t tag);
// Input player, seats and the timing tag; false (with the line written) when the start is refused.
bool netplay_launch_complete(PsxNetplayConfig& cfg, uint32_t cycle_scale, bool batch);
// Completes and starts the session's match after the GPU callback is registered. False (with
// exit_code 1) when a direct launch cannot start; a failed start from the lobby soft-exits back to
// it and returns true, the pending return keeping the guest from running.
bool netplay_session_start(PsxNetplayConfig& cfg, const std::filesystem::path& disc, int& exit_code);
// The disc's check for online play (its table-of-contents fingerprint and the game's disc policy);
// without a disc the last verdict stands. False with the refusal written.
bool netplay_verify_disc(const std::filesystem::path& disc);
// The last verification passed (it survives sessions).
extern int g_session_netplay_disc_ok;
// The last verified disc is the game the configuration names (its serial was found on it).
extern int g_session_disc_is_game;
// Just before the guest runs: waits for the peer's start and tick 0, then arms lockstep (vsync off,
// no idle skipping, no movie skipping). session_index counts sessions of this process from 0.
void netplay_lockstep_entry(int session_index);

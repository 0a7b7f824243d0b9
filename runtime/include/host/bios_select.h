// BIOS selection: from what the user supplied (an argument, a remembered path, a file beside the
// executable) to the image path, its recognition by size and CRC-32, and its active backend.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "psx/bios_registry.h"
#include "psx/host_path.h"  // resolve_bios_rom and the model-token rules

// The executable's directory, beside which BIOS modules are built; empty means modules cannot be
// built. Start-up stores it before resolving a BIOS.
void bios_set_exe_dir(const std::string& dir);

// The image to try for a --bios argument; empty for a null or empty argument. A relative value that
// is found nowhere comes back unchanged.
std::filesystem::path resolve_bios_path(const char* arg, const char* argv0);
// A recognised retail image in a known folder beside the executable or one of its ancestors, in
// weakly canonical form; empty when none.
std::filesystem::path discover_retail_bios_near(const char* argv0);
// The registered backend whose image has the file's size and CRC-32, or null. size_out gets the
// file's length once it opened, crc_out its CRC once it was read whole.
const PsxBiosBackend* bios_backend_for_file(const std::filesystem::path& path, uint32_t* crc_out, uint64_t* size_out);
// True when the file is the open BIOS: the bundled image's size and CRC-32, or, in a build that
// runs any image and bundles none, a readable 524288-byte image that is no known retail dump.
bool bios_file_is_open_bios(const std::filesystem::path& path);
// The same test for the active BIOS image.
bool bios_active_is_open_bios();
// True when no generated BIOS code is linked or registered: any 524288-byte image then runs in the
// interpreter.
bool bios_runs_any_image();
// Makes the image's backend the active one; false (after telling the user) when there is none.
// Without generated BIOS code any readable 524288-byte image gets a backend of its own.
bool validate_bios_for_launch(const std::filesystem::path& path);
// The images this build accepts, for the user.
std::string bios_accepted_images();
// The user's text for a BIOS file that cannot be used: the file, the cause ("does not exist",
// "is empty (0 bytes)" ...) and how to give another one.
std::string bios_problem_text(const std::filesystem::path& path, const std::string& cause);
// The session BIOS test of a netplay match: candidate exists, has a retail backend and (unless
// expected_crc is 0) that CRC-32. On success out_path gets the candidate and out_name (when given)
// the image's name.
bool session_bios_candidate_passes(const std::filesystem::path& candidate, uint32_t expected_crc,
                                   std::filesystem::path* out_path, std::string* out_name);

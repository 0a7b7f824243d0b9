// Committing the user's selection before a session: the disc fingerprint, resource preparation,
// resolution, and the install of the plan with its stock-disc checks, derived disc, saved
// selection and sector indexes.
#include "mod_runtime_state.h"

#include "disc/iso_reader.h"
#include "host/launch_timing.h"
#include "mod_netplay.h"
#include "psx/mod_runtime.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

// Borrowed pointer to the callback given to mod_runtime_prepare_for_launcher, set while that call
// runs on this thread; other threads see null. preparation_continues and
// mod_runtime_prepare_resources read it, so the commit path needs no progress parameter.
thread_local const ModPrepareProgress* active_prepare_progress = nullptr;

// The path's extension is lower-cased but wanted is compared as given, so wanted must be lower
// case and include the dot: Game.CHD matches ".chd".
bool has_extension(const fs::path& path, const char* wanted)
{
    std::string extension = path.extension().string();
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == wanted;
}

// last_error becomes message, which the caller's error receives too.
bool fail(std::string* error, const std::string& message)
{
    RuntimeMods& mods = mod_runtime_state();
    mods.last_error = message;
    if (error)
        *error = message;
    return false;
}

// The digits come out in lower case with the high half of the byte first, so 0x4f gives 4f.
// stock_ranges_match compares this text exactly, so an expected digest in upper case would not
// match.
std::string hex_digest(const uint8_t* digest, unsigned length)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

DigestContext new_digest()
{
    DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        context.reset();
    return context;
}

bool finish_digest(EVP_MD_CTX* context, std::string& hex)
{
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1)
        return false;
    hex = hex_digest(digest, length);
    return true;
}

// Hashes the stock bytes of the overlay's range from a CHD image; its own message on failure.
bool chd_range_digest(const ModResolution::Overlay& overlay, const fs::path& disc, std::string& hex,
                      std::string& message)
{
    PS1::ISOReader reader;
    if (!reader.Open(disc.string())) {
        message = "cannot open stock CHD range: " + disc.string();
        return false;
    }
    const bool raw = overlay.target == ModPatchTarget::disc_raw;
    const uint64_t size = raw ? PS1::kRawSectorBytes : PS1::kUserSectorBytes;
    DigestContext context = new_digest();
    if (!context)
        return false;
    uint8_t sector[PS1::kRawSectorBytes];
    uint64_t position = overlay.offset;
    uint64_t remaining = overlay.payload.size();
    while (remaining > 0) {
        // Splits the position into a sector and a place inside it. With 2048-byte user sectors,
        // offset 5000 gives lba 2 and start 904, so the first round takes at most 1144 bytes;
        // later rounds begin at start 0.
        const uint64_t lba = position / size, start = position % size;
        // The test runs on the 64-bit value, before the casts below narrow it to 32 bits; a very
        // large offset could otherwise wrap to a low sector.
        if (lba >= reader.GetSectorCount()) {
            message = "overlay expected range exceeds stock CHD";
            return false;
        }
        const bool read = raw ? reader.ReadRawSector(uint32_t(lba), sector) : reader.ReadSector(uint32_t(lba), sector);
        if (!read) {
            message = "cannot decode stock CHD overlay range";
            return false;
        }
        const uint64_t take = std::min(remaining, size - start);
        if (EVP_DigestUpdate(context.get(), sector + start, take) != 1)
            return false;
        position += take;
        remaining -= take;
    }
    return finish_digest(context.get(), hex);
}

// Hashes the stock bytes of the overlay's range from the image file; a disc_user range of a raw
// image is read from the user data of each sector.
bool file_range_digest(const ModResolution::Overlay& overlay, const fs::path& disc, std::string& hex,
                       std::string& message)
{
    const fs::path image = raw_image_path();
    if (image.empty()) {
        message = mod_runtime_state().last_error;
        return false;
    }
    std::ifstream in(image, std::ios::binary);
    if (!in) {
        message = "cannot open stock image range: " + image.string();
        return false;
    }
    std::error_code ec;
    const uint64_t file_size = fs::file_size(image, ec);
    if (ec) {
        message = "cannot size stock image: " + image.string();
        return false;
    }
    bool raw_image = false;
    const bool user = overlay.target == ModPatchTarget::disc_user;
    // Sector geometry matters only for disc_user: other targets use the overlay offset as a plain
    // file offset. The question goes to the disc path, which may be a CUE, and not to the image
    // found through it.
    if (user && !PS1::ISOReader::FirstFileIsRaw(disc.string(), &raw_image)) {
        message = "cannot determine stock image sector geometry: " + disc.string();
        return false;
    }
    DigestContext context = new_digest();
    if (!context)
        return false;
    std::vector<char> chunk(PS1::kUserSectorBytes);
    uint64_t offset = overlay.offset;
    uint64_t remaining = overlay.payload.size();
    while (remaining > 0) {
        uint64_t take = std::min<uint64_t>(remaining, PS1::kUserSectorBytes);
        uint64_t position = offset;
        if (user && raw_image) {
            const uint64_t within = offset % PS1::kUserSectorBytes;
            take = std::min<uint64_t>(take, PS1::kUserSectorBytes - within);
            // Skips the 24 bytes ahead of the user data in a raw sector. With 2048 user bytes in a
            // 2352-byte raw sector, offset 5000 is sector 2, byte 904, so the file position is 2 *
            // 2352 + 24 + 904 = 5632. The take was cut at the end of the sector's user data
            // because the next user byte is not adjacent in the file.
            position = (offset / PS1::kUserSectorBytes) * PS1::kRawSectorBytes + 24 + within;
        }
        if (position > file_size || take > file_size - position) {
            message = "overlay expected range exceeds stock image";
            return false;
        }
        in.seekg(std::streamoff(position));
        if (!in.read(chunk.data(), std::streamsize(take))) {
            message = "cannot read stock image overlay range";
            return false;
        }
        if (EVP_DigestUpdate(context.get(), chunk.data(), take) != 1)
            return false;
        offset += take;
        remaining -= take;
    }
    return finish_digest(context.get(), hex);
}

// Checks the stock bytes under the overlays that name an expected digest and stops at the first
// failure; overlays without one are passed over. The disc path's extension picks the reader: a CHD
// is decoded through ISOReader, while other images are read straight from the file. A failure
// without its own message is reported as a checksum failure.
bool stock_ranges_match(const ModResolution& plan, std::string* error)
{
    HostLaunchTimingScope span(kLaunchOverlayVerify, nullptr, nullptr);
    const RuntimeMods& mods = mod_runtime_state();
    for (const ModResolution::Overlay& overlay : plan.overlays) {
        if (overlay.expected_sha256.empty())
            continue;
        std::string hex, message;
        const bool hashed = has_extension(mods.disc_path, ".chd")
                                ? chd_range_digest(overlay, mods.disc_path, hex, message)
                                : file_range_digest(overlay, mods.disc_path, hex, message);
        if (!hashed || hex != overlay.expected_sha256) {
            if (!hashed && !message.empty())
                return fail(error, message);
            return fail(error, overlay.package_id + "/" + overlay.feature_id + ": stock overlay range checksum failed");
        }
    }
    span.set_completed(true);
    return true;
}

void remove_quietly(const fs::path& path)
{
    std::error_code ec;
    fs::remove(path, ec);
}

// Flushes the decoded file and puts it in place of the cache name; the folder is flushed after.
bool publish_cache_file(const fs::path& temporary, const fs::path& cache, std::string& message)
{
    // The contents are flushed before the rename. Otherwise a crash could leave the cache name on
    // a file of the right size whose data had not reached the disk, and valid_cached_disc looks at
    // the size alone.
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        message = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    // rename replaces the cache name in one step, so a reader finds either the old file or the
    // complete new one. prepare_derived_disc puts both names in one folder, because rename does
    // not work across file systems.
    if (::rename(temporary.c_str(), cache.c_str()) != 0) {
        message = std::strerror(errno);
        return false;
    }
    const int dir = ::open(cache.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// The plan's derived disc in the cache, built from the stock disc by xdelta3 when it is not there.
bool prepare_derived_disc(const ModResolution& plan, std::string* error)
{
    HostLaunchTimingScope span(kLaunchDerivedDisc, nullptr, nullptr);
    RuntimeMods& mods = mod_runtime_state();
    if (plan.derived_discs.empty()) {
        span.set_completed(true);
        return true;
    }
    const ModResolution::DerivedDisc& disc = plan.derived_discs.front();
    std::string patch_hash, ignored;
    if (!sha256_file(disc.patch, patch_hash, &ignored) || patch_hash != disc.patch_sha256)
        return fail(error, disc.package_id + ": derived-disc patch checksum failed");
    const fs::path folder = mods.manager.root / "cache";
    // install_plan builds this same path for effective_disc_path, so the two must change together.
    const fs::path cache = folder / (plan.fingerprint + ".bin");
    if (!valid_cached_disc(cache, disc)) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            return fail(error, "cannot create derived-disc cache: " + ec.message());
        const fs::path program = xdelta3_program(mods.manager.root);
        if (!fs::is_regular_file(program, ec))
            return fail(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + program.string());
        const fs::path source = raw_image_path();
        if (source.empty()) {
            if (error)
                *error = mods.last_error;
            return false;
        }
        // The process id keeps two processes from decoding into the same file, and the removal
        // below clears a leftover from an earlier process that had the same id.
        const fs::path temporary = folder / (plan.fingerprint + ".tmp." + std::to_string(::getpid()));
        remove_quietly(temporary);
        std::printf("velmora: building derived disc for %s...\n", disc.package_id.c_str());
        std::fflush(stdout);
        if (!run_xdelta_decode(program, source, disc.patch, temporary, disc.output_size)) {
            remove_quietly(temporary);
            if (error)
                *error = mods.last_error;
            return false;
        }
        // The cheap size test comes before the hash. Both run while the file still has its
        // temporary name, so a wrong result is removed and does not reach the cache name.
        if (!valid_cached_disc(temporary, disc)) {
            remove_quietly(temporary);
            return fail(error, disc.package_id + ": derived disc has the wrong output size");
        }
        std::string output_hash;
        if (!sha256_file(temporary, output_hash, &ignored) || output_hash != disc.output_sha256) {
            remove_quietly(temporary);
            return fail(error, disc.package_id + ": derived disc checksum failed");
        }
        std::string message;
        if (!publish_cache_file(temporary, cache, message)) {
            remove_quietly(temporary);
            return fail(error, "cannot publish derived-disc cache: " + message);
        }
        std::printf("velmora: cached derived disc %s\n", cache.string().c_str());
        std::fflush(stdout);
    }
    span.set_completed(true);
    return true;
}

// first and last are both included. The UINT32_MAX bound ends the loop before the cast to the
// 32-bit key could wrap and file an entry under a low sector.
void add_index(RuntimeMods::SectorIndex& index, uint64_t first, uint64_t last, uint64_t entry)
{
    for (uint64_t sector = first; sector <= last && sector <= UINT32_MAX; ++sector)
        index[uint32_t(sector)].push_back(entry);
}

// Maps sectors to positions in the lists of mods.committed, so install_plan must move the plan
// there first, and those lists must not be reordered afterwards without a rebuild. Positions are
// added in rising order, so the entries of a sector keep plan order. Writes with a target other
// than the two disc targets get no entry.
void build_disc_indexes(RuntimeMods& mods)
{
    HostLaunchTimingScope span(kLaunchBuildDiscIndex, nullptr, nullptr);
    mods.raw_write_sectors.clear();
    mods.user_write_sectors.clear();
    mods.raw_overlay_sectors.clear();
    mods.user_overlay_sectors.clear();
    const ModResolution& plan = mods.committed;
    for (uint64_t i = 0; i < plan.writes.size(); ++i) {
        const ModResolution::Write& write = plan.writes[i];
        if (write.target == ModPatchTarget::disc_user)
            add_index(mods.user_write_sectors, write.address / PS1::kUserSectorBytes,
                      write.address / PS1::kUserSectorBytes, i);
        else if (write.target == ModPatchTarget::disc_raw)
            add_index(mods.raw_write_sectors, write.address / PS1::kRawSectorBytes,
                      write.address / PS1::kRawSectorBytes, i);
    }
    for (uint64_t i = 0; i < plan.overlays.size(); ++i) {
        const ModResolution::Overlay& overlay = plan.overlays[i];
        // An empty payload covers no sector, and at offset 0 the - 1 below would wrap for it.
        if (overlay.payload.empty())
            continue;
        const bool raw = overlay.target == ModPatchTarget::disc_raw;
        const uint64_t size = raw ? PS1::kRawSectorBytes : PS1::kUserSectorBytes;
        // The last byte decides the last sector: with 2048-byte sectors, offset 4000 and 200 bytes
        // end at byte 4199, so the overlay is filed under sectors 1 and 2.
        add_index(raw ? mods.raw_overlay_sectors : mods.user_overlay_sectors, overlay.offset / size,
                  (overlay.offset + overlay.payload.size() - 1) / size, i);
    }
    span.set_completed(true);
}

}  // namespace

// Reports progress and asks whether to go on. Without a callback, or with an empty one, the answer
// is yes; a callback that returns false cancels. error is written only on cancel.
bool preparation_continues(float fraction, const std::string& message, std::string* error)
{
    const ModPrepareProgress* progress = active_prepare_progress;
    if (progress && *progress && !(*progress)(fraction, message)) {
        if (error)
            *error = "Preparation canceled.";
        return false;
    }
    return true;
}

// Accepts a regular file of the expected size. The contents are not hashed here;
// prepare_derived_disc compares the digest before a file gets its cache name.
bool valid_cached_disc(const fs::path& path, const ModResolution::DerivedDisc& disc)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return false;
    const uint64_t size = fs::file_size(path, ec);
    return !ec && size == disc.output_size;
}

// Finds the file that holds the disc bytes. A path that is not a CUE is returned unchanged; for a
// CUE the first usable FILE entry counts, so FILE "game.bin" BINARY gives game.bin beside the CUE.
// An empty result for a CUE means failure, with the reason in last_error.
fs::path raw_image_path()
{
    RuntimeMods& mods = mod_runtime_state();
    if (!has_extension(mods.disc_path, ".cue"))
        return mods.disc_path;
    std::ifstream in(mods.disc_path);
    if (!in) {
        mods.last_error = "cannot open disc CUE: " + mods.disc_path.string();
        return {};
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.size() - at < 4)
            continue;
        std::string word = line.substr(at, 4);
        for (char& c : word)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (word != "FILE")
            continue;
        at = line.find_first_not_of(" \t", at + 4);
        if (at == std::string::npos)
            continue;
        std::string name;
        if (line[at] == '"') {
            const size_t close = line.find('"', at + 1);
            if (close == std::string::npos)
                continue;
            name = line.substr(at + 1, close - at - 1);
        } else {
            const size_t end = line.find_first_of(" \t", at);
            name = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        }
        return (mods.disc_path.parent_path() / name).lexically_normal();
    }
    mods.last_error = "disc CUE has no source file: " + mods.disc_path.string();
    return {};
}

// Runs the steps that can fail before it replaces the committed plan, so a false return comes
// while the earlier plan is still in place; display_plan and last_error may have changed by then.
// On success the new plan, its indexes and its disc path are installed together.
bool install_plan(ModResolution plan, bool store_selection, bool verify_netplay, std::string* error)
{
    RuntimeMods& mods = mod_runtime_state();
    mods.display_plan = plan;
    for (const ModResolution::ImplicitFeature& f : plan.implicit_features)
        std::printf("velmora: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package_id.c_str(),
                    f.feature_id.c_str(), f.required_by_package_id.c_str(), f.required_by_feature_id.c_str());
    if (!plan.ok) {
        std::string joined;
        for (const std::string& line : plan.errors)
            joined += (joined.empty() ? "" : "\n") + line;
        return fail(error, joined);
    }
    if (verify_netplay && (!netplay_resources_verified(plan.resources, &mods.last_error) ||
                           !mod_runtime_verify_session_plan_fp(&mods.last_error))) {
        if (error)
            *error = mods.last_error;
        return false;
    }
    if (!stock_ranges_match(plan, error) || !prepare_derived_disc(plan, error))
        return false;
    // The last chance to cancel. It comes before the selection is saved, so canceling here leaves
    // the saved selection as it was.
    if (!preparation_continues(1.0f, "Content ready", &mods.last_error)) {
        if (error)
            *error = mods.last_error;
        return false;
    }
    if (store_selection) {
        HostLaunchTimingScope span(kLaunchSaveState, nullptr, nullptr);
        if (!mods.manager.save_state(&mods.last_error)) {
            if (error)
                *error = mods.last_error;
            return false;
        }
        span.set_completed(true);
    }

    // isolated and derived are worked out before the move below, since the contents of plan cannot
    // be relied on afterwards.
    std::vector<std::string> isolated;
    for (const ModPackage* package : plan.packages)
        if (package && package->save_compatibility == "isolated")
            isolated.push_back(package->id);
    const fs::path derived =
        plan.derived_discs.empty() ? fs::path() : mods.manager.root / "cache" / (plan.fingerprint + ".bin");
    // No failure is returned from here on. The order matters: clearing comes first, then the move,
    // then build_disc_indexes, which reads mods.committed.
    clear_committed_plan(mods);
    mods.committed = std::move(plan);
    mods.committed_isolated_packages = std::move(isolated);
    mods.plan_committed = true;
    build_disc_indexes(mods);
    mods.effective_disc_path = derived;
    mods.main_writes_done = false;
    mod_main_writes_arm();
    mods.last_error.clear();
    return true;
}

// Brings the stored disc path and digest up to date, then has the manager prepare the resources.
// The disc is measured only when a non-empty path differs from the stored one or no digest is
// stored; both values are replaced together, after the measurement succeeds.
bool mod_runtime_prepare_resources(const std::string& disc_path, std::string& error)
{
    HostLaunchTimingScope span(kLaunchPrepareResources, nullptr, nullptr);
    RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized) {
        span.set_completed(true);
        return true;
    }
    if (!disc_path.empty() && (fs::path(disc_path) != mods.disc_path || mods.disc_sha256.empty())) {
        std::string hash;
        if (!measured_disc_digest(disc_path, hash, &mods.last_error)) {
            error = mods.last_error;
            return false;
        }
        mods.disc_path = disc_path;
        mods.disc_sha256 = hash;
    }
    const ModPrepareProgress none;
    const ModPrepareProgress& progress = active_prepare_progress ? *active_prepare_progress : none;
    if (!mods.manager.prepare_resources(mods.game_id, disc_path, mod_imports_folder(), &mods.last_error,
                                        mods.alternate_preparer, progress)) {
        error = mods.last_error;
        return false;
    }
    span.set_completed(true);
    return true;
}

// offline decides two things in install_plan: an offline commit saves the selection and skips the
// netplay checks, while an online one runs those checks and does not save. If mods are not
// initialized, the call succeeds without installing a plan.
bool mod_runtime_commit(const std::string& disc_path, std::string& error, bool offline)
{
    error.clear();
    HostLaunchTimingScope span(kLaunchCommit, nullptr, nullptr);
    RuntimeMods& mods = mod_runtime_state();
    try {
        mods.netplay_view = false;
        if (!mods.initialized) {
            span.set_completed(true);
            return true;
        }
        if (!preparation_continues(-1.0f, "Checking selected content", &error))
            return false;
        if (!offline || fs::path(disc_path) != mods.disc_path) {
            std::string hash, local;
            const bool hashed = measured_disc_digest(disc_path, hash, &local);
            if (!hashed && mods.alternate_preparer) {
                error = local;
                return false;
            }
            mods.disc_path = disc_path;
            // A failed measurement is stored as an empty digest, so an older digest is not paired
            // with the new path. The empty value also makes mod_runtime_prepare_resources measure
            // a non-empty path again, and a second failure ends the commit there.
            mods.disc_sha256 = hashed ? hash : std::string();
        }
        if (!mod_runtime_prepare_resources(disc_path, error))
            return false;
        ModResolution plan;
        {
            HostLaunchTimingScope resolve_span(kLaunchResolve, nullptr, nullptr);
            plan = mods.manager.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256, false);
            resolve_span.set_completed(plan.ok);
        }
        const bool ok = install_plan(std::move(plan), offline, !offline, &error);
        span.set_completed(ok);
        return ok;
    } catch (const std::exception& e) {
        error = e.what();
        mods.last_error = error;
        return false;
    }
}

bool mod_runtime_prepare_for_launcher(const std::string& disc_path, std::string& error,
                                      const ModPrepareProgress& progress)
{
    // Puts the earlier callback back on return and on an exception. saved is filled before the
    // pointer changes below, so a nested call goes back to the outer callback, and no pointer to
    // progress remains once the call ends.
    struct Restore {
        const ModPrepareProgress* saved;
        ~Restore() { active_prepare_progress = saved; }
    } restore{active_prepare_progress};
    active_prepare_progress = &progress;
    return mod_runtime_commit(disc_path, error, true);
}

bool mod_runtime_try_prepare_cached(const std::string&) { return false; }

}  // namespace VelmoraV4

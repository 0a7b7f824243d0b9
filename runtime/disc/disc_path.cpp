/*
 * Turns the path chosen for a disc into the path to mount and the path of its data track.
 * resolve_disc_path makes the choice absolute and fills one DiscPathResolution with it as the
 * default, so the helpers can return early and leave a valid answer. A cue sheet then goes through
 * resolve_cue, which looks for an image when the sheet is not usable; a track image goes through
 * resolve_track_image, which looks for a cue sheet naming it. Text meant for the user collects in
 * the note field.
 */
#include "disc/disc_path.h"

#include "disc/cue_sheet.h"
#include "psx/host_fs.h"
#include "psx/host_path.h"

#include <array>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

// Track images, in the order a fallback for an unusable cue sheet is looked for.
constexpr std::array<std::string_view, 4> kImageExtensions = {".bin", ".img", ".iso", ".car"};

bool has_image_extension(const fs::path& p)
{
    for (std::string_view ext : kImageExtensions)
        if (path_has_extension_ci(p, ext))
            return true;
    return false;
}

bool is_regular(const fs::path& p)
{
    return host_fs_is_regular(p.c_str()) != 0;
}

std::string quoted_name(const fs::path& p)
{
    return "\"" + p.filename().string() + "\"";
}

// Visits the folder's entries in directory order until fn returns true; listing errors end the walk.
template <typename Fn>
void for_each_entry(const fs::path& folder, Fn fn)
{
    std::error_code ec;
    // A bare file name has an empty parent_path, which is no directory, so nothing is visited.
    // Siblings are found only because resolve_disc_path makes the path absolute first.
    if (!fs::is_directory(folder, ec))
        return;
    fs::directory_iterator it(folder, ec);
    const fs::directory_iterator end;
    while (!ec && it != end) {
        if (fn(it->path()))
            return;
        // A range-for would advance with operator++, which throws on error; increment(ec) makes
        // the loop condition fail instead.
        it.increment(ec);
    }
}

// A sheet that is not usable owns nothing, even if it names the image, so find_owning_cue cannot
// swap a plain image for a cue that would not mount.
bool cue_owns_image(const fs::path& cue, const fs::path& image)
{
    const CueSheet sheet = parse_cue_sheet(cue);
    if (!sheet.usable())
        return false;
    for (const CueFileRef& f : sheet.files)
        if (same_file_path(f.path, image))
            return true;
    return false;
}

// An image to mount in place of an unusable cue sheet, or empty.
fs::path pick_fallback_image(const fs::path& cue, const CueSheet& sheet)
{
    // The index is checked before use because a sheet without files has no valid one.
    const size_t data = sheet.data_file_index();
    if (data < sheet.files.size() && sheet.files[data].binary_payload && sheet.files[data].present)
        return sheet.files[data].path;
    for (const CueFileRef& f : sheet.files)
        if (f.binary_payload && f.present)
            return f.path;
    // For "game.cue" this tries "game.bin", "game.img", "game.iso" and "game.car" with lower-case
    // extensions. "game.BIN" on a case-sensitive file system is left to the folder scan below,
    // where the first match in directory order wins.
    for (std::string_view ext : kImageExtensions) {
        fs::path beside = cue;
        beside.replace_extension(ext);
        if (is_regular(beside))
            return beside;
    }
    fs::path found;
    const fs::path stem = cue.stem();
    for_each_entry(cue.parent_path(), [&](const fs::path& entry) {
        if (entry.stem() == stem && has_image_extension(entry) && is_regular(entry)) {
            found = entry;
            return true;
        }
        return false;
    });
    return found;
}

std::string unusable_cue_note(const fs::path& cue, const CueSheet& sheet)
{
    const std::string head = "The cue sheet " + quoted_name(cue);
    if (!sheet.opened)
        return head + " could not be read.";
    if (sheet.has_non_binary_file())
        return head + " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
                      "cannot be mounted.";
    if (sheet.files.empty())
        return head + " names no FILE.";
    // Names that exist but are a folder, FIFO or device are told apart from missing ones.
    std::string missing, not_regular;
    for (const CueFileRef& f : sheet.files) {
        if (f.present)
            continue;
        std::error_code ec;
        // If the existence query itself fails it yields false, so such a name is listed as
        // missing.
        std::string& list = fs::exists(f.path, ec) ? not_regular : missing;
        if (!list.empty())
            list += ", ";
        list += "\"" + f.name + "\"";
    }
    std::string note = head;
    if (!missing.empty())
        note += " references files that are not next to it: " + missing;
    if (!not_regular.empty())
        note += std::string(missing.empty() ? "" : ";") + " names files that are not regular files: " + not_regular;
    return note + ".";
}

void resolve_cue(DiscPathResolution& r)
{
    const CueSheet sheet = parse_cue_sheet(r.source);
    // usable() is what permits indexing files below without a range check. mount_path already
    // holds the cue, so only data_path changes.
    if (sheet.usable()) {
        r.is_cue = true;
        r.data_path = sheet.files[sheet.data_file_index()].path;
        return;
    }
    const fs::path fallback = pick_fallback_image(r.source, sheet);
    // With no fallback both paths keep naming the cue, and the note is the only sign of the
    // problem.
    if (fallback.empty()) {
        r.note = unusable_cue_note(r.source, sheet);
        return;
    }
    r.mount_path = r.data_path = absolute_or_self(fallback);
    r.fell_back_to_image = true;
    r.note = "The cue sheet " + quoted_name(r.source) + " does not resolve to a usable BINARY payload; falling back to " +
             quoted_name(r.mount_path) + ". CD audio tracks described by the cue will not be available.";
}

void resolve_track_image(DiscPathResolution& r)
{
    // The result is left untouched when no cue names the image, so the image is mounted by itself.
    const fs::path cue = find_owning_cue(r.source);
    if (cue.empty())
        return;
    const CueSheet sheet = parse_cue_sheet(cue);
    r.mount_path = absolute_or_self(cue);
    // This is a second parse, separate from the one in find_owning_cue, so the index is checked
    // again and the chosen image stands in if it is out of range.
    const size_t data = sheet.data_file_index();
    r.data_path = data < sheet.files.size() ? sheet.files[data].path : r.source;
    r.is_cue = true;
    r.mounted_owning_cue = true;
    if (sheet.tracks.size() > 1)
        r.note = "Mounting " + quoted_name(r.mount_path) + " instead of " + quoted_name(r.source) + " so the disc's " +
                 std::to_string(sheet.tracks.size()) + " tracks (including CD audio) are available.";
}

}  // namespace

fs::path absolute_or_self(const fs::path& path)
{
    std::error_code ec;
    fs::path abs = host_absolute(path, ec);
    return ec ? path : abs;
}

// Equivalence sees through links and different spellings of one file. If a file is missing, the
// query fails or the files differ, the normalized text decides, so "a/./b.bin" still equals
// "a/b.bin".
bool same_file_path(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool same = fs::equivalent(a, b, ec);
        if (!ec && same)
            return true;
    }
    return a.lexically_normal() == b.lexically_normal();
}

fs::path find_owning_cue(const fs::path& image)
{
    fs::path same_stem = image;
    same_stem.replace_extension(".cue");
    std::error_code ec;
    if (fs::exists(same_stem, ec) && cue_owns_image(same_stem, image))
        return same_stem;

    fs::path found;
    for_each_entry(image.parent_path(), [&](const fs::path& entry) {
        // The tests run from cheap to costly, as cue_owns_image parses a file. The same-stem cue
        // is skipped because it was already tried above.
        if (path_has_extension_ci(entry, ".cue") && !same_file_path(entry, same_stem) && cue_owns_image(entry, image)) {
            found = entry;
            return true;
        }
        return false;
    });
    return found;
}

DiscPathResolution resolve_disc_path(const fs::path& chosen)
{
    DiscPathResolution r;
    r.source = absolute_or_self(chosen);
    r.mount_path = r.data_path = r.source;
    // A CHD carries its own track list, so no cue is searched for. Unknown extensions also pass
    // through unchanged.
    if (chosen.empty() || path_has_extension_ci(r.source, ".chd"))
        return r;
    if (path_has_extension_ci(r.source, ".cue"))
        resolve_cue(r);
    else if (has_image_extension(r.source))
        resolve_track_image(r);
    return r;
}

}  // namespace VelmoraV4

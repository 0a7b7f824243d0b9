/*
 * Turns the text of a cue sheet into a list of files and a list of tracks, and looks the files up
 * on disk. The text is read whole under a size cap and cut into lines; one state object carries a
 * track from its TRACK line to its INDEX 01 line, where the finished track is appended. A track
 * stores the index of the latest FILE, so a FILE line has to come before the tracks it holds.
 * Keywords and file names are compared without regard to ASCII case.
 */
#include "disc/cue_sheet.h"

#include "line_scanner.h"
#include "psx/host_fs.h"

#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

using PS1::detail::is_space;
using PS1::detail::LineScanner;

char ascii_upper(char c)
{
    // Only a to z change. Other bytes, such as those of a UTF-8 name, pass through as they are,
    // and the length stays the same.
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

std::string ascii_upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = ascii_upper(c);
    return out;
}

bool equal_ci(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i]))
            return false;
    return true;
}

// A sector_size of 0 means that the type named no size accepted here.
struct TrackType {
    bool audio = false;
    int32_t sector_size = 0;
};

TrackType parse_track_type(const std::string& upper_type)
{
    TrackType t;
    // AUDIO is tested first because it carries no "/size" part to read. MODE2/2352 gives 2352
    // below, while MODE2/2324 or a bare MODE1 leaves 0.
    if (upper_type.find("AUDIO") != std::string::npos) {
        t.audio = true;
        t.sector_size = 2352;
        return t;
    }
    const size_t slash = upper_type.find('/');
    if (slash == std::string::npos)
        return t;
    int32_t size = 0;
    LineScanner sc(std::string_view(upper_type).substr(slash + 1));
    if (sc.number(size) && (size == 2048 || size == 2336 || size == 2352))
        t.sector_size = size;
    return t;
}

bool read_cue_text(const fs::path& path, std::string& text)
{
    const int fd = host_fs_open_regular(path.c_str());
    if (fd < 0)
        return false;
    struct stat st;
    // The size is checked before the buffer is sized from it, so an oversized sheet costs no
    // allocation.
    bool ok = ::fstat(fd, &st) == 0 && std::uintmax_t(st.st_size) <= kCueSheetMaxBytes;
    if (ok) {
        text.resize(size_t(st.st_size));
        size_t got = 0;
        // One read may deliver less than was asked for, so each continues where the last stopped.
        // The resize after the loop cuts the text to the bytes that arrived.
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        text.resize(got);
    }
    ::close(fd);
    return ok;
}

// Parser state between lines.
struct CueState {
    int32_t pending_track = -1;   // TRACK read, INDEX 01 not yet
    int32_t closed_track = -1;    // the last track whose INDEX 01 was read
    TrackType type;
    int32_t index0 = 0;
    bool has_index0 = false;
    int32_t pregap = 0;

    // The type needs no reset: it is read only for a pending track, and the TRACK line that makes
    // one pending also sets the type.
    void reset_pending()
    {
        index0 = 0;
        has_index0 = false;
        pregap = 0;
    }
};

// A FILE line: the name is quoted or the first token after FILE; the type is the next token.
void parse_file_line(const std::string& line, size_t file_kw, const fs::path& folder, CueSheet& sheet)
{
    // The keyword was found in the upper-cased copy, but its offset fits this line too because
    // both have the same length. The original line is used so that the name keeps its case.
    size_t pos = file_kw + 4;
    while (pos < line.size() && is_space(line[pos]))
        ++pos;
    std::string name;
    size_t after = 0;
    if (pos < line.size() && line[pos] == '"') {
        // An unclosed quote or an empty name adds no file. Quotes let a name hold spaces, as in
        // FILE "my disc.bin" BINARY.
        const size_t close = line.find('"', pos + 1);
        if (close == std::string::npos || close == pos + 1)
            return;
        name = line.substr(pos + 1, close - pos - 1);
        after = close + 1;
    } else {
        size_t end = pos;
        while (end < line.size() && !is_space(line[end]))
            ++end;
        if (end == pos)
            return;
        name = line.substr(pos, end - pos);
        after = end;
    }
    while (after < line.size() && is_space(line[after]))
        ++after;
    size_t type_end = after;
    while (type_end < line.size() && !is_space(line[type_end]))
        ++type_end;

    CueFileRef ref;
    ref.name = name;
    ref.path = resolve_cue_relative_file(folder, name);
    ref.binary_payload = equal_ci(std::string_view(line).substr(after, type_end - after), "BINARY");
    ref.present = host_fs_is_regular(ref.path.c_str()) != 0;
    // A missing or non-BINARY file is still recorded, so that usable() can refuse the sheet and
    // later file indexes keep counting it.
    sheet.files.push_back(std::move(ref));
}

void parse_line(const std::string& line, const fs::path& folder, CueState& st, CueSheet& sheet)
{
    const std::string up = ascii_upper(line);

    if (const size_t kw = up.find("FILE"); kw != std::string::npos) {
        parse_file_line(line, kw, folder, sheet);
        // Every FILE line closes the track context, even one that named no file.
        st.pending_track = -1;
        st.closed_track = -1;
        st.reset_pending();
        return;
    }

    {
        LineScanner sc(up);
        int32_t number = 0;
        std::string type;
        sc.skip_space();
        if (sc.literal("TRACK") && sc.number(number) && sc.word(type, 31)) {
            st.pending_track = number;
            st.closed_track = -1;
            st.reset_pending();
            st.type = parse_track_type(type);
            return;
        }
    }
    {
        LineScanner sc(up);
        int32_t length = 0;
        sc.skip_space();
        if (sc.literal("PREGAP") && sc.msf(length)) {
            // PREGAP counts only between TRACK and INDEX 01. After INDEX 01 no track is pending
            // and the line is ignored.
            if (st.pending_track > 0)
                st.pregap = length;
            return;
        }
    }
    {
        LineScanner sc(up);
        int32_t length = 0;
        sc.skip_space();
        if (sc.literal("POSTGAP") && sc.msf(length)) {
            // POSTGAP comes after INDEX 01, when the track is already in the list, so it is
            // written into the last entry.
            if (st.closed_track >= 0 && !sheet.tracks.empty() && sheet.tracks.back().number == st.closed_track)
                sheet.tracks.back().postgap = length;
            return;
        }
    }
    {
        LineScanner sc(up);
        int32_t index = 0;
        int32_t position = 0;
        sc.skip_space();
        if (sc.literal("INDEX") && sc.number(index) && sc.msf(position) && st.pending_track > 0 &&
            !sheet.files.empty()) {
            // Indexes from 2 up fall through both branches and change nothing.
            if (index == 0) {
                st.index0 = position;
                st.has_index0 = true;
            } else if (index == 1) {
                CueTrackRef t;
                t.number = st.pending_track;
                t.audio = st.type.audio;
                t.file_index = sheet.files.size() - 1;
                t.index1 = position;
                t.index0 = st.index0;
                t.has_index0 = st.has_index0;
                t.pregap = st.pregap;
                t.sector_size = st.type.sector_size;
                sheet.tracks.push_back(t);
                // Clearing the pending track makes a second INDEX 01 without a new TRACK a no-op,
                // while closed_track still lets a POSTGAP find its track.
                st.closed_track = st.pending_track;
                st.pending_track = -1;
            }
        }
    }
}

bool is_absolute_cue_name(const std::string& n)
{
    // Expects backslashes already turned into slashes: //host/a.bin and C:/a.bin match, ///a.bin
    // and a.bin do not.
    const bool network = n.size() > 2 && n[0] == '/' && n[1] == '/' && n[2] != '/';
    const bool drive = n.size() > 2 && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')) &&
                       n[1] == ':' && n[2] == '/';
    return network || drive;
}

}  // namespace

bool CueSheet::usable() const
{
    if (!opened || files.empty())
        return false;
    for (const CueFileRef& f : files)
        if (!f.binary_payload || !f.present)
            return false;
    return true;
}

bool CueSheet::has_non_binary_file() const
{
    for (const CueFileRef& f : files)
        if (!f.binary_payload)
            return true;
    return false;
}

std::size_t CueSheet::data_file_index() const
{
    for (const CueTrackRef& t : tracks)
        if (!t.audio && t.file_index < files.size())
            return t.file_index;
    // Also the answer when there are no tracks or only audio ones, so a caller must check that
    // files is not empty before indexing with it.
    return 0;
}

CueSheet parse_cue_sheet(const fs::path& cue_path)
{
    CueSheet sheet;
    std::string text;
    if (!read_cue_text(cue_path, text))
        return sheet;
    // Says only that the text was read; a sheet with no valid line is opened too, with empty
    // lists.
    sheet.opened = true;

    const fs::path folder = cue_path.parent_path();
    CueState st;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        parse_line(line, folder, st, sheet);
        start = end + 1;
    }
    return sheet;
}

fs::path resolve_cue_relative_file(const fs::path& cue_folder, const std::string& name)
{
    std::string n = name;
    for (char& c : n)
        if (c == '\\')
            c = '/';
    const fs::path candidate = is_absolute_cue_name(n) ? fs::path(n) : cue_folder / fs::path(n);

    std::error_code ec;
    if (fs::exists(candidate, ec))
        return candidate;

    // Cue sheets made on case-insensitive systems often spell the file in another case.
    fs::path parent = candidate.parent_path();
    // A bare file name has no parent path, and the current directory must be named explicitly to
    // be listed.
    if (parent.empty())
        parent = ".";
    if (!fs::is_directory(parent, ec))
        return candidate;
    const std::string want = candidate.filename().string();
    fs::directory_iterator it(parent, ec);
    const fs::directory_iterator end;
    while (!ec && it != end) {
        // Directory order is unspecified, so if two entries differ from the wanted name only in
        // case, either may be returned.
        if (equal_ci(it->path().filename().string(), want))
            return it->path();
        it.increment(ec);
    }
    return candidate;
}

bool path_has_extension_ci(const fs::path& path, std::string_view ext)
{
    // The extension includes its dot, so callers pass ".cue" and not "cue".
    return equal_ci(path.extension().string(), ext);
}

}  // namespace VelmoraV4

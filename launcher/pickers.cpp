// The launcher's native dialogs: file, folder and save pickers and the type warning through the
// desktop's dialog program, the pattern check of a chosen file, and the picker self-test. A missing
// or failing program answers -1 so the caller can fall back to the built-in browser; a cancel is 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_ui.h"
#include "psx/dialog_program.h"

namespace {

// The text is passed on as one argument, so its line break reaches the dialog program as part of
// the message.
const char kTypeWarning[] =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for disc images, "
    "select the .cue sheet).";

enum class Kind { Open, Folder, Save };

// Joins the patterns with single spaces and skips null or empty entries, so {"*.cue", "", "*.bin"}
// gives "*.cue *.bin". A null array gives an empty string, which dialog_args takes as no filter.
std::string pattern_text(const char* const* patterns, int count)
{
    std::string text;
    for (int i = 0; patterns && i < count; ++i) {
        if (!patterns[i] || !patterns[i][0])
            continue;
        if (!text.empty())
            text += ' ';
        text += patterns[i];
    }
    return text;
}

// Builds the argument list in one of two dialects, with the program itself as the first entry.
// With zenity set, each option carries its value after "="; otherwise option and value are
// separate entries and the start folder and filter are positional, so their order matters.
std::vector<std::string> dialog_args(const std::string& program, bool zenity, Kind kind, const char* title,
                                     const char* const* patterns, int count, const char* description)
{
    const std::string pats = count > 0 ? pattern_text(patterns, count) : std::string();
    // The label falls back to the patterns themselves, so a filter without a description still
    // shows something readable.
    const std::string desc = description && description[0] ? description : pats;
    std::vector<std::string> args{program};
    if (zenity) {
        args.push_back("--file-selection");
        if (kind == Kind::Folder)
            args.push_back("--directory");
        if (kind == Kind::Save) {
            args.push_back("--save");
            args.push_back("--confirm-overwrite");
        }
        args.push_back(std::string("--title=") + title);
        // The two dialects order the filter differently: here the label comes first ("Disc image |
        // *.cue *.bin"), below the patterns do ("*.cue *.bin|Disc image").
        if (!pats.empty())
            args.push_back("--file-filter=" + desc + " | " + pats);
        return args;
    }
    args.push_back("--title");
    args.push_back(title);
    args.push_back(kind == Kind::Folder ? "--getexistingdirectory"
                                        : (kind == Kind::Save ? "--getsavefilename" : "--getopenfilename"));
    // The start folder has to stand before the filter, because neither has an option name to tell
    // them apart.
    args.push_back(".");
    if (kind != Kind::Folder && !pats.empty())
        args.push_back(pats + "|" + desc);
    return args;
}

// -1 no usable program, 0 cancelled, 1 chosen (and it fits the buffer: a longer path is refused).
int run_dialog(Kind kind, const char* title, const char* const* patterns, int count, const char* description,
               char* buf, size_t size)
{
    bool zenity = false;
    const std::string program = psx_dialog_program(&zenity);
    // An empty program name means no dialog can be shown; the -1 travels up through the
    // launcher_try_ functions.
    if (program.empty())
        return -1;
    std::string chosen;
    const int r = psx_dialog_run(dialog_args(program, zenity, kind, title, patterns, count, description), &chosen);
    if (r != 1)
        return r;
    // The comparison is >= because the terminating zero needs a byte too: a 4096-byte buffer takes
    // a path of at most 4095 bytes. A longer path counts as a cancel, since a cut one would name
    // another file.
    if (chosen.size() >= size) {
        std::fprintf(stderr, "[launcher] the chosen path is too long (%zu bytes); not taken\n", chosen.size());
        return 0;
    }
    // The extra byte copies the terminating zero that c_str() supplies.
    std::memcpy(buf, chosen.c_str(), chosen.size() + 1);
    return 1;
}

bool ieq(const char* a, const char* b) { return lps_streq_ci(a, b) != 0; }

// Compares only the last extension of the file name, ignoring case: "/games/Disc.CUE" passes
// "*.cue". Besides the two catch-all patterns, just the form "*.ext" can match. The array itself
// must not be null when count is positive, which launcher_try_pick_file checks first.
bool pattern_accepts(const char* const* patterns, int count, const char* path)
{
    // Both slash styles end a folder name. Without this step the dot in "/my.games/disc" would be
    // taken for the start of an extension.
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    const char* dot = std::strrchr(base, '.');
    for (int i = 0; i < count; ++i) {
        const char* pat = patterns[i];
        if (!pat || !pat[0])
            continue;
        if (std::strcmp(pat, "*") == 0 || std::strcmp(pat, "*.*") == 0)
            return true;
        // Skipping the star leaves ".cue", which lines up with dot, since dot points at the dot
        // itself. A name without a dot passes only a catch-all pattern.
        if (dot && pat[0] == '*' && pat[1] == '.' && pat[2] && ieq(pat + 1, dot))
            return true;
    }
    return false;
}

void show_type_warning(const char* title)
{
    bool zenity = false;
    const std::string program = psx_dialog_program(&zenity);
    if (program.empty())
        return;
    const std::string t = title && title[0] ? title : "Select file";
    std::vector<std::string> args{program};
    if (zenity)
        args.insert(args.end(), {"--warning", "--title=" + t, std::string("--text=") + kTypeWarning});
    else
        args.insert(args.end(), {"--title", t, "--sorry", kTypeWarning});
    // The result is ignored: the file has been refused already, and closing the warning changes
    // nothing.
    psx_dialog_run(args, nullptr);
}

}  // namespace

extern "C" int launcher_native_file_picker_available(void) { return !psx_dialog_program(nullptr).empty(); }

// Runs the open dialog, then tests the answer against the same patterns. Returns 1 with a path in
// buf, 0 for a cancel or a refused file, or -1 when no dialog could be used; in the last two cases
// a usable buf holds an empty string.
extern "C" int launcher_try_pick_file(const char* title, const char* const* patterns, int count,
                                      const char* description, char* buf, size_t size)
{
    if (!buf || !size)
        return -1;
    // Cleared first because run_dialog writes to the buffer only on success.
    buf[0] = '\0';
    const int r = run_dialog(Kind::Open, title ? title : "Select file", patterns, count, description, buf, size);
    if (r != 1 || !buf[0])
        return r < 0 ? -1 : 0;
    // Without patterns any file is accepted.
    if (count <= 0 || !patterns || pattern_accepts(patterns, count, buf))
        return 1;
    show_type_warning(title);
    // The refused path is wiped so that a caller looking at buf alone can't pick it up.
    buf[0] = '\0';
    return 0;
}

// Folds -1 and 0 into 0. A caller that needs to tell a cancel from an unusable dialog, to open its
// own browser, must use launcher_try_pick_file.
extern "C" int launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                                  char* buf, size_t size)
{
    return launcher_try_pick_file(title, patterns, count, description, buf, size) == 1;
}

// Passes no patterns, so the dialog shows no filter and the type warning can't appear.
extern "C" int launcher_pick_rom(char* buf, size_t size)
{
    return launcher_try_pick_file("Select game file", nullptr, 0, nullptr, buf, size) == 1;
}

extern "C" int launcher_try_pick_folder(const char* title, char* buf, size_t size)
{
    if (!buf || !size)
        return -1;
    buf[0] = '\0';
    const int r = run_dialog(Kind::Folder, title ? title : "Select folder", nullptr, 0, nullptr, buf, size);
    return r == 1 && buf[0] ? 1 : (r < 0 ? -1 : 0);
}

extern "C" int launcher_pick_folder(const char* title, char* buf, size_t size)
{
    return launcher_try_pick_folder(title, buf, size) == 1;
}

// The patterns only feed the dialog's filter here: the chosen name is neither checked against them
// nor given an extension.
extern "C" int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count,
                                           const char* description, char* buf, size_t size)
{
    if (!buf || !size)
        return -1;
    buf[0] = '\0';
    const int r = run_dialog(Kind::Save, title ? title : "Save file", patterns, count, description, buf, size);
    return r == 1 && buf[0] ? 1 : (r < 0 ? -1 : 0);
}

extern "C" int launcher_pick_save_file(const char* title, const char* const* patterns, int count,
                                       const char* description, char* buf, size_t size)
{
    return launcher_try_pick_save_file(title, patterns, count, description, buf, size) == 1;
}

// Returns whether the test ran, not whether a file was picked: a cancelled dialog still gives 1.
// The dialog is a real one, so the call waits for the user.
extern "C" int launcher_file_picker_selftest(void)
{
    const char* v = std::getenv("RECOMP_UI_PICKER_SELFTEST");
    // The comparison is exact, so "FALSE" or "no" switches the test on.
    if (!v || !v[0] || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0)
        return 0;
    std::printf("[picker-selftest] native_available=%d\n", launcher_native_file_picker_available());
    char path[4096];
    const int ok = launcher_pick_rom(path, sizeof path);
    std::printf("[picker-selftest] result=%d path=[%s]\n", ok, ok ? path : "");
    std::printf("[picker-selftest] builtin_fallback=%s\n", "no");
    std::fflush(stdout);
    return 1;
}

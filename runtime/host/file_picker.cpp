/*
 * Asks the user for a file through an external picker program, or explains on stderr how to give
 * the path when no prompt is possible. The caller's filter list is split into label and pattern
 * pairs, which are then worded as arguments for zenity or kdialog. The output path changes only
 * after a successful choice.
 */
#include "host/file_picker.h"

#include "host/host_message.h"
#include "psx/dialog_program.h"
#include "psx/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Filter {
    std::string label;
    std::string patterns;  // blank-separated, as both picker programs take them
};

std::vector<Filter> parse_filters(const char* list)
{
    std::vector<Filter> filters;
    // The list holds label and patterns in turn, each null-terminated, and ends with an extra
    // null: "Discs\0*.cue;*.bin\0\0" gives "Discs" with "*.cue *.bin". Without that last null the
    // loop would read past the end.
    while (list && *list) {
        Filter f;
        f.label = list;
        list += f.label.size() + 1;
        // A label without patterns ends the list and is dropped.
        if (!*list)
            break;
        std::string patterns = list;
        list += patterns.size() + 1;
        for (char& c : patterns)
            if (c == ';')
                c = ' ';
        // "*.*" means every file; on POSIX names need not carry a dot.
        if (patterns == "*.*")
            patterns = "*";
        f.patterns = patterns;
        filters.push_back(std::move(f));
    }
    return filters;
}

std::vector<std::string> picker_command(const std::string& program, bool zenity, const char* title,
                                        const std::vector<Filter>& filters)
{
    std::vector<std::string> args{program};
    // zenity takes one option per filter, label first: "Discs | *.cue *.bin". kdialog takes all
    // filters in one argument, one per line and patterns first: "*.cue *.bin|Discs".
    if (zenity) {
        args.push_back("--file-selection");
        args.push_back(std::string("--title=") + title);
        for (const Filter& f : filters)
            args.push_back("--file-filter=" + f.label + " | " + f.patterns);
    } else {
        std::string filter_text;
        for (const Filter& f : filters) {
            if (!filter_text.empty())
                filter_text += '\n';
            filter_text += f.patterns + "|" + f.label;
        }
        args.insert(args.end(), {"--title", title, "--getopenfilename", ".", filter_text});
    }
    return args;
}

// why: what stands in the way of a picker ("headless", or the missing picker program).
void print_cannot_prompt(const char* why, const char* title, const char* switch_name)
{
    std::fprintf(stderr,
                 PSX_LOG_PREFIX "%s \xE2\x80\x94 cannot prompt for '%s'.\n"
                                "  Supply it on the command line:  %s <path>   (or set it in game.toml).\n",
                 why, title, switch_name);
    std::fflush(stderr);
}

}  // namespace

bool pick_runtime_file(const char* title, const char* filters, fs::path* out, const char* switch_name)
{
    // Null texts become empty, since building a std::string from null or printing it with %s is
    // undefined. A null filter list simply gives no filters.
    title = title ? title : "";
    switch_name = switch_name ? switch_name : "";
    if (g_headless || g_hidden_window) {
        print_cannot_prompt(g_headless ? "headless" : "the window is hidden", title, switch_name);
        return false;
    }
    bool zenity = false;
    const std::string program = psx_dialog_program(&zenity);
    if (program.empty()) {
        print_cannot_prompt("no file picker (zenity or kdialog) installed", title, switch_name);
        return false;
    }
    std::string chosen;
    // Any result but 1 counts as no choice and leaves *out as it was.
    if (psx_dialog_run(picker_command(program, zenity, title, parse_filters(filters)), &chosen) != 1)
        return false;
    if (out)
        *out = chosen;
    return true;
}

// The velmora program told to use a BIOS file it cannot use, on a real X display. SDL draws its
// message box on X11 when the display has its fonts and otherwise hands it to zenity: an X11 box is
// measured and closed through Xlib, a zenity box is a stand-in script that keeps the title and text
// it was given (and cancels any file picker). What was printed is checked against what was shown.
#include "gl_window.h"
#include "host_fixtures.h"
#include "x11_close.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace host_fixtures;

struct Box {
    std::string title;
    int width = 0;
    int screen_width = 0;
};

std::string window_title(Display* dpy, Window w)
{
    const Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(dpy, w, net_name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) == Success &&
        data)
        title.assign(reinterpret_cast<char*>(data), items);
    if (data)
        XFree(data);
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(dpy, w, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

// Every message box shown before the program ends is measured, then closed through its window
// manager's close request; the program's exit code comes back in code.
std::vector<Box> run_closing_boxes(const fs::path& exe, const std::vector<std::string>& args,
                                   const std::vector<std::string>& env, const fs::path& dir, RunResult* result)
{
    std::vector<std::string> argv_text{exe.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = env;
    std::vector<char*> argv, envp;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = 0;
    std::vector<Box> boxes;
    const int spawned = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0)
        return boxes;
    Display* dpy = XOpenDisplay(nullptr);
    // Other tests' windows on the shared display may go between the tree query and a read of their
    // attributes or title: such a read fails, and the window is passed over.
    const auto old_handler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::vector<Window> closed;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(dpy, root, &root, &parent, &children, &n)) {
            for (unsigned i = 0; i < n; ++i) {
                XWindowAttributes at{};
                if (!XGetWindowAttributes(dpy, children[i], &at) || at.map_state != IsViewable)
                    continue;
                if (std::find(closed.begin(), closed.end(), children[i]) != closed.end())
                    continue;
                const std::string title = window_title(dpy, children[i]);
                if (title.find("BIOS") == std::string::npos)
                    continue;
                boxes.push_back({title, at.width, DisplayWidth(dpy, DefaultScreen(dpy))});
                closed.push_back(children[i]);
                ask_window_to_close(dpy, children[i]);
                XFlush(dpy);
            }
            if (children)
                XFree(children);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(dpy);
    XSetErrorHandler(old_handler);
    result->code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result->out = read_file(dir / ".out");
    result->err = read_file(dir / ".err");
    return boxes;
}

// A message box as shown: its title and, for a zenity box, its text.
struct Shown {
    std::string title;
    std::string text;
    bool x11 = false;
    bool fits = true;
};

std::vector<Shown> shown_boxes(const std::vector<Box>& x11, const fs::path& recorded)
{
    std::vector<Shown> all;
    for (const Box& b : x11)
        all.push_back({b.title, "", true, b.width <= b.screen_width});
    for (int i = 0; fs::exists(recorded / (std::to_string(i) + ".title")); ++i)
        all.push_back({read_file(recorded / (std::to_string(i) + ".title")),
                       read_file(recorded / (std::to_string(i) + ".text")), false, true});
    return all;
}

// The longest line of a zenity box's text, in characters (UTF-8 sequences count once).
size_t longest_line(const std::string& text)
{
    size_t longest = 0, n = 0;
    for (unsigned char c : text) {
        if (c == '\n') {
            n = 0;
            continue;
        }
        if ((c & 0xC0) != 0x80)
            longest = std::max(longest, ++n);
    }
    return longest;
}

TEST(BiosMessages, AnUnusableBiosIsNamedWithItsCauseInABoxThatFitsTheScreen)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display for the message boxes";
    const fs::path root = make_temp_root();
    fs::copy_file(VELMORA_PROGRAM, root / "velmora");
    fs::permissions(root / "velmora", fs::perms::owner_all);
    write_file(root / "short.bin", std::string(67, 'x'));
    write_file(root / "empty.bin", "");
    const std::string missing = (root / "nonexistent.bin").string();
    const fs::path boxes_dir = root / "boxes";
    // tools: a zenity that shows message boxes and cancels pickers; bare: no picker program at all.
    fs::create_directories(root / "bare");
    write_file(root / "tools" / "zenity",
               "#!/bin/sh\nPATH=/usr/bin:/bin\ncase \"$1\" in --file-selection) exit 1;; esac\nd='" + boxes_dir.string() +
                   "'\nmkdir -p \"$d\"\nn=$(ls \"$d\" | grep -c title)\n"
                   "while [ $# -gt 0 ]; do case \"$1\" in --title) printf '%s' \"$2\" > \"$d/$n.title\"; shift;; "
                   "--text) printf '%s' \"$2\" > \"$d/$n.text\"; shift;; esac; shift; done\nexit 0\n");
    fs::permissions(root / "tools" / "zenity", fs::perms::owner_all);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (kv.rfind("PSX_", 0) == 0 || kv.rfind("SDL_", 0) == 0 || kv.rfind("LNG_", 0) == 0 ||
            kv.rfind("PATH=", 0) == 0 || kv.rfind("HOME=", 0) == 0)
            continue;
        env.push_back(kv);
    }
    env.insert(env.end(), {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "HOME=" + root.string()});

    const struct {
        const char* name;
        std::string bios;
        std::string title;
        std::string cause;
    } cases[] = {
        {"missing", missing, "Game \u2014 BIOS needed", "does not exist"},
        {"67 bytes", "short.bin", "BIOS Not Usable",
         "is 67 bytes long; a BIOS image is exactly 524288 bytes (512 KB)"},
        {"empty", "empty.bin", "BIOS Not Usable", "is empty (0 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(boxes_dir);
        std::vector<std::string> with_tools = env;
        with_tools.push_back("PATH=" + (root / "tools").string());
        RunResult r;
        const std::vector<Shown> boxes = shown_boxes(
            run_closing_boxes(root / "velmora", {"--no-launcher", "--bios", c.bios}, with_tools, root, &r), boxes_dir);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        ASSERT_EQ(boxes.size(), 1u) << r.err;
        EXPECT_EQ(boxes[0].title, c.title);
        EXPECT_TRUE(boxes[0].fits) << r.err;
        const std::string file = c.bios == missing ? missing : (root / c.bios).string();
        const std::string said = "The BIOS file\n    " + file + "\n" + c.cause +
                                 ".\n\nChoose another BIOS file in the launcher, or pass --bios <path>.";
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        if (!boxes[0].x11) {
            EXPECT_LE(longest_line(boxes[0].text), 72u) << boxes[0].text;
            EXPECT_NE(boxes[0].text.find(c.cause), std::string::npos) << boxes[0].text;
        }
        EXPECT_EQ(r.err.find("compiled"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("velmora: no BIOS selected; exiting.\n"), std::string::npos) << r.err;
    }

    // No picker program with a display there: the prompt says what is missing, not "headless".
    std::vector<std::string> bare = env;
    bare.push_back("PATH=" + (root / "bare").string());
    RunResult r;
    run_closing_boxes(root / "velmora", {"--no-launcher", "--bios", missing}, bare, root, &r);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err.find("headless"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("velmora: no file picker (zenity or kdialog) installed \xE2\x80\x94 cannot prompt for "),
              std::string::npos)
        << r.err;
    fs::remove_all(root);
}

}  // namespace

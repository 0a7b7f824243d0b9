// The velmora program told to use a BIOS file it cannot use, on a real X display with no file
// picker program installed: the message boxes it shows are read off the display (title, width) and
// closed as a player would, and what it printed is checked against what the player was told.
#include "gl_window.h"
#include "host_fixtures.h"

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
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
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
                XEvent ev{};
                ev.xclient.type = ClientMessage;
                ev.xclient.window = children[i];
                ev.xclient.message_type = protocols;
                ev.xclient.format = 32;
                ev.xclient.data.l[0] = long(del);
                ev.xclient.data.l[1] = CurrentTime;
                XSendEvent(dpy, children[i], False, NoEventMask, &ev);
                XFlush(dpy);
            }
            if (children)
                XFree(children);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(dpy);
    result->code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result->out = read_file(dir / ".out");
    result->err = read_file(dir / ".err");
    return boxes;
}

TEST(BiosMessages, AnUnusableBiosIsNamedWithItsCauseInABoxThatFitsTheScreen)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display for the message boxes";
    const fs::path root = make_temp_root();
    fs::copy_file(VELMORA_PROGRAM, root / "velmora");
    fs::permissions(root / "velmora", fs::perms::owner_all);
    fs::create_directories(root / "tools");  // PATH: no zenity, no kdialog
    write_file(root / "short.bin", std::string(67, 'x'));
    write_file(root / "empty.bin", "");
    const std::string missing = (root / "nonexistent.bin").string();

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (kv.rfind("PSX_", 0) == 0 || kv.rfind("SDL_", 0) == 0 || kv.rfind("LNG_", 0) == 0 ||
            kv.rfind("PATH=", 0) == 0 || kv.rfind("HOME=", 0) == 0)
            continue;
        env.push_back(kv);
    }
    env.insert(env.end(), {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "PATH=" + (root / "tools").string(),
                           "HOME=" + root.string()});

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
        RunResult r;
        const std::vector<Box> boxes = run_closing_boxes(root / "velmora", {"--no-launcher", "--bios", c.bios}, env,
                                                         root, &r);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        ASSERT_EQ(boxes.size(), 1u) << r.err;
        EXPECT_EQ(boxes[0].title, c.title);
        EXPECT_LE(boxes[0].width, boxes[0].screen_width) << r.err;
        const std::string file = c.bios == missing ? missing : (root / c.bios).string();
        EXPECT_NE(r.err.find("The BIOS file\n    " + file + "\n" + c.cause +
                             ".\n\nChoose another BIOS file in the launcher, or pass --bios <path>."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("compiled"), std::string::npos) << r.err;
        // A display is there: what stops the prompt is the missing picker program.
        EXPECT_EQ(r.err.find("headless"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("velmora: no BIOS selected; exiting.\n"), std::string::npos) << r.err;
    }
    fs::remove_all(root);
}

}  // namespace

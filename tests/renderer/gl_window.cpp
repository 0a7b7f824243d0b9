/*
 * Brings up SDL video on an X11 display with Mesa's software rasteriser forced, and hands out two
 * windows that are created on first use and kept for later calls. Both windows first need
 * video_up, which starts a private Xvfb only when DISPLAY is unset or empty. Its result is
 * remembered, so a failure there is final for the process, while a failed window creation is tried
 * again on the next call.
 */
#include "gl_window.h"

#include <SDL.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "psx/host_shell.h"

namespace {

pid_t s_xvfb = 0;

void stop_xvfb(void)
{
    // Zero means no server was started; kill with pid 0 would signal the whole process group.
    if (s_xvfb > 0) {
        kill(s_xvfb, SIGTERM);
        waitpid(s_xvfb, nullptr, 0);
        s_xvfb = 0;
    }
}

// Xvfb picks a free display itself and writes its number to the pipe (-displayfd), so parallel
// test processes never race for a display number.
bool start_xvfb(void)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // The server goes with the test process, even when that one crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        // Reached only when exec fails; _exit skips the exit handlers and stdio buffers inherited
        // from the test process.
        _exit(127);
    }
    // With this copy closed, a server that dies early gives end of file, which ends the loop below
    // without waiting for the timeout.
    close(fds[1]);
    s_xvfb = pid;
    std::atexit(stop_xvfb);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The 15 seconds apply to each byte, not to the whole number.
    while (poll(&p, 1, 15000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        std::fprintf(stderr, "gl tests: Xvfb did not report a display\n");
        return false;
    }
    // Reading "99" and a newline gives ":99".
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

bool video_up(void)
{
    static int state = -1;
    if (state >= 0)
        return state == 1;
    // Set before the attempts, so every early return leaves failure as the remembered result.
    state = 0;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    const char* display = std::getenv("DISPLAY");
    if ((!display || !*display) && !start_xvfb())
        return false;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "gl tests: SDL video failed: %s\n", SDL_GetError());
        return false;
    }
    state = 1;
    return true;
}

}  // namespace

bool gl_test_display_up(void) { return video_up(); }

SDL_Window* gl_test_window(void)
{
    static SDL_Window* w = nullptr;
    if (w || !video_up())
        return w;
    // Must precede the creation, because SDL chooses the window's visual from these attributes.
    configure_core_gl_context_attributes();
    // Shown: the default framebuffer of an unmapped window is undefined.
    w = SDL_CreateWindow("velmora gl test", 0, 0, 320, 240, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!w)
        std::fprintf(stderr, "gl tests: no GL window: %s\n", SDL_GetError());
    return w;
}

SDL_Window* gl_test_plain_window(void)
{
    static SDL_Window* w = nullptr;
    if (w || !video_up())
        return w;
    w = SDL_CreateWindow("velmora plain", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    return w;
}

bool gl_test_resize(int w, int h)
{
    SDL_Window* win = gl_test_window();
    if (!win)
        return false;
    SDL_SetWindowSize(win, w, h);
    // X11 resizes asynchronously, so this polls for about one second (200 times 5 ms).
    for (int i = 0; i < 200; ++i) {
        SDL_PumpEvents();
        int pw = 0, ph = 0;
        SDL_GetWindowSizeInPixels(win, &pw, &ph);
        if (pw == w && ph == h)
            return true;
        SDL_Delay(5);
    }
    return false;
}

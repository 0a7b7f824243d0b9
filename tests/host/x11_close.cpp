/*
 * Asks the windows of one process to close by sending each a WM_DELETE_WINDOW client message.
 * close_windows_of opens its own display connection, walks the root window's children and picks
 * those whose _NET_WM_PID equals pid.
 */
#include "x11_close.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

void ask_window_to_close(Display* dpy, Window w)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
}

int close_windows_of(pid_t pid)
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return 0;
    // True looks up an existing atom only: None means no client has named it, so no window can
    // carry it.
    const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", True);
    Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
    unsigned n = 0;
    int asked = 0;
    if (pid_atom != None && XQueryTree(dpy, root, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i) {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            // Xlib hands back format-32 items as C longs, hence the cast to unsigned long.
            if (XGetWindowProperty(dpy, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                   &data) == Success &&
                data && items == 1 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid) {
                ask_window_to_close(dpy, children[i]);
                ++asked;
            }
            if (data)
                XFree(data);
        }
        if (children)
            XFree(children);
    }
    // Closing the display also sends the requests still queued.
    XCloseDisplay(dpy);
    return asked;
}

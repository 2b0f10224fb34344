// What a window manager does for the member, which Xvfb does not run: the close box sends
// WM_DELETE_WINDOW to the window, and a click on a window gives it the keyboard. And a
// real window manager for the tests that need one.
#include "guitest.h"

#include <wx/window.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

extern char** environ;

#include <gtk/gtk.h>
// Last: Xlib's macros (None, Status, True, ...) must not meet the other headers.
#include <gdk/gdkx.h>

namespace guitest {

namespace {

// Runs act with a display connection of its own and the Xlib functions it needs; the
// connection is closed afterwards, which sends what act queued. libX11 is in the process
// already, through the toolkit; it is looked up at run time so that the tests need not
// link it themselves. False when the library or the display cannot be reached.
struct Xlib
{
    decltype(&XInternAtom) internAtom;
    decltype(&XSendEvent) sendEvent;
    decltype(&XRaiseWindow) raiseWindow;
    decltype(&XSetInputFocus) setInputFocus;
    decltype(&XGetWindowAttributes) getWindowAttributes;
    decltype(&XGetSelectionOwner) getSelectionOwner;
    decltype(&XTranslateCoordinates) translateCoordinates;
    decltype(&XGetInputFocus) getInputFocus;
    decltype(&XQueryTree) queryTree;
    decltype(&XFree) free;
};

bool withDisplay(const std::function<bool(Display*, const Xlib&)>& act)
{
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    if (!x11)
        return false;
    const auto openDisplay = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(x11, "XOpenDisplay"));
    const auto closeDisplay = reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(x11, "XCloseDisplay"));
    const Xlib xlib{reinterpret_cast<decltype(&XInternAtom)>(dlsym(x11, "XInternAtom")),
                    reinterpret_cast<decltype(&XSendEvent)>(dlsym(x11, "XSendEvent")),
                    reinterpret_cast<decltype(&XRaiseWindow)>(dlsym(x11, "XRaiseWindow")),
                    reinterpret_cast<decltype(&XSetInputFocus)>(dlsym(x11, "XSetInputFocus")),
                    reinterpret_cast<decltype(&XGetWindowAttributes)>(dlsym(x11, "XGetWindowAttributes")),
                    reinterpret_cast<decltype(&XGetSelectionOwner)>(dlsym(x11, "XGetSelectionOwner")),
                    reinterpret_cast<decltype(&XTranslateCoordinates)>(dlsym(x11, "XTranslateCoordinates")),
                    reinterpret_cast<decltype(&XGetInputFocus)>(dlsym(x11, "XGetInputFocus")),
                    reinterpret_cast<decltype(&XQueryTree)>(dlsym(x11, "XQueryTree")),
                    reinterpret_cast<decltype(&XFree)>(dlsym(x11, "XFree"))};
    const bool found = openDisplay && closeDisplay && xlib.internAtom && xlib.sendEvent && xlib.raiseWindow &&
        xlib.setInputFocus && xlib.getWindowAttributes && xlib.getSelectionOwner && xlib.translateCoordinates &&
        xlib.getInputFocus && xlib.queryTree && xlib.free;
    Display* display = found ? openDisplay(nullptr) : nullptr;
    bool done = false;
    if (display) {
        done = act(display, xlib);
        closeDisplay(display);  // sends what is queued
    }
    dlclose(x11);
    return done;
}

// The X window of a top-level window of this program; 0 when it has none yet.
unsigned long xWindowOf(wxWindow* window)
{
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    GdkWindow* gdkWindow = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow))
        return 0;
    return static_cast<unsigned long>(gdk_x11_window_get_xid(gdkWindow));
}

// Starts the program with the arguments, its output thrown away; the process id, or 0.
pid_t spawn(const std::vector<const char*>& argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const char* a : argv)
        args.push_back(const_cast<char*>(a));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

bool run(const std::vector<const char*>& argv)
{
    const pid_t pid = spawn(argv);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool windowManagerRuns()
{
    return withDisplay([](Display* display, const Xlib& x) {
        return x.getSelectionOwner(display, x.internAtom(display, "WM_S0", False)) != 0;
    });
}

}

WindowManager::WindowManager()
{
    if (windowManagerRuns())
        return;
    const pid_t started = spawn({"openbox", "--sm-disable"});
    if (started <= 0)
        return;
    pid = started;
    for (int i = 0; i < 500 && !windowManagerRuns(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!windowManagerRuns()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
}

WindowManager::~WindowManager()
{
    if (pid <= 0)
        return;
    kill(pid_t(pid), SIGTERM);
    waitpid(pid_t(pid), nullptr, 0);
    // The windows it framed are back on the bare display.
    for (int i = 0; i < 500 && windowManagerRuns(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool minimise(wxWindow* window)
{
    const unsigned long xWindow = xWindowOf(window);
    const std::string id = std::to_string(xWindow);
    return xWindow != 0 && run({"xdotool", "windowminimize", id.c_str()});
}

bool pressKeys(const char* keys)
{
    return run({"xdotool", "key", keys});
}

wxRect placeOnScreen(wxWindow* window)
{
    const unsigned long xWindow = xWindowOf(window);
    wxRect place;
    if (xWindow == 0)
        return place;
    withDisplay([&](Display* display, const Xlib& x) {
        XWindowAttributes attributes{};
        if (!x.getWindowAttributes(display, xWindow, &attributes))
            return false;
        int left = 0, top = 0;
        Window child = 0;
        if (!x.translateCoordinates(display, xWindow, attributes.root, 0, 0, &left, &top, &child))
            return false;
        place = wxRect(left, top, attributes.width, attributes.height);
        return true;
    });
    return place;
}

bool hasKeyboard(wxWindow* window)
{
    const unsigned long xWindow = xWindowOf(window);
    return xWindow != 0 && withDisplay([xWindow](Display* display, const Xlib& x) {
        Window focus = 0;
        int revert = 0;
        x.getInputFocus(display, &focus, &revert);
        // The focus may be on a window inside the top-level one.
        for (Window w = focus; w != 0 && w != PointerRoot;) {
            if (w == xWindow)
                return true;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!x.queryTree(display, w, &root, &parent, &children, &count))
                return false;
            if (children)
                x.free(children);
            if (w == root)
                return false;
            w = parent;
        }
        return false;
    });
}

bool sendCloseBox(unsigned long xWindow)
{
    return withDisplay([xWindow](Display* display, const Xlib& x) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = xWindow;
        event.xclient.message_type = x.internAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(x.internAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        return x.sendEvent(display, event.xclient.window, False, NoEventMask, &event) != 0;
    });
}

bool sendCloseBox(wxWindow* window)
{
    const unsigned long xWindow = xWindowOf(window);
    return xWindow != 0 && sendCloseBox(xWindow);
}

bool onScreen(wxWindow* window)
{
    const unsigned long xWindow = xWindowOf(window);
    return xWindow != 0 && withDisplay([xWindow](Display* display, const Xlib& x) {
        XWindowAttributes attributes{};
        return x.getWindowAttributes(display, xWindow, &attributes) != 0 && attributes.map_state == IsViewable;
    });
}

bool giveKeyboard(wxWindow* window)
{
    const unsigned long xWindow = xWindowOf(window);
    return xWindow != 0 && withDisplay([xWindow](Display* display, const Xlib& x) {
        x.raiseWindow(display, xWindow);
        x.setInputFocus(display, xWindow, RevertToParent, CurrentTime);
        return true;
    });
}

}

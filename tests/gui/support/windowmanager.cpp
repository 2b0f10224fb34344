// What a window manager does for the member, which Xvfb does not run: the close box sends
// WM_DELETE_WINDOW to the window, and a click on a window gives it the keyboard.
#include "guitest.h"

#include <wx/window.h>

#include <dlfcn.h>

#include <functional>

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
                    reinterpret_cast<decltype(&XGetWindowAttributes)>(dlsym(x11, "XGetWindowAttributes"))};
    const bool found = openDisplay && closeDisplay && xlib.internAtom && xlib.sendEvent && xlib.raiseWindow &&
        xlib.setInputFocus && xlib.getWindowAttributes;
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

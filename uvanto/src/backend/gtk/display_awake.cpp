// The display server's own keep-awake hold, on GDK's display connection. Everything here runs on the
// loop thread, which owns that connection.
#include "backend/gtk/display_awake.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <memory>

namespace uvanto::gtk {

namespace {

// The server counts the suspensions of each client and lifts them all when the client's connection
// closes, so a program that dies never leaves the display unable to blank. The suspension covers the
// DPMS timers as well as the screen saver's: nothing else is asked of the server.
class XScreenSaverSuspension final : public KeepAwakeRequest {
 public:
  explicit XScreenSaverSuspension(GdkDisplay* display) : display_(GDK_DISPLAY(g_object_ref(display))) {}

  ~XScreenSaverSuspension() override {
    if (!gdk_display_is_closed(display_)) {
      Display* x = gdk_x11_display_get_xdisplay(display_);
      gdk_x11_display_error_trap_push(display_);
      XScreenSaverSuspend(x, False);
      XFlush(x);
      gdk_x11_display_error_trap_pop_ignored(display_);
    }
    g_object_unref(display_);
  }

 private:
  GdkDisplay* display_;
};

// Version 1.1 of the extension brought the suspension; an older server would answer the request
// with an error.
bool suspension_offered(Display* x) {
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XScreenSaverQueryExtension(x, &event_base, &error_base)) return false;
  if (!XScreenSaverQueryVersion(x, &major, &minor)) return false;
  return major > 1 || (major == 1 && minor >= 1);
}

KeepAwakeHandle hold_x11(GdkDisplay* display) {
  Display* x = gdk_x11_display_get_xdisplay(display);
  if (!suspension_offered(x)) return nullptr;
  gdk_x11_display_error_trap_push(display);
  XScreenSaverSuspend(x, True);
  // Sent now: the loop may not flush before the saver's timeout runs out.
  XFlush(x);
  if (gdk_x11_display_error_trap_pop(display) != 0) return nullptr;
  return std::make_unique<XScreenSaverSuspension>(display);
}

}  // namespace

KeepAwakeHandle hold_display_awake() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || gdk_display_is_closed(display)) return nullptr;
  if (GDK_IS_X11_DISPLAY(display)) return hold_x11(display);
  return nullptr;
}

}  // namespace uvanto::gtk

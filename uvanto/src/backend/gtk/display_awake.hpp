// The GTK backend's way of keeping the display server from blanking the display: what
// uvanto::hold_display_server_awake takes while this backend runs. Loop thread only.
#pragma once

#include "uvanto/keep_awake.hpp"

namespace uvanto::gtk {

// On X11, the server's screen saver and power saving suspended for GDK's display connection; no
// hold on another display server or without the screen-saver extension's version 1.1.
KeepAwakeHandle hold_display_awake();

}  // namespace uvanto::gtk

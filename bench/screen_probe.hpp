// What the screen shows at one point: the benchmarks take "painted" to mean the page's colour is there.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The root window's pixel at (x, y) as 0xRRGGBB; 0 when it cannot be read.
inline unsigned long pixel(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return value;
}

#include "icon.hpp"

#include <algorithm>
#include <cmath>

namespace ctxgen {
namespace {

// Geometry in units of the 32-pixel picture, y pointing down.
constexpr double kCentreX = 18.1;
constexpr double kCentreY = 12.4;
constexpr double kRingRadius = 8.3;
constexpr double kStroke = 2.65;
constexpr double kDiscRadius = 2.5;
// Clock-face angles (degrees clockwise from 12 o'clock) where the ring starts and ends, running
// clockwise over the top: 9:40 to 5:35.
constexpr double kArcStart = 290.0;
constexpr double kArcEnd = 167.5;
constexpr double kPi = 3.14159265358979323846;

// Colour of the fully transparent pixels; edges mix toward it.
constexpr double kBackground[3] = {0x47, 0x70, 0x4C};
constexpr double kAmber[3] = {0xFF, 0xC5, 0x30};
constexpr double kCyan[3] = {0x22, 0xCC, 0xE2};

constexpr double kHazeReach = 1.4;  // how far the faint haze reaches beyond the edge
constexpr double kHazeAlpha = 8.0;  // its strongest alpha

double clock_angle(double dx, double dy) {
  double a = std::atan2(dx, -dy) * 180.0 / kPi;
  return a < 0 ? a + 360.0 : a;
}

bool in_arc(double angle) { return angle >= kArcStart || angle <= kArcEnd; }

// Is (x, y) inside the amber mark (ring with blunt ends, or disc)?
bool inside_mark(double x, double y) {
  const double dx = x - kCentreX;
  const double dy = y - kCentreY;
  const double r = std::sqrt(dx * dx + dy * dy);
  if (r <= kDiscRadius) return true;
  return std::fabs(r - kRingRadius) <= kStroke / 2 && in_arc(clock_angle(dx, dy));
}

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double vx = bx - ax, vy = by - ay;
  double t = ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy);
  t = std::clamp(t, 0.0, 1.0);
  const double ex = px - (ax + t * vx), ey = py - (ay + t * vy);
  return std::sqrt(ex * ex + ey * ey);
}

// Distance from (x, y) to the amber mark (0 inside).
double distance_to_mark(double x, double y) {
  const double dx = x - kCentreX;
  const double dy = y - kCentreY;
  const double r = std::sqrt(dx * dx + dy * dy);
  const double disc = std::max(0.0, r - kDiscRadius);
  double ring;
  if (in_arc(clock_angle(dx, dy))) {
    ring = std::max(0.0, std::fabs(r - kRingRadius) - kStroke / 2);
  } else {
    ring = 1e9;
    for (double angle : {kArcStart, kArcEnd}) {
      const double ux = std::sin(angle * kPi / 180.0);
      const double uy = -std::cos(angle * kPi / 180.0);
      const double r0 = kRingRadius - kStroke / 2, r1 = kRingRadius + kStroke / 2;
      ring = std::min(ring, segment_distance(x, y, kCentreX + r0 * ux, kCentreY + r0 * uy, kCentreX + r1 * ux,
                                             kCentreY + r1 * uy));
    }
  }
  return std::min(disc, ring);
}

struct Sample {
  double alpha;    // 0..255
  double rgb[3];   // straight colour of the mark at this point
};

// The amber mark as seen by one output pixel whose centre is (x, y) and whose side is `step`
// picture units.
Sample shade_mark(double x, double y, double step, const double (&base)[3]) {
  constexpr int kGrid = 16;
  int hits = 0;
  for (int j = 0; j < kGrid; ++j) {
    for (int i = 0; i < kGrid; ++i) {
      const double sx = x + ((i + 0.5) / kGrid - 0.5) * step;
      const double sy = y + ((j + 0.5) / kGrid - 0.5) * step;
      if (inside_mark(sx, sy)) ++hits;
    }
  }
  double alpha = 255.0 * hits / (kGrid * kGrid);
  if (hits == 0) {
    const double d = distance_to_mark(x, y);
    if (d < kHazeReach) alpha = kHazeAlpha * (1.0 - d / kHazeReach);
  }
  // A faint light from the upper left keeps the flat colours from looking dead.
  const double reach = kRingRadius + kStroke / 2;
  const double t = std::clamp(-((x - kCentreX) * 0.6 + (y - kCentreY) * 0.8) / reach, -1.0, 1.0);
  // Green and blue carry it; red stays, so amber keeps its full red.
  const double gain = 1.0 + (t > 0 ? 0.028 : 0.02) * t;
  Sample s{alpha, {base[0], base[1] * gain, base[2] * gain}};
  for (double& channel : s.rgb) channel = std::clamp(channel, 0.0, 255.0);
  return s;
}

}  // namespace

std::vector<std::uint8_t> draw_icon(unsigned size) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4);
  const double step = 32.0 / size;
  for (unsigned row = 0; row < size; ++row) {
    for (unsigned col = 0; col < size; ++col) {
      const double x = (col + 0.5) * step;
      const double y = (row + 0.5) * step;
      // The cyan mark is the amber one turned half a turn about the centre (16, 16).
      const Sample amber = shade_mark(x, y, step, kAmber);
      const Sample cyan = shade_mark(32.0 - x, 32.0 - y, step, kCyan);
      const Sample& mark = amber.alpha >= cyan.alpha ? amber : cyan;
      const auto alpha = static_cast<std::uint8_t>(std::lround(mark.alpha));
      const double mix = alpha / 255.0;
      std::uint8_t* px = out.data() + (static_cast<std::size_t>(row) * size + col) * 4;
      for (int c = 0; c < 3; ++c) {
        px[c] = static_cast<std::uint8_t>(std::lround(kBackground[c] + (mark.rgb[c] - kBackground[c]) * mix));
      }
      px[3] = alpha;
    }
  }
  return out;
}

}  // namespace ctxgen

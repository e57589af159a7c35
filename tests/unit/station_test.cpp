/*
 * Pins how a URL path is turned into a station kind, and how that kind sets the window title and
 * the keep-awake choice. A table of paths fixes the matching rules, a second test feeds very long
 * input, and a third fixes title, keep-awake flag and numeric layout of the kinds. The tests share
 * no state, so their order does not matter.
 */
#include "station.hpp"

#include <gtest/gtest.h>

#include <string>

namespace app_lib {
namespace {

struct PathCase {
  const char* path;
  StationKind kind;
};

TEST(ClassifyStationPath, TableOfPaths) {
  // A path is cut at slashes and empty pieces are dropped; the first two pieces are skipped and
  // the third picks the area. In /r/1/staff/7/pos the fifth piece turns Staff into Pos, while in
  // /r/1/staff/pos it is the fourth and changes nothing. Matching is by exact bytes: %64 is not
  // decoded to d.
  const PathCase cases[] = {
      {"/r/1/kds/kitchen", StationKind::Kitchen},
      {"/r/1/kds/bar", StationKind::Bar},
      {"/r/1/kds/kitchen/orders/5", StationKind::Kitchen},
      {"/r/1/kds", StationKind::Other},
      {"/r/1/kds/grill", StationKind::Other},
      {"/r/1/kds/Kitchen", StationKind::Other},
      {"/r/1/staff", StationKind::Staff},
      {"/r/1/staff/pos", StationKind::Staff},
      {"/r/1/staff/7/pos", StationKind::Pos},
      {"/r/1/staff/7/pos/extra", StationKind::Pos},
      {"/r/1/staff/7/tables", StationKind::Staff},
      {"/r/1/monitor", StationKind::TableMonitor},
      {"/r/1/monitor/hall", StationKind::TableMonitor},
      {"/r/1/Monitor", StationKind::Other},
      {"/kds/kitchen", StationKind::Other},
      {"/r/kds/kitchen", StationKind::Other},
      {"//r//1//kds//bar//", StationKind::Bar},
      {"/r/1/k%64s/kitchen", StationKind::Other},
      {"", StationKind::Other},
      {"/", StationKind::Other},
      // No prefix match, no trimming, and the leading slash is optional.
      {"/r/1/kdsx/kitchen", StationKind::Other},
      {"/r/1/kds/kitchens", StationKind::Other},
      {"/r/1/ kds/kitchen", StationKind::Other},
      {"r/1/monitor", StationKind::TableMonitor},
      {"/r/1/staff/7/POS", StationKind::Staff},
      {"/r/1/staff/7/pos%20", StationKind::Staff},
      {"/a/b/monitor/x/y/z/w", StationKind::TableMonitor},
      {"/kds/kitchen/kds/kitchen", StationKind::Kitchen},  // the first two are never examined
      {"/x/y/kds/bar/extra/more", StationKind::Bar},
      {"///", StationKind::Other},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(classify_station_path(c.path), c.kind) << "path: \"" << c.path << '"';
  }
}

TEST(ClassifyStationPath, HugePathsAndRepeatsAreStable) {
  std::string huge = "/r/1/kds/kitchen";
  // Adds 400,000 characters behind the deciding fourth piece; they must not alter the answer.
  for (int i = 0; i < 200000; ++i) huge += "/x";
  EXPECT_EQ(classify_station_path(huge), StationKind::Kitchen);
  // 1,048,576 slashes contain no piece at all, hence Other.
  std::string slashes(1 << 20, '/');
  EXPECT_EQ(classify_station_path(slashes), StationKind::Other);
  // The run already ends in a slash, so r is the first piece and monitor the third.
  slashes += "r/1/monitor";
  EXPECT_EQ(classify_station_path(slashes), StationKind::TableMonitor);
  // Same input, same answer: the window handler classifies once for the title and once for the mask.
  EXPECT_EQ(classify_station_path(huge), classify_station_path(huge));
}

TEST(StationTitles, TitlesAndKeepAwakeByKind) {
  struct Row {
    StationKind kind;
    const char* title;
    bool awake;
  };
  // The escapes are the UTF-8 bytes of a long dash; the space after the last one also ends that
  // escape.
  const Row rows[] = {
      {StationKind::Kitchen, "Cozinha \xE2\x80\x94 Tavolix", true},
      {StationKind::Bar, "Bar \xE2\x80\x94 Tavolix", true},
      {StationKind::Pos, "POS \xE2\x80\x94 Tavolix", false},
      {StationKind::Staff, "Staff \xE2\x80\x94 Tavolix", false},
      {StationKind::TableMonitor, "Monitor de Mesas \xE2\x80\x94 Tavolix", true},
      {StationKind::Other, "Tavolix \xE2\x80\x94 Tavolix", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(station_window_title(r.kind), r.title) << static_cast<int>(r.kind);
    EXPECT_EQ(keeps_awake(r.kind), r.awake) << static_cast<int>(r.kind);
  }
  // A kind has to fit in one byte and Other has to stay 5, so renumbering fails here.
  EXPECT_EQ(sizeof(StationKind), 1U);
  EXPECT_EQ(static_cast<int>(StationKind::Other), 5);
}

}  // namespace
}  // namespace app_lib

// The window-state service: the file's strict reading and exact layout, the monitor test, and on the
// headless backend the restore, the tracker, the refresh on a close request and the one write at exit.
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_lib.hpp"
#include "platform_test_support.hpp"
#include "services/window_state.hpp"
#include "services/window_state_file.hpp"
#include "uvanto/window_state.hpp"

namespace fs = std::filesystem;
namespace ws = uvanto::window_state;
using platform_test::PlatformTest;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// A record whose every member differs from the default one.
ws::Record sample() { return ws::Record{1000, 700, 200, 100, 150, 90, false, true, false, true}; }

// Wraps a member list into a whole one-window table under the label "main", so a case only spells
// out the members it is about.
std::string record_text(const std::string& members) {
  return R"({"main": {)" + members + "}}";
}

// The text form of sample(), value for value. The broken cases cut and swap pieces of it by exact
// spelling, blanks included, so a change here must be carried over to the patterns given to
// replace().
constexpr const char* kAllMembers =
    R"("width": 1000, "height": 700, "x": 200, "y": 100, "prev_x": 150, "prev_y": 90, )"
    R"("maximized": false, "visible": true, "decorated": false, "fullscreen": true)";

// ------------------------------------------------------------------------------------ reading

std::string replace(std::string text, const std::string& from, const std::string& to) {
  // Swaps the first match only, and `from` has to occur: when find() gives npos,
  // std::string::replace throws std::out_of_range, so a stale pattern can't quietly leave a good
  // file among the broken ones. The opening quote in a pattern such as "x" keeps it from matching
  // inside "prev_x".
  return text.replace(text.find(from), from.size(), to);
}

// Repeats `open` and `close` as whole strings around `middle`: depth 2 with "[", "1", "]" gives
// "[[1]]". When one level opens two brackets, as in an object holding an array, `close` must undo
// them in reverse order, "]}".
std::string nested(std::size_t depth, const char* open, const char* middle, const char* close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += middle;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}


// A text the reader must accept, together with the exact table it must yield. `what` names the
// case in a failure message.
struct GoodFile {
  const char* what;
  std::string text;
  ws::Table table;
};

// Runs once for each entry of the Files suite below; the empty body is enough because the case
// arrives through GetParam().
class GoodFileTest : public testing::TestWithParam<GoodFile> {};

TEST_P(GoodFileTest, IsReadIntoItsTable) {
  auto table = ws::parse_table(GetParam().text);
  // The assertion stops the case here, since the next line dereferences the optional.
  ASSERT_TRUE(table.has_value()) << GetParam().what;
  EXPECT_EQ(*table, GetParam().table) << GetParam().what;
}

// The first case is a round trip through serialize_table; the others show how lenient the reader
// is. Unknown members may repeat and hold any kind of value, while a repeated label lets its last
// record win. The deep case nests 20 objects with an array in each, 40 containers in all, and must
// pass; the broken cases refuse 100 nested arrays, so the depth limit has to lie between the two.
INSTANTIATE_TEST_SUITE_P(
    Files, GoodFileTest,
    testing::Values(
        GoodFile{"the written layout", ws::serialize_table({{"main", sample()}}), {{"main", sample()}}},
        GoodFile{"members in another order",
                 record_text(R"("fullscreen": true, "decorated": false, "visible": true, "maximized": false, )"
                             R"("prev_y": 90, "prev_x": 150, "y": 100, "x": 200, "height": 700, "width": 1000)"),
                 {{"main", sample()}}},
        GoodFile{"members it does not know, of any kind and twice",
                 record_text(std::string(kAllMembers) +
                             R"(, "extra": {"width": "x", "a": [1, {"b": null}]}, "note": "n", "note": 1.5, )"
                             R"("list": [], "flag": null)"),
                 {{"main", sample()}}},
        GoodFile{"a member it does not know nested 20 deep",
                 record_text(std::string(kAllMembers) + R"(, "deep": )" + nested(20, "{\"a\": [", "1", "]}")),
                 {{"main", sample()}}},
        GoodFile{"other labels are kept",
                 R"({"main": {)" + std::string(kAllMembers) + R"(}, "window-3": {)" + kAllMembers + "}}",
                 {{"main", sample()}, {"window-3", sample()}}},
        GoodFile{"the ends of each number's range",
                 record_text(R"("width": 4294967295, "height": 0, "x": -2147483648, "y": 2147483647, )"
                             R"("prev_x": 0, "prev_y": -1, "maximized": true, "visible": false, )"
                             R"("decorated": true, "fullscreen": false)"),
                 {{"main", ws::Record{4294967295u, 0, -2147483648, 2147483647, 0, -1, true, false, true, false}}}},
        GoodFile{"an empty table", "{}", {}},
        GoodFile{"blanks around the document", " \n\t{}\r\n ", {}},
        GoodFile{"a label given twice keeps the last",
                 R"({"main": {)" + std::string(kAllMembers) + R"(}, "main": {)" +
                     R"("width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6, )"
                     R"("maximized": true, "visible": true, "decorated": true, "fullscreen": false}})",
                 {{"main", ws::Record{1, 2, 3, 4, 5, 6, true, true, true, false}}}},
        GoodFile{"labels in any script", "{\"caf\xC3\xA9 \\\"\\u00e9\\\"\": {" + std::string(kAllMembers) + "}}",
                 {{"caf\xC3\xA9 \"\xC3\xA9\"", sample()}}}));

// A text that must be refused as a whole; no table is expected, so it carries just a name and the
// text.
struct BrokenFile {
  const char* what;
  std::string text;
};

// The counterpart of GoodFileTest with a fixture type of its own, because the two suites take
// different parameter types.
class BrokenFileTest : public testing::TestWithParam<BrokenFile> {};

// Refusal is all or nothing: the result is nullopt, not an empty or partly filled table. That
// differs from "{}", which reads as a table with no records.
TEST_P(BrokenFileTest, CountsAsNoFileAtAll) { EXPECT_EQ(ws::parse_table(GetParam().text), std::nullopt) << GetParam().what; }

// The accepted text from which most broken cases are made by a single change, so that change alone
// can be the cause of the refusal.
const std::string kGood = record_text(kAllMembers);

// Strictness applies to the ten known members: each must be there once, with the right kind and
// range. 4294967296 is one past the largest unsigned 32-bit width, and 1000.0 or 1e3 are refused
// although their value is whole. One bad record spoils its good neighbours too. Texts with NUL
// bytes are built with an explicit length, as a plain C string would end at the first NUL. Cutting
// three characters off kGood removes "e}}", so it ends inside the word true.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenFileTest,
    testing::Values(
        BrokenFile{"empty", ""}, BrokenFile{"blanks only", " \n "}, BrokenFile{"null", "null"},
        BrokenFile{"an array", "[]"}, BrokenFile{"a number", "1"}, BrokenFile{"a string", "\"main\""},
        BrokenFile{"a record that is a number", R"({"main": 1})"},
        BrokenFile{"a record that is an array", R"({"main": []})"},
        BrokenFile{"a record that is null", R"({"main": null})"},
        BrokenFile{"a record without prev_y", replace(kGood, R"(, "prev_y": 90)", "")},
        BrokenFile{"an empty record", R"({"main": {}})"},
        BrokenFile{"NUL bytes after the table", kGood + std::string(3, '\0')},
        BrokenFile{"a NUL byte and more after the table", kGood + std::string(1, '\0') + "xyz"},
        BrokenFile{"a good record beside a broken one", R"({"main": {)" + std::string(kAllMembers) + R"(}, "x": {}})"},
        BrokenFile{"a negative width", replace(kGood, R"("width": 1000)", R"("width": -1)")},
        BrokenFile{"a width above 32 bits", replace(kGood, R"("width": 1000)", R"("width": 4294967296)")},
        BrokenFile{"an x above the signed range", replace(kGood, R"("x": 200)", R"("x": 2147483648)")},
        BrokenFile{"an x below the signed range", replace(kGood, R"("x": 200)", R"("x": -2147483649)")},
        BrokenFile{"a height beyond 64 bits", replace(kGood, R"("height": 700)", R"("height": 18446744073709551616)")},
        BrokenFile{"a width with a fraction", replace(kGood, R"("width": 1000)", R"("width": 1000.0)")},
        BrokenFile{"a width with an exponent", replace(kGood, R"("width": 1000)", R"("width": 1e3)")},
        BrokenFile{"a width as text", replace(kGood, R"("width": 1000)", R"("width": "1000")")},
        BrokenFile{"a width that is null", replace(kGood, R"("width": 1000)", R"("width": null)")},
        BrokenFile{"a width that is an object", replace(kGood, R"("width": 1000)", R"("width": {})")},
        BrokenFile{"maximized as a number", replace(kGood, R"("maximized": false)", R"("maximized": 0)")},
        BrokenFile{"visible as text", replace(kGood, R"("visible": true)", R"("visible": "true")")},
        BrokenFile{"fullscreen that is null", replace(kGood, R"("fullscreen": true)", R"("fullscreen": null)")},
        BrokenFile{"x given twice with the same value", replace(kGood, R"("x": 200)", R"("x": 200, "x": 200)")},
        BrokenFile{"width given as null, then as a number",
                   replace(kGood, R"("width": 1000)", R"("width": null, "width": 1000)")},
        BrokenFile{"width given as text, then as a number",
                   replace(kGood, R"("width": 1000)", R"("width": "1000", "width": 1000)")},
        BrokenFile{"maximized given twice", replace(kGood, R"("maximized": false)", R"("maximized": false, "maximized": true)")},
        BrokenFile{"text after the document", kGood + " x"}, BrokenFile{"two documents", "{}{}"},
        BrokenFile{"cut short", kGood.substr(0, kGood.size() - 3)},
        BrokenFile{"a comment", "// saved\n" + kGood},
        BrokenFile{"a trailing comma", replace(kGood, "}}", ",}}")},
        BrokenFile{"a label that is not UTF-8", "{\"ma\xFFin\": {" + std::string(kAllMembers) + "}}"},
        BrokenFile{"a byte that is not UTF-8 outside strings", kGood + "\xC3"},
        BrokenFile{"a label with half a surrogate pair", "{\"\\ud800\": {" + std::string(kAllMembers) + "}}"},
        BrokenFile{"Latin-1 text", "{\"caf\xE9\": {" + std::string(kAllMembers) + "}}"},
        BrokenFile{"UTF-16", std::string("{\0}\0", 4)},
        BrokenFile{"arrays nested 100000 deep", nested(100000, "[", "", "]")},
        BrokenFile{"objects nested 100000 deep in a member it does not know",
                   replace(kGood, R"("x": 200)", R"("x": 200, "deep": )" + nested(100000, "{\"a\":", "1", "}"))},
        BrokenFile{"arrays nested 100 deep in a member it does not know",
                   replace(kGood, R"("x": 200)", R"("x": 200, "deep": )" + nested(100, "[", "", "]"))}));

// -------------------------------------------------------------------------------------- writing

TEST(WindowStateFileTest, TheTableIsWrittenPrettyWithTwoBlanksAndNoFinalLineFeed) {
  // Two records are needed to pin the comma and line break between them, and the second has
  // negative numbers and the flags the other way round, so swapped members would show in the text.
  ws::Table table{{"main", sample()},
                  {"window-0", ws::Record{1, 2, -3, -4, 0, 0, true, false, true, false}}};
  // Compared byte for byte, because the layout itself is the promise here: member order, two
  // blanks per level, one blank after each colon and nothing after the last brace.
  EXPECT_EQ(ws::serialize_table(table),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1000,\n"
            "    \"height\": 700,\n"
            "    \"x\": 200,\n"
            "    \"y\": 100,\n"
            "    \"prev_x\": 150,\n"
            "    \"prev_y\": 90,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": false,\n"
            "    \"fullscreen\": true\n"
            "  },\n"
            "  \"window-0\": {\n"
            "    \"width\": 1,\n"
            "    \"height\": 2,\n"
            "    \"x\": -3,\n"
            "    \"y\": -4,\n"
            "    \"prev_x\": 0,\n"
            "    \"prev_y\": 0,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": false,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
  // An empty table has no line break between its braces. The same text is expected on disk when a
  // run ends with no records.
  EXPECT_EQ(ws::serialize_table({}), "{}");
  // A label that needs escapes comes back as it went.
  ws::Table odd{{"a \"b\"\n\xC3\xA9", sample()}};
  // Goes through both directions at once: the quotes and the line feed in the label must be
  // escaped on writing and undone on reading, while the UTF-8 letter must survive unchanged.
  EXPECT_EQ(ws::parse_table(ws::serialize_table(odd)), odd);
}

// --------------------------------------------------------------------------------- the monitors

struct MonitorCase {
  // One rectangle and whether it counts as being on a monitor of the pair set up in the test
  // below.
  const char* what;
  ws::Record rect;
  bool on_a_monitor;
};

// Fills in just the place and size and leaves the other members at their defaults, because the
// monitor test looks at the corners made from x, y, width and height.
ws::Record rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  ws::Record r;
  r.x = x;
  r.y = y;
  r.width = width;
  r.height = height;
  return r;
}

// Each case is checked against the same pair of monitors, so a rectangle off the first one may
// still be held by the second.
class MonitorTest : public testing::TestWithParam<MonitorCase> {};

// Two monitors: 1920 x 1080 at 0, 0, and 1280 x 1024 above and right of it, touching it at 1920, 0.
TEST_P(MonitorTest, OneCornerOnAMonitorIsEnough) {
  // Each entry is position, size and scale. The first covers x 0 to 1919 and y 0 to 1079, the
  // second x 1920 to 3199 and y -1024 to -1. Their one shared point of contact lets the cases tell
  // an edge that belongs to a monitor from one that doesn't.
  std::vector<uvanto::Monitor> monitors{{{0, 0}, {1920, 1080}, 1.0}, {{1920, -1024}, {1280, 1024}, 2.0}};
  EXPECT_EQ(ws::on_any_monitor(GetParam().rect, monitors), GetParam().on_a_monitor) << GetParam().what;
}

// The far corners are x + width and y + height, and a monitor owns its left and top edges but not
// its right and bottom ones. So -500 + 500 = 0 counts as on the first monitor, while a corner at x
// 1920 is off it. The last case has corners at x -10 and 1940 and y 5 and 1105: it covers the
// first monitor entirely yet counts as off, because corners are tested, not overlap. In the
// overflow case 2147483647 + 4294967295 = 6442450942 needs 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Corners, MonitorTest,
    testing::Values(
        MonitorCase{"inside the first", rect(100, 100, 800, 600), true},
        MonitorCase{"only the top-left corner on it", rect(1800, 1000, 500, 500), true},
        MonitorCase{"only the top-right corner on it", rect(-500, 10, 600, 100), true},
        MonitorCase{"only the bottom-left corner on it", rect(10, -500, 100, 600), true},
        MonitorCase{"only the bottom-right corner on it", rect(-500, -500, 501, 501), true},
        MonitorCase{"corners exactly on a monitor's left edge", rect(-500, 10, 500, 100), true},
        MonitorCase{"corners exactly on a monitor's top edge", rect(10, -500, 100, 500), true},
        MonitorCase{"corners exactly on a monitor's right edge, the rest off", rect(1920, 100, 300, 300), false},
        MonitorCase{"corners exactly on a monitor's bottom edge, the rest off", rect(100, 1080, 300, 300), false},
        MonitorCase{"a corner exactly on a monitor's bottom-right corner", rect(1920, 1080, 100, 100), false},
        MonitorCase{"right and bottom edges exactly on the second's, top-left on it", rect(3000, -200, 200, 200),
                    true},
        MonitorCase{"on the second only", rect(2000, -500, 100, 100), true},
        MonitorCase{"far away", rect(30000, 30000, 800, 600), false},
        MonitorCase{"a size that would overflow 32 bits", rect(2147483647, 2147483647, 4294967295u, 4294967295u),
                    false},
        MonitorCase{"around a whole monitor, no corner on one", rect(-10, 5, 1950, 1100), false}));

// With an empty monitor list there is nothing for a corner to fall on, so even a rectangle at the
// origin is off.
TEST(WindowStateFileTest, NoMonitorsMeansNothingIsOnOne) { EXPECT_FALSE(ws::on_any_monitor(rect(0, 0, 10, 10), {})); }

// ---------------------------------------------------------------------------- file on the disk

class WindowStateDiskTest : public PlatformTest {
 protected:
  // A folder of the file's own, so that what the test sees in it is what the writes left.
  void SetUp() override {
    // The base set-up has to come first: create_directory makes only the last level of the path,
    // so data_home_ must already exist.
    PlatformTest::SetUp();
    fs::create_directory(folder());
  }
  fs::path folder() const { return data_home_ / "window-state"; }
  fs::path file() const { return folder() / ".window-state.json"; }
  // Lists bare names, hidden ones included, in whatever order the directory gives them. That order
  // is unspecified, which doesn't matter while a single entry is expected.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder())) out.push_back(entry.path().filename().string());
    return out;
  }
};

TEST_F(WindowStateDiskTest, WhatCannotBeReadGivesNoTable) {
  EXPECT_EQ(ws::read_table_file(file()), std::nullopt) << "missing";
  // The stream is a temporary, so it is closed and the file is on disk before the next line reads
  // it.
  std::ofstream(file()) << "";
  EXPECT_EQ(ws::read_table_file(file()), std::nullopt) << "empty";
  // Each kind of obstacle is removed before the next is made, since all of them stand at the same
  // path.
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_EQ(ws::read_table_file(file()), std::nullopt) << "a folder";
  fs::remove(file());
  // A pipe nobody writes to must not hold up the start.
  ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
  // Opening a pipe for reading normally waits until someone opens it for writing. The read
  // therefore gets a thread of its own, so that the bounded wait below can tell a blocked read
  // from a refused one.
  auto read = std::async(std::launch::async, [this] { return ws::read_table_file(file()); });
  ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "reading a pipe blocked";
  EXPECT_EQ(read.get(), std::nullopt) << "a pipe";
}

TEST_F(WindowStateDiskTest, AHugeFileIsNotReadEvenWhenItIsAGoodTable) {
  std::string good = ws::serialize_table({{"main", sample()}});
  // Blanks after the document are allowed by the parser, so this text would parse. The refusal can
  // come only from the file's size.
  std::string padded = good + std::string(100 * 1024 * 1024, ' ');
  std::ofstream(file(), std::ios::binary) << padded;
  EXPECT_EQ(ws::read_table_file(file()), std::nullopt);
  // Pads the file to exactly kMaxFileBytes, which must still be read: the limit is inclusive. The
  // subtraction is unsigned, so the table's text has to stay shorter than the limit.
  std::ofstream(file(), std::ios::binary | std::ios::trunc) << good + std::string(ws::kMaxFileBytes - good.size(), ' ');
  EXPECT_EQ(ws::read_table_file(file()), (ws::Table{{"main", sample()}})) << "at the limit";
}

TEST_F(WindowStateDiskTest, ReplacingWritesTheWholeTextAndLeavesNothingElseBehind) {
  // The old text is longer on purpose: writing over it without cutting it off would leave its tail
  // after the new "{}".
  std::ofstream(file()) << "old and longer than the new text";
  // The result is an optional error, so nullopt means the file was replaced.
  ASSERT_EQ(ws::replace_file(file(), "{}"), std::nullopt);
  EXPECT_EQ(platform_test::read_file(file()), "{}");
  EXPECT_THAT(entries(), ElementsAre(".window-state.json"));

  // A folder in the way is left as it is, and no half-written file stays next to it.
  fs::remove(file());
  // The folder at the target path has something in it, so that a replace which cleared the way
  // first would be seen by the loss of "inside".
  fs::create_directories(file() / "inside");
  // Just the presence of an error is checked, as its wording comes from the failure underneath.
  EXPECT_NE(ws::replace_file(file(), "{}"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(file() / "inside"));
  EXPECT_THAT(entries(), ElementsAre(".window-state.json"));
}

// ------------------------------------------------------------------------------- the service

class WindowStateTest : public PlatformTest {
 protected:
  // The path the service is expected to use: the application's identifier as a folder below the
  // configuration home. The helpers here and the service must agree on it, or saved records would
  // not be found.
  fs::path state_file() const { return config_home_ / platform_test::kIdentifier / ".window-state.json"; }

  // Takes raw text so that a test can also plant a broken file. Tests call it before start(), so
  // the service finds the file in place when it comes up.
  void save(const std::string& text) {
    fs::create_directories(state_file().parent_path());
    std::ofstream(state_file(), std::ios::binary) << text;
  }
  void save(const ws::Table& table) { save(ws::serialize_table(table)); }

  // Gives nullopt both for a missing file and for one that doesn't parse. Callers that use value()
  // on it get an exception in either case, which fails the test.
  std::optional<ws::Table> saved() const {
    if (!fs::exists(state_file())) return std::nullopt;
    return ws::parse_table(platform_test::read_file(state_file()));
  }

  // The settings start() uses by default. A window with another label is then neither restored nor
  // tracked, which the tests with "window-0" build on.
  static ws::Settings main_only() {
    ws::Settings settings;
    settings.filter = [](std::string_view label) { return label == "main"; };
    return settings;
  }

  // An application with the window-state service; nothing is built yet.
  uvanto::AppHandle start(ws::Settings settings = main_only()) {
    // The service must be registered on the builder before the application is built from it. The
    // application is kept in app_, because the other helpers reach the store and the loop through
    // it.
    uvanto::Builder builder;
    builder.plugin(uvanto::make_window_state_service(std::move(settings)));
    app_.emplace(build(std::move(builder)));
    return app_->handle();
  }

  // A frameless window as the shell builds its main window, not focused so that a restore's focus shows.
  uvanto::Window window(const std::string& label = "main") {
    // The values 1280 x 800 at 40, 30 without decorations come back throughout the tests as the
    // record of a window that nothing was applied to. The restore is part of building the window,
    // so by the time this returns its calls are already in the runtime's list.
    auto built = uvanto::WindowBuilder(app_->handle(), label, uvanto::WindowUrl::app("index.html"))
                     .decorations(false)
                     .inner_size(1280, 800)
                     .position(40, 30)
                     .focused(false)
                     .build();
    // A thrown exception fails the test from here; the ASSERT macros can't be used in a function
    // that returns a value.
    if (!built.ok()) throw std::runtime_error(built.error().message);
    return built.value();
  }

  // The runtime's calls on `label` after its window was created, without the creation itself.
  std::vector<std::string> calls_after_create(const std::string& label = "main") {
    // Starts after the first "create" line for the label. If the window was never created the
    // result is empty as well, so an empty list alone doesn't prove that a window was left
    // untouched.
    const auto& calls = runtime().calls();
    auto from = std::find(calls.begin(), calls.end(), "create " + label);
    std::vector<std::string> out;
    if (from == calls.end()) return out;
    for (auto it = from + 1; it != calls.end(); ++it) {
      // Matches a label at the end of a line: in "show main" the last five characters are " main".
      // The size check comes first so that the unsigned subtraction can't wrap, and the blank
      // before the label keeps a longer label that ends in the same letters from matching.
      if (it->size() > label.size() && it->compare(it->size() - label.size() - 1, std::string::npos, " " + label) == 0) {
        out.push_back(*it);
      } else if (it->find(" " + label + " ") != std::string::npos) {
        // Matches a label in the middle, as in "position main 200,100". Blanks on both sides make
        // it a whole word.
        out.push_back(*it);
      }
    }
    return out;
  }

  // Reads the record the service holds in memory, not the file; saved() is the one for the file.
  // The table is a local copy, so the returned record doesn't follow later events and has to be
  // fetched again.
  ws::Record record(const std::string& label = "main") {
    auto* store = app_->handle().lookup_state<ws::Store>();
    if (store == nullptr) throw std::runtime_error("no window-state store");
    auto table = store->table();
    auto found = table.find(label);
    if (found == table.end()) throw std::runtime_error("no record for " + label);
    return found->second;
  }
  // For checking that a label has no record, where record() would throw.
  bool has_record(const std::string& label) {
    auto table = app_->handle().lookup_state<ws::Store>()->table();
    return table.count(label) != 0;
  }

  // Counts what is directly in the folder. One entry after a run means that nothing was left
  // beside the state file.
  static long entries(const fs::path& folder) {
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator{});
  }

  int run_to_exit() {
    // Queues the exit as the last step of the script, so whatever a test scripted before this call
    // runs first. The handle is captured by value, and the lambda is mutable so that it can be
    // used to exit.
    runtime().script([app = app_->handle()]() mutable { app.exit_app(0); });
    return app_->run_return();
  }

  // Empty until start() fills it. Tests that run several cases also empty it by hand, to let go of
  // the application before its environment is torn down.
  std::optional<uvanto::App> app_;
};

}  // namespace

TEST_F(WindowStateTest, WithoutAFileTheWindowKeepsItsPlaceAndItsStateBecomesTheRecord) {
  start();
  window();
  // Nothing is moved or resized; the window is shown and focused.
  EXPECT_THAT(calls_after_create(), ElementsAre("show main", "focus main"));
  // With nothing saved, the record is taken from the window as it stands. The earlier place stays
  // 0, 0, since no move has been seen yet.
  EXPECT_EQ(record(), (ws::Record{1280, 800, 40, 30, 0, 0, false, true, false, false}));
}

TEST_F(WindowStateTest, ASavedRecordIsAppliedInItsOrder) {
  save({{"main", sample()}});
  start();
  window();
  // Decorations, place and size come before fullscreen, and the window is shown only once it has
  // its final form. Focus is last. There is no maximize call because the sample isn't maximized.
  EXPECT_THAT(calls_after_create(), ElementsAre("decorations main off", "position main 200,100", "size main 1000x700",
                                                "fullscreen main on", "show main", "focus main"));
  auto status = runtime().window("main")->status;
  EXPECT_EQ(status.outer_position, (uvanto::PhysicalPosition{200, 100}));
  EXPECT_EQ(status.inner_size, (uvanto::PhysicalSize{1000, 700}));
  EXPECT_TRUE(status.fullscreen);
}

TEST_F(WindowStateTest, AMaximizedRecordMovesToThePlaceBeforeMaximizingThenMaximizes) {
  // While maximized the window stood at 0, 0; 300, 200 is its place before that. The restore has
  // to go to the second pair, or leaving the maximized state would drop the window at 0, 0.
  ws::Record maximized{1000, 700, 0, 0, 300, 200, true, true, false, false};
  save({{"main", maximized}});
  start();
  window();
  EXPECT_THAT(calls_after_create(), ElementsAre("decorations main off", "position main 300,200", "size main 1000x700",
                                                "maximize main", "fullscreen main off", "show main", "focus main"));
}

TEST_F(WindowStateTest, ThePositionIsAppliedOnlyWhenTheSavedRectangleTouchesAMonitor) {
  // `move` is the one position call expected, or nullopt when the window must stay where it was
  // built.
  struct Case {
    const char* what;
    ws::Record saved;
    std::optional<std::string> move;
  };
  // One monitor, 1920 x 1080 at 0, 0.
  const std::vector<Case> cases{
      {"on the monitor", ws::Record{800, 600, 100, 100, 0, 0, false, true, false, false}, "position main 100,100"},
      {"a monitor that is gone", ws::Record{800, 600, 5000, 3000, 0, 0, false, true, false, false}, std::nullopt},
      {"touching the monitor's right edge from outside", ws::Record{800, 600, 1920, 100, 0, 0, false, true, false, false},
       std::nullopt},
      {"touching its bottom-right corner from outside", ws::Record{800, 600, 1920, 1080, 0, 0, false, true, false, false},
       std::nullopt},
      {"reaching it by the bottom-right corner alone", ws::Record{801, 601, -800, -600, 0, 0, false, true, false, false},
       "position main -800,-600"},
      // The test uses "x" and "y" even when the window goes to "prev_x" and "prev_y".
      {"maximized on a monitor, earlier place off it", ws::Record{800, 600, 0, 0, 5000, 3000, true, true, false, false},
       "position main 5000,3000"},
      {"maximized off every monitor, earlier place on one",
       ws::Record{800, 600, 5000, 3000, 10, 10, true, true, false, false}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case needs a fresh environment. The application goes first, while the environment it
    // was built in still exists, and then the fixture is taken down and set up again by hand.
    app_.reset();
    TearDown();
    SetUp();
    save({{"main", c.saved}});
    start();
    // This has to stand between start() and window(): the runtime comes with the application, and
    // building the window already runs the restore that looks at the monitors.
    runtime().set_monitors({{{0, 0}, {1920, 1080}, 1.0}});
    window();
    auto calls = platform_test::filter(calls_after_create(), "position");
    if (c.move) {
      EXPECT_THAT(calls, ElementsAre(*c.move));
    } else {
      EXPECT_THAT(calls, IsEmpty());
    }
    // Size and state are applied wherever the window stands.
    EXPECT_THAT(platform_test::filter(calls_after_create(), "size"),
                ElementsAre("size main " + std::to_string(c.saved.width) + "x" + std::to_string(c.saved.height)));
    // A record saved as maximized is maximized even when its place was refused.
    EXPECT_EQ(platform_test::filter(calls_after_create(), "maximize").size(), c.saved.maximized ? 1u : 0u);
  }
}

TEST_F(WindowStateTest, ARecordSavedHiddenNeitherShowsNorHides) {
  ws::Record hidden = sample();
  // Only the visible flag differs from sample(), so the missing show and focus calls can be put
  // down to it.
  hidden.visible = false;
  save({{"main", hidden}});
  start();
  window();
  auto calls = calls_after_create();
  EXPECT_THAT(platform_test::filter(calls, "show"), IsEmpty());
  EXPECT_THAT(platform_test::filter(calls, "hide"), IsEmpty());
  EXPECT_THAT(platform_test::filter(calls, "focus"), IsEmpty());
  // The window was built visible and stays so: a record saved as hidden leaves the visibility
  // alone.
  EXPECT_TRUE(runtime().window("main")->status.visible);
}

TEST_F(WindowStateTest, ASavedDefaultRecordCountsAsNothingSaved) {
  // If this record were applied, the window would get a place, a size and states from plain
  // defaults. It has to behave like a missing one, and the window's real state then takes its
  // place.
  save({{"main", ws::Record{}}});
  start();
  window();
  EXPECT_THAT(calls_after_create(), ElementsAre("show main", "focus main"));
  EXPECT_EQ(record(), (ws::Record{1280, 800, 40, 30, 0, 0, false, true, false, false}));
}

TEST_F(WindowStateTest, AFailingCommandEndsTheRestoreWithItsErrorAndKeepsWhatWasApplied) {
  save({{"main", sample()}});
  start();
  window();
  // Set after window(), so the restore during the build succeeded and only the explicit one below
  // meets the refusal.
  runtime().fail_op("main", uvanto::WindowOp::Show, "show refused");
  auto result = uvanto::restore_saved_window_state(app_->handle().find_window("main").value(), ws::kAll);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->message, "show refused");
  // Applied again up to the failing show; no focus after it.
  auto calls = calls_after_create();
  // The refused show is in the list too, because the runtime notes the call. Its being last proves
  // that the restore stopped there.
  EXPECT_EQ(calls.back(), "show main");
  // One position call comes from the restore during the build and one from the explicit restore,
  // which was not undone after the error.
  EXPECT_EQ(platform_test::filter(calls, "position").size(), 2u);
}

TEST_F(WindowStateTest, FlagsChooseWhatIsApplied) {
  save({{"main", sample()}});
  start();
  auto main = window();
  // The restore during the build has already given the window the focus. Clearing the foreground
  // takes it away again, so the second restore starts from an unfocused window.
  runtime().set_foreground("");
  // Marks the end of the first restore's calls; only what comes after it belongs to the call with
  // chosen flags.
  std::size_t before = calls_after_create().size();
  ASSERT_EQ(uvanto::restore_saved_window_state(main, ws::kSize | ws::kVisible), std::nullopt);
  auto calls = calls_after_create();
  // The sample also holds a place, decorations and fullscreen, but none of them is touched without
  // its flag. Focus has no flag here: it comes along with the show.
  EXPECT_THAT(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
              ElementsAre("size main 1000x700", "show main", "focus main"));
}

TEST_F(WindowStateTest, OnlyWindowsThatPassTheFilterAreRestoredAndTracked) {
  save({{"main", sample()}, {"window-0", sample()}});
  start();
  window();
  auto station = window("window-0");
  EXPECT_THAT(calls_after_create("window-0"), IsEmpty()) << "never applied to a station window";
  // These events change the window's own place and size in the runtime, though the tracker ignores
  // them. That is why the exit refresh further down finds 640 x 480 at 7, 7.
  runtime().fire_moved("window-0", {7, 7});
  runtime().fire_resized("window-0", {640, 480});
  EXPECT_EQ(record("window-0"), sample()) << "not tracked";

  // At exit the record is refreshed from the open window with its label, and written back.
  ASSERT_EQ(run_to_exit(), 0);
  // The refresh takes size, place and states from the window, but 150, 90 is still the sample's
  // earlier place: only the tracker sets that pair.
  ws::Record refreshed{640, 480, 7, 7, 150, 90, false, true, false, false};
  EXPECT_EQ(saved().value().at("window-0"), refreshed);
}

TEST_F(WindowStateTest, RecordsOfWindowsNotOpenAreWrittenBackAsTheyAre) {
  ws::Record other{1, 2, 3, 4, 5, 6, true, false, true, true};
  save({{"settings", other}});
  start();
  window();
  ASSERT_EQ(run_to_exit(), 0);
  EXPECT_EQ(saved().value().at("settings"), other);
  // The two records are the untouched one and the new one for "main".
  EXPECT_EQ(saved().value().size(), 2u);
}

TEST_F(WindowStateTest, TheTrackerRecordsMovesAndResizesOfANormalWindowOnly) {
  start();
  window();
  runtime().fire_moved("main", {100, 50});
  // Each move pushes the current place into the earlier one. From 40, 30 the first move gives 100,
  // 50 with 40, 30 behind it, and this one gives 120, 60 with 100, 50 behind it.
  runtime().fire_moved("main", {120, 60});
  runtime().fire_resized("main", {1000, 700});
  EXPECT_EQ(record(), (ws::Record{1000, 700, 120, 60, 100, 50, false, true, false, false}));

  // Minimized: neither moves nor resizes count.
  auto main = app_->handle().find_window("main").value();
  ASSERT_EQ(main.minimize(), std::nullopt);
  // Were this move taken, it would overwrite the window's place and push the useful 100, 50 out of
  // the earlier pair.
  runtime().fire_moved("main", {-32000, -32000});
  runtime().fire_resized("main", {160, 28});
  EXPECT_EQ(record(), (ws::Record{1000, 700, 120, 60, 100, 50, false, true, false, false}));

  // Maximized: the move counts (it is where the window is), the size does not.
  ASSERT_EQ(main.unminimize(), std::nullopt);
  ASSERT_EQ(main.maximize(), std::nullopt);
  runtime().fire_moved("main", {0, 0});
  runtime().fire_resized("main", {1920, 1080});
  // The move to 0, 0 put 120, 60 into the earlier place, which is where a later restore sends a
  // maximized window. The maximized flag is still false, because the tracker handles places and
  // sizes; the states are read at a refresh.
  EXPECT_EQ(record(), (ws::Record{1000, 700, 0, 0, 120, 60, false, true, false, false}));
}

TEST_F(WindowStateTest, MovesAndResizesDuringARestoreAreNotRecorded) {
  save({{"main", sample()}});
  start();
  auto main = window();
  // The window system reports a move and a resize while the restore is still at work: here, when the
  // restore's focus reaches the window.
  main.watch_events([this](const uvanto::WindowEvent& event) {
    // The watcher is added after the build, so it doesn't see the first restore. Other kinds of
    // event are let through to keep the moves and resizes it fires from setting it off again.
    if (event.kind() != uvanto::WindowEventKind::Focused) return;
    runtime().fire_moved("main", {5, 5});
    runtime().fire_resized("main", {500, 500});
  });
  // Without the focus taken away first, the restore would have no change of focus to report, and
  // the watcher would not run.
  runtime().set_foreground("");
  ASSERT_EQ(uvanto::restore_saved_window_state(main, ws::kAll), std::nullopt);
  // Neither 5, 5 nor 500 x 500 may be in the record. Otherwise a restore could overwrite the very
  // values it is applying.
  EXPECT_EQ(record(), sample());

  // After it, the same events count.
  runtime().fire_moved("main", {6, 6});
  // Shows that ignoring events ends with the restore, so the check above can't pass merely because
  // tracking had stopped altogether.
  EXPECT_EQ(record().x, 6);
}

TEST_F(WindowStateTest, ACloseRequestRefreshesTheRecordFromTheWindow) {
  start();
  auto main = window();
  // The window changed without events reaching the tracker.
  ASSERT_EQ(main.set_size({900, 650}), std::nullopt);
  // The window is changed directly, so the record still holds 1280 x 800 at 40, 30 until the close
  // request.
  ASSERT_EQ(main.set_position({70, 80}), std::nullopt);
  ASSERT_EQ(main.hide(), std::nullopt);
  // Refusing the close keeps the window open. The refresh happens on the request itself, so it
  // must take place even if the close is then cancelled.
  main.watch_events([](const uvanto::WindowEvent& event) { event.cancel_close(); });
  runtime().fire_close_request("main");
  // The earlier place stays 0, 0: a refresh replaces x and y directly and doesn't push the old
  // pair back, as a tracked move would.
  EXPECT_EQ(record(), (ws::Record{900, 650, 70, 80, 0, 0, false, false, false, false}));
}

TEST_F(WindowStateTest, TheRefreshKeepsSizeAndPlaceOfAMaximizedOrMinimizedWindowAndOfAnEmptyOne) {
  start();
  auto main = window();
  main.watch_events([](const uvanto::WindowEvent& event) { event.cancel_close(); });
  ASSERT_EQ(main.maximize(), std::nullopt);
  // Gives the window the size and place of a full screen, so a refresh that copied them would
  // replace the 1280 x 800 at 40, 30 to return to.
  ASSERT_EQ(main.set_size({1920, 1080}), std::nullopt);
  ASSERT_EQ(main.set_position({0, 0}), std::nullopt);
  runtime().fire_close_request("main");
  // Just the maximized flag changes.
  EXPECT_EQ(record(), (ws::Record{1280, 800, 40, 30, 0, 0, true, true, false, false}));

  // The window itself is still 1920 x 1080 at 0, 0 after this, so the unchanged record shows that
  // a minimized window's size and place are not taken either.
  ASSERT_EQ(main.unmaximize(), std::nullopt);
  ASSERT_EQ(main.minimize(), std::nullopt);
  runtime().fire_close_request("main");
  EXPECT_EQ(record(), (ws::Record{1280, 800, 40, 30, 0, 0, false, true, false, false}));

  // A size of 0 is not kept; the position still is.
  ASSERT_EQ(main.unminimize(), std::nullopt);
  // One side of 0 is enough to refuse the whole size: the height of 700 is not taken on its own.
  ASSERT_EQ(main.set_size({0, 700}), std::nullopt);
  ASSERT_EQ(main.set_position({10, 20}), std::nullopt);
  runtime().fire_close_request("main");
  EXPECT_EQ(record(), (ws::Record{1280, 800, 10, 20, 0, 0, false, true, false, false}));
}

TEST_F(WindowStateTest, TheExitWriteRefreshesOpenWindowsAndRecordsAHiddenOneAsNotVisible) {
  // This text does two jobs: it reads as no table, and as long as it is in the file nothing has
  // been written.
  save("not a window-state file");
  start();
  auto main = window();
  // Starts as true so that the check fails if the second script never runs.
  bool existed_while_running = true;
  runtime().script([&] {
    runtime().fire_moved("main", {300, 200});
    runtime().fire_resized("main", {1100, 720});
    (void)main.hide();
  });
  // A separate step after the moves and the hide, so a write set off by one of them would already
  // show in the file.
  runtime().script([&] { existed_while_running = platform_test::read_file(state_file()) != "not a window-state file"; });
  ASSERT_EQ(run_to_exit(), 0);
  EXPECT_FALSE(existed_while_running) << "the file was written while the program ran";
  // The whole text is compared. The earlier place 40, 30 is where the window was built, pushed
  // back by the one move, and the window counts as not visible because the script hid it.
  EXPECT_EQ(platform_test::read_file(state_file()), ws::serialize_table({{"main", ws::Record{1100, 720, 300, 200, 40, 30,
                                                                                            false, false, false, false}}}));
  // The exit clean-up hid the window after the write; the record says what it was at the exit event.
  EXPECT_EQ(entries(state_file().parent_path()), 1);
}

TEST_F(WindowStateTest, AnEmptyTableIsWrittenAsAnEmptyObject) {
  save("[]");
  // The filter turns away every label, so the window adds no record and the table is still empty
  // at exit.
  start(ws::Settings{ws::kAll, [](std::string_view) { return false; }, {}, {}, {}, {}});
  window();
  ASSERT_EQ(run_to_exit(), 0);
  // The old "[]" has been replaced, so the write takes place even when there is nothing to record.
  EXPECT_EQ(platform_test::read_file(state_file()), "{}");
}

TEST_F(WindowStateTest, AMissingFolderIsCreatedWithItsParents) {
  start();
  window();
  // Makes sure the test starts without the configuration home, so that the exit write must create
  // both that folder and the one below it.
  ASSERT_FALSE(fs::exists(config_home_));
  ASSERT_EQ(run_to_exit(), 0);
  EXPECT_TRUE(saved().has_value());
}

TEST_F(WindowStateTest, AFolderWhereTheFileShouldBeGivesAnEmptyTableAndIsLeftAlone) {
  // Something inside the folder makes it visible if the service were to remove or replace it.
  fs::create_directories(state_file() / "kept");
  start();
  window();
  EXPECT_THAT(calls_after_create(), ElementsAre("show main", "focus main"));
  // The write can't succeed here, yet the exit code stays 0: a state file that can't be saved
  // doesn't turn the exit into a failure.
  ASSERT_EQ(run_to_exit(), 0);
  EXPECT_TRUE(fs::is_directory(state_file() / "kept"));
  EXPECT_EQ(entries(state_file().parent_path()), 1);
}

TEST_F(WindowStateTest, WithoutAConfigurationFolderNothingIsReadOrWritten) {
  const char* home = std::getenv("HOME");
  // Copied into a string, because a later setenv may invalidate the pointer that getenv returned.
  std::string saved_home = home != nullptr ? home : "";
  save({{"main", sample()}});
  unsetenv("XDG_CONFIG_HOME");
  // With XDG_CONFIG_HOME gone, HOME is the fallback, and a relative path is not accepted as one.
  // The folder is then unknown, although a good file lies at the usual place.
  setenv("HOME", "relative/home", 1);
  start();
  window();
  EXPECT_THAT(calls_after_create(), ElementsAre("show main", "focus main"));
  int code = run_to_exit();
  // Put back before the first assertion after the run, which would leave the function early and
  // pass the altered HOME on to later tests.
  if (home != nullptr) setenv("HOME", saved_home.c_str(), 1);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(saved().value(), (ws::Table{{"main", sample()}}));
  // A relative HOME taken at its word would have created this folder in the working directory.
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(WindowStateTest, AFatalStopWritesNothing) {
  save({{"main", sample()}});
  start();
  window();
  runtime().script([&] {
    // Changes the record before the failure, so a write on the way out would put 900, 900 into the
    // file.
    runtime().fire_moved("main", {900, 900});
    (void)runtime().post([] { throw std::runtime_error("a handler failed"); });
  });
  // The run happens in a child process that ends with code 101, while the test itself goes on and
  // can look at the file. The exit(0) in the block makes an ordinary return from the loop count as
  // a failure.
  EXPECT_EXIT(
      {
        (void)run_to_exit();
        std::exit(0);
      },
      testing::ExitedWithCode(101), "a handler failed");
  EXPECT_EQ(saved().value(), (ws::Table{{"main", sample()}}));
}

TEST_F(WindowStateTest, ARestoreFromAnotherThreadRunsOnTheLoop) {
  save({{"main", sample()}});
  start();
  auto main = window();
  runtime().set_foreground("");
  runtime().wait_for_posts();
  // Starts out holding an error, so a restore that never delivered a result can't pass for a
  // success.
  std::optional<uvanto::Error> result{uvanto::Error{"not run"}};
  std::thread other([&] {
    // The loop runs in the main thread meanwhile. The result is stored before the exit is asked
    // for, so the loop can't end before the restore has answered.
    result = uvanto::restore_saved_window_state(main, ws::kPosition);
    main.app().exit_app(0);
  });
  EXPECT_EQ(app_->run_return(), 0);
  // The join has to come before `result` is read, since the other thread writes it.
  other.join();
  EXPECT_EQ(result, std::nullopt);
  // One call is from the build and one from the other thread's request, which asked for the
  // position alone.
  EXPECT_EQ(platform_test::filter(calls_after_create(), "position").size(), 2u);
}

TEST_F(WindowStateTest, WithoutTheServiceARestoreIsAnError) {
  // Built without a builder that registers the service, so there is no store for the restore to
  // find.
  app_.emplace(build());
  auto result = uvanto::restore_saved_window_state(window(), ws::kAll);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->message, "the window-state service is not registered");
}

TEST_F(WindowStateTest, LabelMappingDenyListAndSkippedInitialState) {
  ws::Settings settings;
  // Records are stored under the mapped key, "key-main" for "main". The deny list and the skip
  // list below name the window's own label, not its key.
  settings.map_label = [](std::string_view label) { return "key-" + std::string(label); };
  settings.denylist = {"denied"};
  // A skipped window isn't restored when it is built but is still followed, whereas a denied one
  // is left out of both.
  settings.skip_initial_state = {"later"};
  save({{"key-main", sample()}, {"key-later", sample()}, {"key-denied", sample()}});
  start(settings);
  window("main");
  window("later");
  window("denied");
  EXPECT_EQ(platform_test::filter(calls_after_create("main"), "position main").size(), 1u) << "found by its key";
  EXPECT_THAT(platform_test::filter(calls_after_create("later"), "position later"), IsEmpty()) << "not applied";
  EXPECT_THAT(calls_after_create("denied"), IsEmpty());
  runtime().fire_moved("later", {1, 2});
  runtime().fire_moved("denied", {1, 2});
  EXPECT_EQ(record("key-later").x, 1) << "still tracked";
  EXPECT_EQ(record("key-denied"), sample()) << "never tracked";
  // The window's own label must not get a second record beside the one under its key.
  EXPECT_FALSE(has_record("main"));
}

// A Wayland compositor keeps windows' places to itself: the window reads as standing at 0, 0 and
// cannot be moved. Size and state still come and go; the position saved in an X11 session stays in
// the file for the next one.
TEST_F(WindowStateTest, WithoutKnownPositionsSizeAndStateAreKeptAndTheSavedPlaceSurvives) {
  // `applied` is the full list of calls after the build, and `written` the record expected in the
  // file. In each case the saved x, y and earlier place must come through unchanged.
  struct Case {
    const char* what;
    ws::Record saved;
    std::vector<std::string> applied;
    // What the run does before it ends, on the loop.
    std::function<void(uvanto::Window&)> during;
    ws::Record written;
  };
  const std::vector<Case> cases{
      {"a normal window, resized by the user",
       sample(),
       {"decorations main off", "size main 1000x700", "fullscreen main on", "show main", "focus main"},
       [this](uvanto::Window& main) {
         (void)main.set_fullscreen(false);
         // What GTK reports under Wayland for every configure: the place 0, 0.
         runtime().fire_moved("main", {0, 0});
         // The move to 0, 0 before it must be ignored while this resize is taken: the record ends
         // at 1100 x 720 but still at 200, 100.
         runtime().fire_resized("main", {1100, 720});
         (void)main.set_size({1100, 720});
       },
       ws::Record{1100, 720, 200, 100, 150, 90, false, true, false, false}},
      {"a maximized window stays maximized, its place before maximizing kept",
       ws::Record{1000, 700, 0, 0, 300, 200, true, true, false, false},
       {"decorations main off", "size main 1000x700", "maximize main", "fullscreen main off", "show main", "focus main"},
       [this](uvanto::Window&) { runtime().fire_moved("main", {0, 0}); },
       ws::Record{1000, 700, 0, 0, 300, 200, true, true, false, false}},
      {"a window hidden to the tray, its close request refreshing the record",
       ws::Record{900, 600, -1500, 40, 10, 10, false, true, false, false},
       {"decorations main off", "size main 900x600", "fullscreen main off", "show main", "focus main"},
       [this](uvanto::Window& main) {
         // The close is refused because the window is to live on hidden. The later hide is then
         // picked up by the refresh at exit, which is why the written record is not visible.
         main.watch_events([](const uvanto::WindowEvent& event) { event.cancel_close(); });
         runtime().fire_close_request("main");
         (void)main.hide();
       },
       ws::Record{900, 600, -1500, 40, 10, 10, false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app_.reset();
    TearDown();
    SetUp();
    save({{"main", c.saved}});
    start();
    // Set before the window is built, so that the restore already knows it can't place the window.
    // None of the expected lists holds a position call.
    runtime().set_positions_known(false);
    auto main = window();
    EXPECT_THAT(calls_after_create(), testing::ElementsAreArray(c.applied));
    // Captures the case and the window by reference, which holds because the script runs inside
    // run_to_exit() in the same pass of the loop.
    runtime().script([&] { c.during(main); });
    ASSERT_EQ(run_to_exit(), 0);
    EXPECT_EQ(saved().value(), (ws::Table{{"main", c.written}}));
  }
}

TEST_F(WindowStateTest, WithoutKnownPositionsAFirstRecordHoldsNoPlace) {
  start();
  // Together with the missing file this leaves no source for a place: none saved and none to be
  // read from the window.
  runtime().set_positions_known(false);
  auto main = window();
  EXPECT_THAT(calls_after_create(), ElementsAre("show main", "focus main"));
  // A move that a backend reports all the same says nothing either.
  runtime().script([&] {
    runtime().fire_moved("main", {25, 35});
    // Two moves are needed: if they counted, the first would end up in the earlier place and the
    // second in the current one, so both pairs of zeros are put to the test.
    runtime().fire_moved("main", {60, 70});
  });
  ASSERT_EQ(run_to_exit(), 0);
  // The place stays the default record's 0, 0: no place was ever known, and none is made up.
  EXPECT_EQ(saved().value(), (ws::Table{{"main", ws::Record{1280, 800, 0, 0, 0, 0, false, true, false, false}}}));
}

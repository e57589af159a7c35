// What a later launch tells the running instance: the names, the launch text and its reading, the
// Windows form (names as UTF-16, window styles, WM_COPYDATA) and the framing on the Linux socket.
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/instance_message.hpp"
#include "os/linux/single_instance.hpp"
#include "os/windows/single_instance_form.hpp"

using uvanto::os::Launch;
using uvanto::os::FrameState;
using testing::ElementsAre;

namespace {

using namespace std::string_view_literals;

TEST(InstanceNamesTest, TheIdentifierWithASuffixAndNothingElse) {
  auto names = uvanto::os::instance_names("pt.tavolix.desktop");
  EXPECT_EQ(names.mutex, "pt.tavolix.desktop-sim");
  EXPECT_EQ(names.window_class, "pt.tavolix.desktop-sic");
  EXPECT_EQ(names.window_name, "pt.tavolix.desktop-siw");

  auto wide = uvanto::os::windows::wide_instance_names("pt.tavolix.desktop");
  EXPECT_EQ(wide.mutex, std::u16string(u"pt.tavolix.desktop-sim\0", 23));
  EXPECT_EQ(wide.window_class, std::u16string(u"pt.tavolix.desktop-sic\0", 23));
  EXPECT_EQ(wide.window_name, std::u16string(u"pt.tavolix.desktop-siw\0", 23));
}

TEST(InstanceNamesTest, WideTextIsUtf16WithSurrogatesAndReplacements) {
  using uvanto::os::windows::to_wide;
  struct Case {
    std::string_view utf8;
    std::u16string utf16;  // without the terminator
  };
  const std::vector<Case> cases = {
      {"", u""},
      {"caf\xC3\xA9", u"caf\u00e9"},
      {"\xF0\x9F\x8D\xB2", u"\xD83C\xDF72"},  // U+1F372: a surrogate pair
      {"a\xFF" "b", u"a\uFFFD" "b"},
      {"\xE2\x82", u"\uFFFD"},  // cut short: one replacement for the whole part
  };
  for (const auto& c : cases) {
    std::u16string expected = c.utf16;
    expected.push_back(u'\0');
    EXPECT_EQ(to_wide(c.utf8), expected) << c.utf8;
  }
}

TEST(LaunchTextTest, DirectoryThenArgumentsJoinedWithBarsThenOneNul) {
  struct Case {
    std::string directory;
    std::vector<std::string> args;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {"/home/ana", {"/usr/bin/tavolix-desktop"}, "/home/ana|/usr/bin/tavolix-desktop\0"sv},
      {"C:\\Users\\ana", {"C:\\Tavolix\\tavolix.exe", "--a", "b c"}, "C:\\Users\\ana|C:\\Tavolix\\tavolix.exe|--a|b c\0"sv},
      // An unreadable directory goes as empty text; empty and barred arguments go as they are.
      {"", {"prog", "", "x|y"}, "|prog||x|y\0"sv},
      {"/d", {}, "/d|\0"sv},
  };
  for (const auto& c : cases) EXPECT_EQ(uvanto::os::launch_text(c.directory, c.args), c.text) << c.text;
}

TEST(LaunchTextTest, TheRunningInstanceReadsUpToTheNulReplacesBadUtf8AndSplitsAtEveryBar) {
  struct Case {
    std::string_view bytes;
    Launch launch;
  };
  const std::string kFffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"/home/ana|/usr/bin/tavolix-desktop\0"sv, {"/home/ana", {"/usr/bin/tavolix-desktop"}}},
      // Two arguments: four pieces.
      {"/w|prog|first|second\0"sv, {"/w", {"prog", "first", "second"}}},
      // An argument holding a bar arrives split; an empty one as empty text.
      {"/w|prog|x|y||z\0"sv, {"/w", {"prog", "x", "y", "", "z"}}},
      {"/w|prog|\0"sv, {"/w", {"prog", ""}}},
      // Without a bar: the whole text is the directory and there are no arguments.
      {"just-a-directory\0"sv, {"just-a-directory", {}}},
      {"\0"sv, {"", {}}},
      {""sv, {"", {}}},
      {"|prog\0"sv, {"", {"prog"}}},
      // The text ends at the first NUL, whatever follows; without one it takes everything.
      {"/w|prog\0|ignored\0"sv, {"/w", {"prog"}}},
      {"/w|prog"sv, {"/w", {"prog"}}},
      // Each ill-formed part becomes one U+FFFD; the call still happens.
      {"/d\xFF|p\xC3\0"sv, {"/d" + kFffd, {"p" + kFffd}}},
      {"\xE2\x82|x\0"sv, {kFffd, {"x"}}},
      {"\xF0\x80\x80|x\0"sv, {kFffd + kFffd + kFffd, {"x"}}},
      {"/caf\xC3\xA9|\xF0\x9F\x8D\xB2\0"sv, {"/caf\xC3\xA9", {"\xF0\x9F\x8D\xB2"}}},
  };
  for (const auto& c : cases) {
    Launch got = uvanto::os::read_launch(c.bytes);
    EXPECT_EQ(got.directory, c.launch.directory) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(got.args, c.launch.args) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(WindowsFormTest, TheSignalWindowStyles) {
  EXPECT_EQ(uvanto::os::windows::signal_window_ex_style(), 0x080800A0u);
  EXPECT_EQ(uvanto::os::windows::signal_window_style(), 0x90000000u);
}

TEST(WindowsFormTest, TheCopyDataMessageCarriesTheMarkTheLengthWithTheNulAndTheText) {
  auto message = uvanto::os::windows::launch_message("C:\\w", {"C:\\t.exe", "--x"});
  EXPECT_EQ(message.dw_data, 1542u);
  EXPECT_EQ(message.data, "C:\\w|C:\\t.exe|--x\0"sv);
  EXPECT_EQ(message.cb_data, 18u);
}

TEST(WindowsFormTest, OnlyTheMarkOfALaunchCallsTheHandler) {
  using uvanto::os::windows::received_launch;
  auto launch = received_launch(1542, "C:\\w|C:\\t.exe\0garbage after the NUL"sv);
  ASSERT_TRUE(launch.has_value());
  EXPECT_EQ(launch->directory, "C:\\w");
  EXPECT_THAT(launch->args, ElementsAre("C:\\t.exe"));
  for (std::uint64_t other : {0ull, 1ull, 1541ull, 1543ull, 0x606ull << 32}) {
    EXPECT_FALSE(received_launch(other, "C:\\w|C:\\t.exe\0"sv).has_value()) << other;
  }
}

TEST(SocketFrameTest, MarkAndLengthLittleEndianThenTheText) {
  EXPECT_EQ(uvanto::os::encode_frame(1542, "/w|p\0"sv), "\x06\x06\0\0\0\0\0\0\x05\0\0\0/w|p\0"sv);
  EXPECT_EQ(uvanto::os::encode_frame(0x0102030405060708ull, ""), "\x08\x07\x06\x05\x04\x03\x02\x01\0\0\0\0"sv);
  EXPECT_EQ(uvanto::os::encode_answer(1), "\x01\0\0\0\0\0\0\0"sv);
  EXPECT_EQ(uvanto::os::encode_answer(-2), "\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv);
}

TEST(SocketFrameTest, ReadingAFrameAsItsBytesArrive) {
  const std::string frame = uvanto::os::encode_frame(1542, "/w|p\0"sv);
  struct Case {
    std::string bytes;
    std::size_t max_text;
    FrameState::Kind kind;
    std::size_t wanted;
  };
  const std::vector<Case> cases = {
      {"", 100, FrameState::Kind::Incomplete, 12},
      {frame.substr(0, 11), 100, FrameState::Kind::Incomplete, 12},
      {frame.substr(0, 12), 100, FrameState::Kind::Incomplete, 17},
      {frame.substr(0, 16), 100, FrameState::Kind::Incomplete, 17},
      {frame, 100, FrameState::Kind::Complete, 17},
      {frame + "more", 100, FrameState::Kind::Complete, 17},
      {frame, 5, FrameState::Kind::Complete, 17},
      {frame, 4, FrameState::Kind::TooLarge, 12},
      // A length far beyond anything a launch sends is refused from the header alone.
      {std::string("\x06\x06\0\0\0\0\0\0\xFF\xFF\xFF\xFF", 12), 1 << 20, FrameState::Kind::TooLarge, 12},
  };
  for (const auto& c : cases) {
    FrameState state = uvanto::os::read_frame(c.bytes, c.max_text);
    EXPECT_EQ(state.kind, c.kind) << c.bytes.size() << " bytes, max " << c.max_text;
    EXPECT_EQ(state.wanted, c.wanted) << c.bytes.size() << " bytes, max " << c.max_text;
    if (state.kind == FrameState::Kind::Complete) {
      EXPECT_EQ(state.mark, 1542u);
      EXPECT_EQ(state.text, "/w|p\0"sv);
    }
  }
}

}  // namespace

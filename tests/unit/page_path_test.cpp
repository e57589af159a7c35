// The page service "path": the text operations in their POSIX form, the base folders of
// resolve_directory, and the refusals of paths no system takes (NUL, too long, no file name).
#include "services/page_path.hpp"

#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform_test_support.hpp"

using platform_test::PageWindowsTest;

namespace {

using Json = nlohmann::json;

// One call of the service and what must come back. `ok` tells how `answer` is to be read: with
// true it is the result, with false the exact error text, so a changed wording fails the test too.
struct Case {
  std::string operation;
  Json args;
  bool ok;
  Json answer;  // the answer, or the error text
};

class PagePathTest : public PageWindowsTest {
 protected:
  // Opens the window "main" and runs the whole table inside one `run`, so each call goes to the
  // same app. The ASSERT returns from the lambda only: when a call brings no answer, the cases
  // after it are not tried. A mismatch in an EXPECT lets the loop go on.
  void expect_cases(const std::vector<Case>& cases) {
    start_with_windows({"main"});
    run([&](uvanto::AppHandle& app) {
      for (const auto& c : cases) {
        // The cases of a table all fail on the same source lines; the trace adds the operation and
        // its arguments to the message so that the failing one can be told.
        SCOPED_TRACE(c.operation + " " + c.args.dump());
        auto answer = platform_test::call_service(app, "path", c.operation, "main", c.args);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->ok, c.ok);
        // Results and error texts are both held as JSON, so one comparison serves both. `std::get`
        // throws when the answer holds another kind of value.
        EXPECT_EQ(std::get<Json>(answer->value), c.answer);
      }
    });
  }
};

// 65536 bytes; with "/x/" in front it gives the 65539 that the refusal reports.
const std::string kLongName(64 * 1024, 'a');
// The NUL is appended as a single character because a plain literal would end at it when turned
// into a string. The result is 12 bytes long, with the NUL at index 6.
const std::string kWithNul = std::string("/tmp/a") + '\0' + "b.png";

}  // namespace

// A ".." takes away the name before it, but stays when a relative path has none left:
// "../a/../../b" first loses "a" and ends as "../../b". At the root it is dropped. `join` skips
// empty parts and starts anew at an absolute one, so "a", "/abs", "b" gives "/abs/b". A leading
// dot starts no extension, which is why ".bashrc" has none and ".png" keeps its name even with
// `ext` ".png".
TEST_F(PagePathTest, TextOperationsAnswerInThePosixForm) {
  expect_cases({
      {"normalize", {{"path", "/a//b/./c/../d/"}}, true, "/a/b/d"},
      {"normalize", {{"path", "../a/../../b"}}, true, "../../b"},
      {"normalize", {{"path", "/../.."}}, true, "/"},
      {"normalize", {{"path", "a/.."}}, true, "."},
      {"join", {{"paths", {"/srv", "menus", "../icons", "tray.png"}}}, true, "/srv/icons/tray.png"},
      {"join", {{"paths", {"a", "/abs", "b"}}}, true, "/abs/b"},
      {"join", {{"paths", {"", "a", ""}}}, true, "a"},
      {"join", {{"paths", Json::array()}}, true, "."},
      {"dirname", {{"path", "/a/b/c.png"}}, true, "/a/b"},
      {"dirname", {{"path", "/a"}}, true, "/"},
      {"dirname", {{"path", "a"}}, true, "."},
      {"dirname", {{"path", "a/b/"}}, true, "a"},
      {"basename", {{"path", "/a/b/tray.png"}}, true, "tray.png"},
      {"basename", {{"path", "/a/b/tray.png"}, {"ext", ".png"}}, true, "tray"},
      {"basename", {{"path", "/a/.png"}, {"ext", ".png"}}, true, ".png"},
      {"basename", {{"path", "/a/b/"}}, true, "b"},
      {"extname", {{"path", "/a/b/tray.png"}}, true, "png"},
      {"extname", {{"path", "/a/b/archive.tar.gz"}}, true, "gz"},
      {"extname", {{"path", "/home/x/.bashrc"}}, true, ""},
      {"extname", {{"path", "README"}}, true, ""},
      {"is_absolute", {{"path", "/a"}}, true, true},
      {"is_absolute", {{"path", "a/b"}}, true, false},
  });
}

// Some paths break two rules at once, which pins the order of the checks: "/x/" plus the long name
// exceeds both limits, and the length of the whole path is what gets reported. The limit of 255
// for a single name shows only with a path that is short enough itself.
TEST_F(PagePathTest, PathsWithoutANameNulOrOverlongNamesAreRefusedWithTheirReason) {
  const std::string long_path = "/" + std::string(5000, 'b');
  // Joined with slashes, n parts of three letters take 4n - 1 bytes. 1024 parts make 4095 and
  // still fit; the next one makes 4099, the number in the expected text. So the length is checked
  // while joining, not on the full 7999 bytes.
  std::vector<std::string> many(2000, "abc");
  expect_cases({
      {"basename", {{"path", ".."}}, false, "path has no file name: .."},
      {"basename", {{"path", "/a/b/.."}}, false, "path has no file name: /a/b/.."},
      {"basename", {{"path", "/"}}, false, "path has no file name: /"},
      {"extname", {{"path", "/a/."}}, false, "path has no file name: /a/."},
      {"normalize", {{"path", ""}}, false, "path is empty"},
      {"basename", {{"path", kWithNul}}, false, "path contains a NUL character"},
      {"is_absolute", {{"path", kWithNul}}, false, "path contains a NUL character"},
      {"join", {{"paths", {"/a", kWithNul}}}, false, "path contains a NUL character"},
      {"dirname", {{"path", "/x/" + kLongName}}, false, "path is 65539 bytes long; at most 4096 are allowed"},
      {"normalize", {{"path", "/" + std::string(256, 'n')}}, false, "a name in the path is 256 bytes long; at most 255 are allowed"},
      {"extname", {{"path", long_path}}, false, "path is 5001 bytes long; at most 4096 are allowed"},
      {"join", {{"paths", many}}, false, "path is 4099 bytes long; at most 4096 are allowed"},
  });
}

// The shape is checked before the meaning: -1 is refused as a number of the wrong kind, while 0
// and 24, which do fit the type, get "unknown base directory" in the folder test. An empty object
// lacks the member, whereas an array is refused as a whole.
TEST_F(PagePathTest, ArgumentsOfTheWrongShapeNameTheOperationAndTheMember) {
  expect_cases({
      {"basename", {{"path", 7}}, false, "invalid argument `path` of `basename`: expected a string"},
      {"basename", {{"path", "a"}, {"ext", 3}}, false, "invalid argument `ext` of `basename`: expected a string or null"},
      {"join", {{"paths", "a/b"}}, false, "invalid argument `paths` of `join`: expected a list of strings"},
      {"join", {{"paths", {"a", 1}}}, false, "invalid argument `paths` of `join`: expected a list of strings"},
      {"dirname", Json::object(), false, "invalid argument `path` of `dirname`: expected a string"},
      {"dirname", Json::array(), false, "invalid arguments of `dirname`: expected a JSON object"},
      {"resolve_directory", {{"directory", -1}}, false,
       "invalid argument `directory` of `resolve_directory`: expected an unsigned 32-bit number"},
  });
}

TEST_F(PagePathTest, ResolveStartsFromTheWorkingFolder) {
  const std::string here = std::filesystem::current_path().string();
  expect_cases({
      {"resolve", {{"paths", {"a", "../b"}}}, true, here + "/b"},
      {"resolve", {{"paths", {"/etc", "x"}}}, true, "/etc/x"},
  });
}

TEST_F(PagePathTest, BaseDirectoriesFollowTheUsersFoldersAndStayInside) {
  const std::string data = data_home_.string();
  const std::string config = config_home_.string();
  // The environment and the user-dirs file must be in place before `expect_cases`, because the app
  // starts and the folders are asked for inside it.
  setenv("XDG_CACHE_HOME", (data_home_ / "cache").c_str(), 1);
  setenv("HOME", (data_home_ / "home").c_str(), 1);
  // Not absolute: the system's /tmp. Put back afterwards, for the tests that run after this one in
  // the same process.
  const char* old_tmpdir = std::getenv("TMPDIR");
  // Copied into a string, since the pointer from `getenv` may no longer be valid once `setenv` has
  // changed the variable. An empty optional means that the variable was not set at all.
  const std::optional<std::string> saved_tmpdir = old_tmpdir ? std::optional<std::string>(old_tmpdir) : std::nullopt;
  // Restores in the destructor, so it also happens when the test is left early. It holds a
  // reference to `saved_tmpdir`, which is declared first and therefore destroyed later.
  struct PutBack {
    const std::optional<std::string>& value;
    ~PutBack() { value ? setenv("TMPDIR", value->c_str(), 1) : unsetenv("TMPDIR"); }
  } put_back{saved_tmpdir};
  setenv("TMPDIR", "relative/tmp", 1);
  // Without this variable, directory 19 has to come from HOME, as ".local/bin" below it.
  unsetenv("XDG_BIN_HOME");
  std::filesystem::create_directories(config_home_);
  // Three forms of entry: below $HOME, absolute, and relative. The relative one counts as not set,
  // so directory 10 gives the same kind of error as 6, which has no entry. The stream is a
  // temporary, so the file is written and closed when the statement ends.
  std::ofstream(config_home_ / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                 << "XDG_DESKTOP_DIR=\"$HOME/Ambiente de trabalho\"\n"
                                                 << "XDG_MUSIC_DIR=\"/srv/musica\"\n"
                                                 << "XDG_VIDEOS_DIR=\"videos\"\n";
  const std::string home = (data_home_ / "home").string();
  const std::string app = data + "/pt.tavolix.desktop";
  // What matters for `path` is where it ends up, not whether it contains "..": "a/../b" stays
  // inside and becomes "b", while "a/../../b" climbs one level above the base folder and is
  // refused.
  expect_cases({
      {"resolve_directory", {{"directory", 14}}, true, app},
      {"resolve_directory", {{"directory", 15}, {"path", "icons/tray.png"}}, true, app + "/icons/tray.png"},
      {"resolve_directory", {{"directory", 13}, {"path", "a/../b"}}, true, config + "/pt.tavolix.desktop/b"},
      {"resolve_directory", {{"directory", 16}}, true, data + "/cache/pt.tavolix.desktop"},
      {"resolve_directory", {{"directory", 17}}, true, app + "/logs"},
      {"resolve_directory", {{"directory", 2}}, true, data + "/cache"},
      {"resolve_directory", {{"directory", 3}}, true, config},
      {"resolve_directory", {{"directory", 4}}, true, data},
      {"resolve_directory", {{"directory", 12}}, true, "/tmp"},
      {"resolve_directory", {{"directory", 19}}, true, home + "/.local/bin"},
      {"resolve_directory", {{"directory", 20}}, true, data + "/fonts"},
      {"resolve_directory", {{"directory", 21}}, true, home},
      {"resolve_directory", {{"directory", 22}}, true, runtime_dir_.string()},
      {"resolve_directory", {{"directory", 18}}, true, home + "/Ambiente de trabalho"},
      {"resolve_directory", {{"directory", 1}}, true, "/srv/musica"},
      {"resolve_directory", {{"directory", 10}}, false, "the Video folder is not set on this system"},
      {"resolve_directory", {{"directory", 6}}, false, "the Document folder is not set on this system"},
      {"resolve_directory", {{"directory", 0}}, false, "unknown base directory 0"},
      {"resolve_directory", {{"directory", 24}}, false, "unknown base directory 24"},
      {"resolve_directory", {{"directory", 14}, {"path", "../outside"}}, false, "path leaves the base folder: ../outside"},
      {"resolve_directory", {{"directory", 14}, {"path", "a/../../b"}}, false, "path leaves the base folder: a/../../b"},
      {"resolve_directory", {{"directory", 14}, {"path", "/etc/passwd"}}, false,
       "path must be relative to the base folder: /etc/passwd"},
      {"resolve_directory", {{"directory", 14}, {"path", kWithNul}}, false, "path contains a NUL character"},
  });
}

TEST_F(PagePathTest, TheResourceFolderIsTheProductsLibFolderBesideTheExecutables) {
  // Two `parent_path` steps drop the file name and its folder: an executable at /x/bin/t would
  // expect /x/lib/Tavolix.
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  expect_cases({{"resolve_directory", {{"directory", 11}}, true, (exe.parent_path().parent_path() / "lib/Tavolix").string()}});
}

// The engine's presence on Linux, the missing-runtime dialog in both forms and the rest of the
// Windows engine form (browser arguments, language, user-data folder).
#include "os/linux/engine_runtime.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "os/missing_runtime.hpp"
#include "os/windows/engine_form.hpp"

namespace {

namespace fs = std::filesystem;
using uvanto::os::engine_runtime_present;

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string and the X's
    // must come last.
    std::string pattern = (fs::temp_directory_path() / "engine-runtime-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  // The error_code form keeps a failed removal from throwing out of the destructor. Links inside
  // the folder are removed themselves, not followed.
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, mode_t mode) {
  // The temporary stream is closed at the end of this statement, so the content is on file before
  // the mode is set. chmod is used because the umask would alter a creation mode, and because an
  // existing file must be able to lose its execute bits.
  std::ofstream(path) << "#!/bin/sh\n";
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

struct PresenceCase {
  const char* name;
  // A std::function so that a case can use either the plain function both or a lambda.
  std::function<void(const fs::path&)> make;  // lays out the helper folder
  bool present;
};

void both(const fs::path& folder) {
  write_file(folder / "WebKitWebProcess", 0755);
  write_file(folder / "WebKitNetworkProcess", 0755);
}

TEST(EngineRuntime, HelpersMustBeExecutableRegularFiles) {
  // Both helpers must be present, and a link counts as what it points to. Each failing case but
  // the empty folder leaves one helper good, so the result shows that a single bad helper is
  // enough for a refusal.
  const PresenceCase cases[] = {
      {"both helpers executable", both, true},
      {"empty folder", [](const fs::path&) {}, false},
      {"web process missing",
       [](const fs::path& f) { write_file(f / "WebKitNetworkProcess", 0755); }, false},
      {"network process missing",
       [](const fs::path& f) { write_file(f / "WebKitWebProcess", 0755); }, false},
      {"web process not executable (an empty file bound over it)",
       [](const fs::path& f) {
         both(f);
         // Rewrites the helper that both has just made, taking its mode from 0755 down to 0644.
         write_file(f / "WebKitWebProcess", 0644);
       },
       false},
      {"web process a folder",
       [](const fs::path& f) {
         write_file(f / "WebKitNetworkProcess", 0755);
         fs::create_directory(f / "WebKitWebProcess");
         // On a folder the execute bits mean permission to enter, so an access check alone would
         // accept it. This case holds only if the file type is checked as well.
         chmod((f / "WebKitWebProcess").c_str(), 0755);
       },
       false},
      {"links to executables",
       [](const fs::path& f) {
         fs::create_directory(f / "real");
         both(f / "real");
         fs::create_symlink(f / "real" / "WebKitWebProcess", f / "WebKitWebProcess");
         fs::create_symlink(f / "real" / "WebKitNetworkProcess", f / "WebKitNetworkProcess");
       },
       true},
      {"dangling link",
       [](const fs::path& f) {
         write_file(f / "WebKitNetworkProcess", 0755);
         fs::create_symlink(f / "gone", f / "WebKitWebProcess");
       },
       false},
  };
  for (const auto& c : cases) {
    // A failed assertion in write_file reports a line inside that helper; the trace adds which
    // case was being laid out.
    SCOPED_TRACE(c.name);
    TempFolder folder;
    c.make(folder.path());
    // Root may read anything, but executes only what has an execute bit: access(X_OK) holds for it too.
    EXPECT_EQ(engine_runtime_present(folder.path()), c.present);
  }
  // A folder that does not exist is an ordinary "no", not an exception.
  EXPECT_FALSE(engine_runtime_present("/nonexistent/engine/helpers"));
}

TEST(EngineRuntime, ThisMachinesEngineIsFound) {
  // The build found the folder; the program's check must agree with it on the machine that built it.
  EXPECT_TRUE(engine_runtime_present(uvanto::os::engine_helper_folder())) << uvanto::os::engine_helper_folder();
}

TEST(MissingRuntimeDialog, LinuxMarkupNamesTheEngineAndLinksItsSite) {
  EXPECT_EQ(uvanto::os::missing_runtime_markup(),
            "Could not find the WebKitGTK runtime.\n\n"
            "Make sure it is installed or download it from "
            "<a href=\"https://webkitgtk.org/\">https://webkitgtk.org/</a>\n\n"
            "You may have it installed on another user account, but it is not available for this one.\n");
  EXPECT_EQ(uvanto::os::kMissingRuntimeError, "Could not find the webview runtime, make sure it is installed");
}

TEST(MissingRuntimeDialog, WindowsTaskDialog) {
  auto form = uvanto::os::windows::missing_runtime_dialog();
  // The value is 1 for hyperlinks plus 8 for cancellation. Without the first, the link in the
  // content would be shown as plain text.
  EXPECT_EQ(form.flags, 9u);  // hyperlinks enabled, cancellation allowed
  EXPECT_EQ(form.common_buttons, 1u);
  EXPECT_EQ(form.window_title, u"Error");
  EXPECT_EQ(form.main_icon, 0xFFFEu);
  const std::u16string url = u"https://developer.microsoft.com/en-us/microsoft-edge/webview2";
  EXPECT_EQ(form.content, u"Could not find the WebView2 Runtime.\n\n"
                          u"Make sure it is installed or download it from <A HREF=\"" +
                              url + u"\">" + url +
                              u"</A>\n\n"
                              u"You may have it installed on another user account, but it is not available for "
                              u"this one.\n");
  // Counted in UTF-16 units: the address has 61 and appears twice, as target and as visible text,
  // which makes 122; the remaining 190 are the message and the link tags.
  EXPECT_EQ(form.content.size(), 312u);
}

TEST(MissingRuntimeDialog, WindowsLinkOpensWithTheDefaultVerb) {
  auto open = uvanto::os::windows::open_dialog_link(u"https://example.com/a?b=1");
  // No verb is different from an empty or "open" verb: it leaves the choice to the shell's default
  // for the address. The address itself, query included, is passed on unchanged.
  EXPECT_FALSE(open.verb.has_value());
  EXPECT_EQ(open.file, u"https://example.com/a?b=1");
  EXPECT_EQ(open.show, 1);  // SW_SHOWNORMAL
}

TEST(WindowsEngineForm, BrowserArguments) {
  // One switch with its features joined by commas and no spaces; a space would end the list and
  // start another argument.
  EXPECT_EQ(uvanto::os::windows::browser_arguments(),
            u"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
}

TEST(WindowsEngineForm, LanguageIsTheLocaleNameUpTo32Characters) {
  struct Case {
    std::u16string name;
    std::optional<std::u16string> language;
  };
  const std::u16string thirty_two(32, u'a');
  // The limit is inclusive: 32 characters pass, 33 give no language rather than a shortened name.
  // The run of 32 letters is no real locale, so only the length is being judged, not whether the
  // name exists.
  const Case cases[] = {
      {u"pt-PT", u"pt-PT"},
      {u"en", u"en"},  // a neutral name
      {u"sr-Latn-RS", u"sr-Latn-RS"},
      {u"", std::nullopt},
      {thirty_two, thirty_two},
      {thirty_two + u"b", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uvanto::os::windows::engine_language(c.name), c.language) << c.name.size();
  }
}

TEST(WindowsEngineForm, UserDataFolder) {
  using uvanto::os::windows::user_data_folder;
  EXPECT_EQ(user_data_folder(u"C:\\Users\\Ana\\AppData\\Local", u"pt.tavolix.desktop"),
            u"C:\\Users\\Ana\\AppData\\Local\\pt.tavolix.desktop");
  // A base that already ends in a backslash, as a drive root does, gets no second one.
  EXPECT_EQ(user_data_folder(u"D:\\", u"pt.tavolix.desktop"), u"D:\\pt.tavolix.desktop");
  EXPECT_EQ(user_data_folder(std::nullopt, u"pt.tavolix.desktop"), std::nullopt);
  // An empty base is treated like a missing one. Joining it anyway would give a path that starts
  // at the root of the current drive.
  EXPECT_EQ(user_data_folder(u"", u"pt.tavolix.desktop"), std::nullopt);
}

}  // namespace

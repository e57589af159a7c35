// The Windows form of the web engine's start, as pure functions: the task dialog shown when no
// WebView2 runtime is installed and the link it opens, the browser arguments, the engine's language
// and the user-data folder every webview of the run shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace uvanto::os::windows {

inline constexpr std::uint32_t kTdfEnableHyperlinks = 0x0001;
inline constexpr std::uint32_t kTdfAllowDialogCancellation = 0x0008;
inline constexpr std::uint32_t kTdcbfOkButton = 0x0001;
// TD_ERROR_ICON is MAKEINTRESOURCEW(-2): the low word of -2.
inline constexpr std::uint16_t kTdErrorIcon = 0xFFFE;
inline constexpr int kSwShowNormal = 1;

// Microsoft's download page of the WebView2 runtime, the dialog's one link.
inline constexpr std::string_view kWebView2DownloadPage = "https://developer.microsoft.com/en-us/microsoft-edge/webview2";

// The TASKDIALOGCONFIG fields that are set; every other field is zero (no owner window, no main
// instruction, no custom buttons). Texts are UTF-16 without a terminator.
struct TaskDialogForm {
  std::uint32_t flags = 0;
  std::uint32_t common_buttons = 0;
  std::u16string window_title;
  std::uint16_t main_icon = 0;
  std::u16string content;
};
TaskDialogForm missing_runtime_dialog();

// What the dialog's hyperlink callback (TDN_HYPERLINK_CLICKED) hands ShellExecuteW for the clicked
// anchor's target: the default verb (none), the target as the file, SW_SHOWNORMAL.
struct ShellOpen {
  std::optional<std::u16string> verb;
  std::u16string file;
  int show = 0;
};
ShellOpen open_dialog_link(std::u16string_view href);

// The additional browser arguments of every engine environment.
std::u16string browser_arguments();

// The environment's language from the locale name of the user's UI language (what LCIDToLocaleName
// wrote, neutral names allowed): the name as it is when it has 1 to 32 characters, else none (the
// engine then follows the system).
std::optional<std::u16string> engine_language(std::u16string_view locale_name);

// The user-data folder: the local application-data folder joined with the identifier; none when the
// local application-data folder is unknown (the engine's default place is used).
std::optional<std::u16string> user_data_folder(const std::optional<std::u16string>& local_app_data,
                                               std::u16string_view identifier);

}  // namespace uvanto::os::windows

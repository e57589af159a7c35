#include "os/windows/engine_form.hpp"

#include "os/missing_runtime.hpp"

namespace uvanto::os::windows {

namespace {

// Every text here is ASCII, so each byte is one UTF-16 unit.
std::u16string ascii_wide(std::string_view text) { return std::u16string(text.begin(), text.end()); }

constexpr std::size_t kMaxLanguage = 32;

}  // namespace

TaskDialogForm missing_runtime_dialog() {
  std::string link = "<A HREF=\"";
  link += kWebView2DownloadPage;
  link += "\">";
  link += kWebView2DownloadPage;
  link += "</A>";
  TaskDialogForm form;
  form.flags = kTdfEnableHyperlinks | kTdfAllowDialogCancellation;
  form.common_buttons = kTdcbfOkButton;
  form.window_title = u"Error";
  form.main_icon = kTdErrorIcon;
  form.content = ascii_wide(missing_runtime_content("WebView2 Runtime", link));
  return form;
}

ShellOpen open_dialog_link(std::u16string_view href) { return ShellOpen{std::nullopt, std::u16string(href), kSwShowNormal}; }

std::u16string browser_arguments() { return u"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"; }

std::optional<std::u16string> engine_language(std::u16string_view locale_name) {
  // The engine takes a name of at most 32 characters; a longer one is not passed on, not cut short
  // into a name that means something else.
  if (locale_name.empty() || locale_name.size() > kMaxLanguage) return std::nullopt;
  return std::u16string(locale_name);
}

std::optional<std::u16string> user_data_folder(const std::optional<std::u16string>& local_app_data,
                                               std::u16string_view identifier) {
  if (!local_app_data || local_app_data->empty()) return std::nullopt;
  std::u16string folder = *local_app_data;
  if (folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
  folder += identifier;
  return folder;
}

}  // namespace uvanto::os::windows

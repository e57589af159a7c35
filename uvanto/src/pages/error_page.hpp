// The page a window shows in place of a top-level document that could not be loaded: what failed,
// in the user's language, the address, and a button that tries the address again; when the network
// is what failed, also a countdown to the next try of its own. The engine keeps
// the failed address in the window's history and shows the page without asking the network, as a
// document of its own (about:blank). The page bridge's scripts are in it as in every document, but
// its policy lets it run only its one script, which calls nothing, and fetch nothing: nothing in it
// can use them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace uvanto::pages {

enum class LoadFailure { HostNotFound, CannotConnect, TimedOut, SecureConnection, Other };

// The failure a user is told about, from the error the engine reports (its domain's name and code);
// none for loads that ended without failing: cancelled or replaced by another navigation, turned
// into a download, refused by a navigation policy.
std::optional<LoadFailure> classify_load_failure(std::string_view domain, int code);

enum class PageLanguage { Portuguese, English };
// Portuguese for any Portuguese tag ("pt", "pt-PT", "pt-BR"), English for everything else and for none.
PageLanguage page_language(const std::optional<std::string>& bcp47);

// The five characters that can end an HTML text or a quoted attribute value (& < > " ') as
// character references, and NUL (which would end the page early) as U+FFFD.
std::string html_escape(std::string_view text);

// Addresses longer than this are shown cut, with an ellipsis; the retry loads the whole address.
inline constexpr std::size_t kShownAddressMax = 300;

// Failures that a network coming back cures: their page tries the address again by itself.
bool retries_by_itself(LoadFailure failure);

// The whole page, UTF-8. With `retry_in` the page counts the seconds down where the user sees them
// and then loads the address again by itself; the button stays.
std::string error_page_html(LoadFailure failure, std::string_view address, PageLanguage language,
                            std::optional<int> retry_in = std::nullopt);

// The page a window shows when its page kept stopping (its engine went, again and again): the screen
// stopped, the time left until the window tries the address again by itself (`next_try_in` seconds,
// counted down where the user sees it), and the button that loads the address again at once.
std::string stopped_page_html(std::string_view address, PageLanguage language, int next_try_in);

}  // namespace uvanto::pages

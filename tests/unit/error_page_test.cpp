// The page shown for a top-level document that failed to load: which failures get it, its language,
// its text and what an address can and cannot do to it.
#include "pages/error_page.hpp"

#include <sodium.h>

#include <array>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace uvanto::pages;

TEST(ErrorPage, WhichFailuresTheUserSees) {
  struct Case {
    const char* domain;
    int code;
    std::optional<LoadFailure> failure;
  };
  const Case cases[] = {
      // Loads that ended without failing: none.
      {"WebKitNetworkError", 302, std::nullopt},  // cancelled, or replaced by another navigation
      {"g-io-error-quark", 19, std::nullopt},     // cancelled
      {"WebKitPolicyError", 102, std::nullopt},   // interrupted by a policy change (a download)
      {"WebKitPolicyError", 100, std::nullopt},   // cannot show the type
      {"WebKitPluginError", 204, std::nullopt},
      {"WebKitDownloadError", 400, std::nullopt},
      // What failed.
      {"g-resolver-error-quark", 0, LoadFailure::HostNotFound},
      {"g-resolver-error-quark", 1, LoadFailure::HostNotFound},
      {"g-io-error-quark", 28, LoadFailure::HostNotFound},
      {"g-io-error-quark", 39, LoadFailure::CannotConnect},  // refused
      {"g-io-error-quark", 37, LoadFailure::CannotConnect},  // host unreachable
      {"g-io-error-quark", 38, LoadFailure::CannotConnect},  // network unreachable
      {"g-io-error-quark", 44, LoadFailure::CannotConnect},  // closed by the peer
      {"g-io-error-quark", 34, LoadFailure::CannotConnect},  // ended before the whole answer
      {"g-io-error-quark", 24, LoadFailure::TimedOut},
      {"g-io-error-quark", 0, LoadFailure::Other},
      // Inside TLS, a connection cut short is the network's; the rest is the secure connection's.
      {"g-tls-error-quark", 1, LoadFailure::CannotConnect},     // a handshake that went wrong midway
      {"g-tls-error-quark", 3, LoadFailure::CannotConnect},     // the peer closed during the handshake
      {"g-tls-error-quark", 6, LoadFailure::CannotConnect},     // closed without ending the TLS session
      {"g-tls-error-quark", 0, LoadFailure::SecureConnection},  // no TLS support
      {"g-tls-error-quark", 2, LoadFailure::SecureConnection},  // bad certificate
      {"g-tls-error-quark", 4, LoadFailure::SecureConnection},  // a protocol error in the handshake
      {"g-tls-error-quark", 5, LoadFailure::SecureConnection},  // a client certificate wanted
      {"g-tls-error-quark", 7, LoadFailure::SecureConnection},  // a downgrade refused
      {"g-tls-error-quark", 99, LoadFailure::SecureConnection},
      {"WebKitNetworkError", 300, LoadFailure::CannotConnect},  // transport
      {"WebKitNetworkError", 399, LoadFailure::Other},
      {"WebKitNetworkError", 301, LoadFailure::Other},  // unknown protocol
      {"soup-something", 7, LoadFailure::Other},
      {"", 0, LoadFailure::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_load_failure(c.domain, c.code), c.failure) << c.domain << ' ' << c.code;
  }
}

TEST(ErrorPage, LanguageFromTheTag) {
  struct Case {
    std::optional<std::string> tag;
    PageLanguage language;
  };
  const Case cases[] = {
      {"pt", PageLanguage::Portuguese},     {"pt-PT", PageLanguage::Portuguese},
      {"pt-BR", PageLanguage::Portuguese},  {"PT-pt", PageLanguage::Portuguese},
      {"en-US", PageLanguage::English},     {"de-DE", PageLanguage::English},
      {"pa-IN", PageLanguage::English},     {"ptx", PageLanguage::English},
      {"p", PageLanguage::English},         {"", PageLanguage::English},
      {std::nullopt, PageLanguage::English},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_language(c.tag), c.language) << c.tag.value_or("(none)");
  }
}

TEST(ErrorPage, HtmlEscape) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"https://app.example/a?b=1", "https://app.example/a?b=1"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&#39;f"},
      {"&amp;", "&amp;amp;"},
      {std::string("a\0b", 3), "a&#xFFFD;b"},
      {"ção", "ção"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_escape(c.text), c.escaped) << c.text;
}

std::string between(const std::string& text, const std::string& open, const std::string& close) {
  auto start = text.find(open);
  if (start == std::string::npos) return {};
  start += open.size();
  auto end = text.find(close, start);
  return end == std::string::npos ? std::string() : text.substr(start, end - start);
}

// What a person reads on an error page: its language, heading, reason, address and button.
void expect_page_text(const std::string& page, const char* lang, const char* heading, const char* reason,
                      const std::string& address, const char* retry) {
  EXPECT_EQ(between(page, "<html lang=\"", "\""), lang);
  EXPECT_EQ(between(page, "<title>", "</title>"), heading);
  EXPECT_EQ(between(page, "<h1>", "</h1>"), heading);
  EXPECT_EQ(between(page, "<p class=\"reason\">", "</p>"), reason);
  EXPECT_EQ(between(page, "<p class=\"address\">", "</p>"), address);
  EXPECT_EQ(between(page, "data-address=\"", "\""), address);
  EXPECT_EQ(between(page, "autofocus>", "</button>"), retry);
}

TEST(ErrorPage, SaysWhatFailedInTheUsersLanguage) {
  struct Case {
    LoadFailure failure;
    PageLanguage language;
    const char* lang;
    const char* heading;
    const char* reason;
    const char* retry;
  };
  const Case cases[] = {
      {LoadFailure::CannotConnect, PageLanguage::Portuguese, "pt", "Não foi possível abrir esta página",
       "Não foi possível ligar ao servidor. Verifique a ligação à Internet.", "Tentar novamente"},
      {LoadFailure::HostNotFound, PageLanguage::Portuguese, "pt", "Não foi possível abrir esta página",
       "O servidor não foi encontrado. Verifique a ligação à Internet.", "Tentar novamente"},
      {LoadFailure::SecureConnection, PageLanguage::Portuguese, "pt", "Não foi possível abrir esta página",
       "Não foi possível estabelecer uma ligação segura ao servidor.", "Tentar novamente"},
      {LoadFailure::TimedOut, PageLanguage::Portuguese, "pt", "Não foi possível abrir esta página",
       "O servidor demorou demasiado tempo a responder.", "Tentar novamente"},
      {LoadFailure::Other, PageLanguage::Portuguese, "pt", "Não foi possível abrir esta página",
       "Ocorreu um erro ao carregar a página.", "Tentar novamente"},
      {LoadFailure::CannotConnect, PageLanguage::English, "en", "This page could not be opened",
       "Could not connect to the server. Check your Internet connection.", "Try again"},
      {LoadFailure::HostNotFound, PageLanguage::English, "en", "This page could not be opened",
       "The server could not be found. Check your Internet connection.", "Try again"},
      {LoadFailure::SecureConnection, PageLanguage::English, "en", "This page could not be opened",
       "A secure connection to the server could not be made.", "Try again"},
      {LoadFailure::TimedOut, PageLanguage::English, "en", "This page could not be opened",
       "The server took too long to respond.", "Try again"},
      {LoadFailure::Other, PageLanguage::English, "en", "This page could not be opened",
       "Something went wrong while loading the page.", "Try again"},
  };
  for (const auto& c : cases) {
    std::string page = error_page_html(c.failure, "https://app.example/sign-in", c.language);
    SCOPED_TRACE(page);
    expect_page_text(page, c.lang, c.heading, c.reason, "https://app.example/sign-in", c.retry);
  }
}

TEST(ErrorPage, NetworkFailuresTryAgainByThemselves) {
  struct Case {
    LoadFailure failure;
    bool retries;
  };
  const Case cases[] = {
      {LoadFailure::HostNotFound, true},       {LoadFailure::CannotConnect, true},
      {LoadFailure::TimedOut, true},           {LoadFailure::SecureConnection, false},
      {LoadFailure::Other, false},
  };
  for (const auto& c : cases) EXPECT_EQ(retries_by_itself(c.failure), c.retries) << static_cast<int>(c.failure);
}

TEST(ErrorPage, CountdownToTheNextTry) {
  struct Case {
    PageLanguage language;
    std::optional<int> retry_in;
    const char* countdown;  // the paragraph's text with its markup; empty: no countdown
  };
  const Case cases[] = {
      {PageLanguage::English, 5, "Trying again in <span id=\"countdown\" data-seconds=\"5\">5</span> s"},
      {PageLanguage::English, 60, "Trying again in <span id=\"countdown\" data-seconds=\"60\">60</span> s"},
      {PageLanguage::Portuguese, 10,
       "Nova tentativa dentro de <span id=\"countdown\" data-seconds=\"10\">10</span> s"},
      // A wait of nothing still shows a second, so the page is seen before it goes.
      {PageLanguage::English, 0, "Trying again in <span id=\"countdown\" data-seconds=\"1\">1</span> s"},
      {PageLanguage::English, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::string page = error_page_html(LoadFailure::CannotConnect, "https://app.example/", c.language, c.retry_in);
    SCOPED_TRACE(page);
    EXPECT_EQ(between(page, "<p class=\"countdown\">", "</p>"), c.countdown);
    EXPECT_EQ(page.find("id=\"countdown\"") != std::string::npos, c.retry_in.has_value());
    // The retry button stays beside the countdown.
    EXPECT_EQ(between(page, "data-address=\"", "\""), "https://app.example/");
    // The countdown is run by the page's one script, which the policy allows by its hash.
    std::string script = between(page, "<script>", "</script>");
    EXPECT_NE(script.find("getElementById('countdown')"), std::string::npos);
    EXPECT_NE(script.find("setTimeout(tick, 1000)"), std::string::npos);
  }
}

TEST(ErrorPage, StoppedScreenSaysSoAndWhenItTriesAgain) {
  struct Case {
    PageLanguage language;
    int next_try_in;
    const char* lang;
    const char* heading;
    const char* reason;
    const char* next_try;  // the paragraph's text with its markup
    const char* retry;
  };
  const Case cases[] = {
      {PageLanguage::English, 300, "en", "This screen stopped", "Its page stopped working several times in a row.",
       "It tries again by itself in <span id=\"next-try\" data-seconds=\"300\">5:00</span>.", "Try again"},
      {PageLanguage::Portuguese, 1805, "pt", "Este ecrã parou", "A página deixou de funcionar várias vezes seguidas.",
       "Nova tentativa automática dentro de <span id=\"next-try\" data-seconds=\"1805\">30:05</span>.",
       "Tentar novamente"},
      {PageLanguage::English, 59, "en", "This screen stopped", "Its page stopped working several times in a row.",
       "It tries again by itself in <span id=\"next-try\" data-seconds=\"59\">0:59</span>.", "Try again"},
      {PageLanguage::English, -3, "en", "This screen stopped", "Its page stopped working several times in a row.",
       "It tries again by itself in <span id=\"next-try\" data-seconds=\"0\">0:00</span>.", "Try again"},
  };
  for (const auto& c : cases) {
    std::string page = stopped_page_html("https://app.example/r/1/kds/kitchen?x=<1>", c.language, c.next_try_in);
    SCOPED_TRACE(page);
    expect_page_text(page, c.lang, c.heading, c.reason, "https://app.example/r/1/kds/kitchen?x=&lt;1&gt;",
                     c.retry);
    EXPECT_EQ(between(page, "<p class=\"next-try\">", "</p>"), c.next_try);
    // The window makes the try itself (the page goes whenever the engine process goes): the page
    // only counts down, and has no countdown that would load the address a second time.
    EXPECT_EQ(page.find("id=\"countdown\""), std::string::npos);
    std::string script = between(page, "<script>", "</script>");
    EXPECT_NE(script.find("getElementById('next-try')"), std::string::npos);
  }
  EXPECT_EQ(error_page_html(LoadFailure::CannotConnect, "https://app.example/", PageLanguage::English, 5)
                .find("id=\"next-try\""),
            std::string::npos);
}

TEST(ErrorPage, HostileAddressesStayText) {
  const std::string hostile[] = {
      "https://x.example/\"><script>alert(1)</script>",
      "https://x.example/'onmouseover='alert(1)",
      "https://x.example/</p></main><script>document.title='owned'</script><p>",
      "https://x.example/<!--",
      "https://x.example/</script><script>alert(1)//",
      std::string("https://x.example/\0<script>", 27),
  };
  for (const auto& address : hostile) {
    std::string page = error_page_html(LoadFailure::CannotConnect, address, PageLanguage::English);
    SCOPED_TRACE(page);
    // One script element (ours); the paragraph and the retry button's attribute hold the escaped address.
    EXPECT_EQ(page.find("<script>"), page.rfind("<script>"));
    EXPECT_EQ(between(page, "<p class=\"address\">", "</p>"), html_escape(address));
    EXPECT_EQ(between(page, "data-address=\"", "\""), html_escape(address));
    EXPECT_EQ(page.find('\0'), std::string::npos);
  }
}

TEST(ErrorPage, LongAddressesAreShownCutOnACharacterBoundary) {
  struct Case {
    std::string address;
    std::string shown;
  };
  const std::string fits(kShownAddressMax, 'a');
  // A two-byte character that would straddle the cut is left out whole.
  const std::string straddles = std::string(kShownAddressMax - 1, 'a') + "ç" + "tail";
  const Case cases[] = {
      {fits, fits},
      {fits + "b", fits + "…"},
      {std::string(100000, 'a'), fits + "…"},
      {straddles, std::string(kShownAddressMax - 1, 'a') + "…"},
      {std::string(kShownAddressMax, '<'), [] {
         std::string out;
         for (std::size_t i = 0; i < kShownAddressMax; ++i) out += "&lt;";
         return out;
       }()},
  };
  for (const auto& c : cases) {
    std::string page = error_page_html(LoadFailure::Other, c.address, PageLanguage::Portuguese);
    EXPECT_EQ(between(page, "<p class=\"address\">", "</p>"), c.shown) << c.address.size();
    EXPECT_EQ(between(page, "data-address=\"", "\""), html_escape(c.address)) << "the retry loads it whole";
  }
}

TEST(ErrorPage, PolicyAllowsOnlyItsOwnScriptAndNoFetch) {
  std::string page = error_page_html(LoadFailure::CannotConnect, "https://app.example/", PageLanguage::English);
  std::string policy = between(page, "http-equiv=\"Content-Security-Policy\" content=\"", "\"");
  // The one hash the policy names is the hash of the page's script as it stands in the page; with
  // default-src 'none' and no connect-src, nothing in the page can fetch (the bridge's calls included).
  std::string script = between(page, "<script>", "</script>");
  ASSERT_NE(script.find("location.replace(retry.dataset.address)"), std::string::npos) << page;
  ASSERT_GE(sodium_init(), 0);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(script.data()), script.size());
  std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)> text{};
  sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(policy, std::string("default-src 'none'; style-src 'unsafe-inline'; script-src 'sha256-") + text.data() +
                        "'");
}

}  // namespace

#include "pages/error_page.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>

namespace uvanto::pages {

namespace {

struct Texts {
  std::string_view lang;
  std::string_view heading;
  std::string_view host_not_found;
  std::string_view cannot_connect;
  std::string_view timed_out;
  std::string_view secure_connection;
  std::string_view other;
  std::string_view retry;
  std::string_view stopped_heading;
  std::string_view stopped_reason;
  std::string_view retry_in_before;  // the countdown's words around its number of seconds
  std::string_view retry_in_after;
  std::string_view next_try_before;  // the stopped screen's words around the time to its next try
  std::string_view next_try_after;
};

constexpr Texts kPortuguese{
    "pt",
    "Não foi possível abrir esta página",
    "O servidor não foi encontrado. Verifique a ligação à Internet.",
    "Não foi possível ligar ao servidor. Verifique a ligação à Internet.",
    "O servidor demorou demasiado tempo a responder.",
    "Não foi possível estabelecer uma ligação segura ao servidor.",
    "Ocorreu um erro ao carregar a página.",
    "Tentar novamente",
    "Este ecrã parou",
    "A página deixou de funcionar várias vezes seguidas.",
    "Nova tentativa dentro de ",
    " s",
    "Nova tentativa automática dentro de ",
    ".",
};

constexpr Texts kEnglish{
    "en",
    "This page could not be opened",
    "The server could not be found. Check your Internet connection.",
    "Could not connect to the server. Check your Internet connection.",
    "The server took too long to respond.",
    "A secure connection to the server could not be made.",
    "Something went wrong while loading the page.",
    "Try again",
    "This screen stopped",
    "Its page stopped working several times in a row.",
    "Trying again in ",
    " s",
    "It tries again by itself in ",
    ".",
};

std::string_view reason(const Texts& texts, LoadFailure failure) {
  switch (failure) {
    case LoadFailure::HostNotFound: return texts.host_not_found;
    case LoadFailure::CannotConnect: return texts.cannot_connect;
    case LoadFailure::TimedOut: return texts.timed_out;
    case LoadFailure::SecureConnection: return texts.secure_connection;
    case LoadFailure::Other: break;
  }
  return texts.other;
}

// The button loads the failed address again. The page's own document is not at that address (the
// engine gives it about:blank), so a reload from inside would only show the page again; the address
// travels in an attribute, where escaping is all it needs. A countdown, when the page has one, does
// what the button does once its seconds have run out. The stopped screen's time to its next try only
// shows: the window makes that try itself, since this page goes with the engine process whenever
// that goes.
constexpr std::string_view kScript =
    "var retry = document.getElementById('retry');"
    "retry.addEventListener('click', function () { location.replace(retry.dataset.address); });"
    "var countdown = document.getElementById('countdown');"
    "if (countdown) {"
    " var left = Number(countdown.dataset.seconds);"
    " var tick = function () {"
    "  if (!(left > 0)) { location.replace(retry.dataset.address); return; }"
    "  countdown.textContent = String(left);"
    "  left -= 1;"
    "  setTimeout(tick, 1000);"
    " };"
    " tick();"
    "}"
    "var next = document.getElementById('next-try');"
    "if (next) {"
    " var end = Date.now() + 1000 * Number(next.dataset.seconds);"
    " var show = function () {"
    "  var s = Math.max(0, Math.ceil((end - Date.now()) / 1000));"
    "  next.textContent = Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');"
    "  if (s > 0) setTimeout(show, 1000);"
    " };"
    " show();"
    "}";

// The script is allowed by its hash alone: nothing else in the page can run.
std::string script_hash() {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(kScript.data()), static_cast<gssize>(kScript.size()));
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  gchar* text = g_base64_encode(digest.data(), length);
  std::string encoded = text;
  g_free(text);
  return encoded;
}

// At most `max` bytes of `text`, never ending inside a UTF-8 sequence.
std::string_view cut(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

constexpr std::string_view kStyle =
    "html{height:100%}"
    "body{margin:0;min-height:100%;display:flex;align-items:center;justify-content:center;"
    "background:#f1f5f9;color:#0f172a;font-family:system-ui,sans-serif}"
    "main{max-width:36rem;padding:2rem;text-align:center}"
    "h1{font-size:1.5rem;margin:0 0 1rem}"
    "p{margin:0 0 1rem;line-height:1.5}"
    ".address{color:#475569;font-family:monospace;overflow-wrap:anywhere}"
    "button{margin-top:1rem;padding:.75rem 2rem;border:0;border-radius:.5rem;background:#c2410c;"
    "color:#ffffff;font-size:1rem;cursor:pointer}";

}  // namespace

std::optional<LoadFailure> classify_load_failure(std::string_view domain, int code) {
  if (domain == "WebKitPolicyError" || domain == "WebKitPluginError" || domain == "WebKitDownloadError") {
    return std::nullopt;
  }
  if (domain == "WebKitNetworkError") {
    if (code == 302) return std::nullopt;  // WEBKIT_NETWORK_ERROR_CANCELLED
    return code == 300 ? LoadFailure::CannotConnect : LoadFailure::Other;  // 300: transport
  }
  if (domain == g_quark_to_string(G_RESOLVER_ERROR)) return LoadFailure::HostNotFound;
  if (domain == g_quark_to_string(G_TLS_ERROR)) {
    // Certificates the engine refuses end the load elsewhere; here the TLS layer only reports its
    // connection cut short: a peer that closed before or during the handshake (a restarting router,
    // a load balancer during a deploy), or after it without closing the TLS session.
    switch (code) {
      case G_TLS_ERROR_MISC:
      case G_TLS_ERROR_NOT_TLS:
      case G_TLS_ERROR_EOF: return LoadFailure::CannotConnect;
      default: return LoadFailure::SecureConnection;
    }
  }
  if (domain == g_quark_to_string(G_IO_ERROR)) {
    switch (code) {
      case G_IO_ERROR_CANCELLED: return std::nullopt;
      case G_IO_ERROR_HOST_NOT_FOUND: return LoadFailure::HostNotFound;
      case G_IO_ERROR_TIMED_OUT: return LoadFailure::TimedOut;
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_PARTIAL_INPUT:  // the connection ended before the whole answer
      case G_IO_ERROR_PROXY_FAILED: return LoadFailure::CannotConnect;
      default: return LoadFailure::Other;
    }
  }
  return LoadFailure::Other;
}

PageLanguage page_language(const std::optional<std::string>& bcp47) {
  if (!bcp47) return PageLanguage::English;
  std::string_view tag = *bcp47;
  bool portuguese = tag.size() >= 2 && (tag[0] == 'p' || tag[0] == 'P') && (tag[1] == 't' || tag[1] == 'T') &&
                    (tag.size() == 2 || tag[2] == '-');
  return portuguese ? PageLanguage::Portuguese : PageLanguage::English;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\0': out += "&#xFFFD;"; break;
      default: out += c;
    }
  }
  return out;
}

bool retries_by_itself(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::HostNotFound:
    case LoadFailure::CannotConnect:
    case LoadFailure::TimedOut: return true;
    // A certificate refused is not cured by trying again; what else failed is not known to be.
    case LoadFailure::SecureConnection:
    case LoadFailure::Other: break;
  }
  return false;
}

namespace {

std::string minutes_and_seconds(int seconds) {
  std::string rest = std::to_string(seconds % 60);
  return std::to_string(seconds / 60) + ":" + (rest.size() < 2 ? "0" : "") + rest;
}

std::string page_html(const Texts& texts, std::string_view heading, std::string_view reason_text,
                      std::string_view address, std::optional<int> retry_in, std::optional<int> next_try_in) {
  std::string shown = html_escape(cut(address, kShownAddressMax));
  if (address.size() > kShownAddressMax) shown += "…";

  std::string page = "<!DOCTYPE html>\n<html lang=\"";
  page += texts.lang;
  page += "\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
          "script-src 'sha256-";
  page += script_hash();
  page += "'\">\n<title>";
  page += heading;
  page += "</title>\n<style>";
  page += kStyle;
  page += "</style>\n</head>\n<body>\n<main>\n<h1>";
  page += heading;
  page += "</h1>\n<p class=\"reason\">";
  page += reason_text;
  page += "</p>\n<p class=\"address\">";
  page += shown;
  page += "</p>\n";
  if (retry_in) {
    std::string seconds = std::to_string(std::max(*retry_in, 1));
    page += "<p class=\"countdown\">";
    page += texts.retry_in_before;
    page += "<span id=\"countdown\" data-seconds=\"" + seconds + "\">" + seconds + "</span>";
    page += texts.retry_in_after;
    page += "</p>\n";
  }
  if (next_try_in) {
    int seconds = std::max(*next_try_in, 0);
    page += "<p class=\"next-try\">";
    page += texts.next_try_before;
    page += "<span id=\"next-try\" data-seconds=\"" + std::to_string(seconds) + "\">" +
            minutes_and_seconds(seconds) + "</span>";
    page += texts.next_try_after;
    page += "</p>\n";
  }
  page += "<button id=\"retry\" type=\"button\" data-address=\"";
  page += html_escape(address);
  page += "\" autofocus>";
  page += texts.retry;
  page += "</button>\n</main>\n<script>";
  page += kScript;
  page += "</script>\n</body>\n</html>\n";
  return page;
}

const Texts& texts_for(PageLanguage language) { return language == PageLanguage::Portuguese ? kPortuguese : kEnglish; }

}  // namespace

std::string error_page_html(LoadFailure failure, std::string_view address, PageLanguage language,
                            std::optional<int> retry_in) {
  const Texts& texts = texts_for(language);
  return page_html(texts, texts.heading, reason(texts, failure), address, retry_in, std::nullopt);
}

std::string stopped_page_html(std::string_view address, PageLanguage language, int next_try_in) {
  const Texts& texts = texts_for(language);
  return page_html(texts, texts.stopped_heading, texts.stopped_reason, address, std::nullopt, next_try_in);
}

}  // namespace uvanto::pages

/*
 * Performs the updater's HTTPS GET on libcurl and feeds the answer to the caller's sink. Each call
 * builds its own handle and a Transfer, which libcurl passes back to the header and body
 * callbacks. Header lines gather in the Transfer until the final answer's head is complete; the
 * head then goes to the sink once, ahead of the body chunks. A false from the sink ends the
 * transfer and is remembered, so that the error can be told from a network failure.
 */
#include "services/updater/http_curl.hpp"

#include <memory>

#include "ipc/workers.hpp"
#include "services/updater/libraries.hpp"

namespace uvanto::updater {

namespace {

struct Transfer {
  const HttpSink* sink = nullptr;
  HttpHead head;
  bool head_sent = false;
  bool stopped = false;
  CURL* curl = nullptr;
  const CurlLibrary* lib = nullptr;
};

// Reached from the blank line after the headers, from each body chunk and from the end of the
// transfer. The first call delivers; later ones only repeat whether the sink agreed to go on.
bool deliver_head(Transfer& t) {
  if (t.head_sent) return !t.stopped;
  t.head_sent = true;
  t.lib->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.head.status);
  if (!t.sink->head(t.head)) t.stopped = true;
  return !t.stopped;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A new status line starts the headers of the next answer in a redirect chain.
  if (line.substr(0, 5) == "HTTP/") {
    // Without this a redirect's Content-Length would stay in front, and header_value, which takes
    // the first match, would return it for the final answer.
    t.head.headers.clear();
    return size * count;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    t.lib->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    // The end of a redirect's or an interim answer's headers is not the head of the final answer.
    if (status >= 100 && status < 200) return size * count;
    if (status >= 300 && status < 400 && has_header(t.head.headers, "Location")) return size * count;
    // Any count other than the one received makes libcurl abort, so 0 carries the sink's refusal.
    return deliver_head(t) ? size * count : 0;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    t.head.headers.emplace_back(std::string(name), std::string(value));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  // Covers an answer whose blank line was passed over above; the sink still sees the head before
  // the body.
  if (!deliver_head(t)) return 0;
  if (!t.sink->chunk(std::string_view(data, size * count))) {
    t.stopped = true;
    return 0;
  }
  return size * count;
}

// Called about once a second even while nothing arrives: a transfer on a worker of an application
// that is ending stops here instead of holding on to a stalled line.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return ipc::worker_cancelled() ? 1 : 0; }

// The deleters carry the library table because the cleanup functions are reached through it.
struct EasyCloser {
  const CurlLibrary* lib;
  void operator()(CURL* c) const { lib->easy_cleanup(c); }
};
struct ListCloser {
  const CurlLibrary* lib;
  void operator()(curl_slist* l) const { lib->slist_free_all(l); }
};

}  // namespace

HttpGet curl_http_get(CurlSettings settings) {
  // Settings are captured by value, so the returned function can outlive the argument it was made
  // from.
  return [settings](const HttpRequest& request, const HttpSink& sink) -> std::optional<Error> {
    auto loaded = curl_library();
    if (!loaded) return loaded.error();
    const CurlLibrary* lib = loaded.value();
    std::unique_ptr<CURL, EasyCloser> curl(lib->easy_init(), EasyCloser{lib});
    if (!curl) return Error{"the HTTP client could not be made"};
    Transfer transfer;
    transfer.sink = &sink;
    transfer.curl = curl.get();
    transfer.lib = lib;
    std::unique_ptr<curl_slist, ListCloser> headers(nullptr, ListCloser{lib});
    for (const auto& [name, value] : request.headers) {
      // libcurl takes "Name;" as a header with an empty value; "Name:" with nothing after it would
      // remove the header instead.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      // On failure the old list is untouched and still owned by the pointer. On success the result
      // is usually the same head, so ownership is released before the reset, which would otherwise
      // free the list just grown.
      curl_slist* grown = lib->slist_append(headers.get(), line.c_str());
      if (grown == nullptr) return Error{"out of memory"};
      (void)headers.release();
      headers.reset(grown);
    }
    const char* protocols = "https";
    CURL* c = curl.get();
    lib->easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // libcurl reads numeric options as long from variadic arguments, hence the L suffixes and the
    // casts below.
    lib->easy_setopt(c, CURLOPT_HTTPGET, 1L);
    lib->easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    // Set apart from the first request's protocols, so a redirect to plain http fails as well.
    lib->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    lib->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    lib->easy_setopt(c, CURLOPT_MAXREDIRS, settings.max_redirects);
    lib->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    lib->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which does not suit transfers on worker
    // threads.
    lib->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Null asks for no compression and turns decoding off, so chunk sizes add up to the
    // Content-Length.
    lib->easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);
    lib->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    // Ends a transfer that stays below this speed for the set time; without a request timeout
    // there is no limit on the total duration.
    lib->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, settings.low_speed_bytes);
    lib->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.low_speed_time.count()));
    if (request.timeout) lib->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    if (settings.ca_file) lib->easy_setopt(c, CURLOPT_CAINFO, settings.ca_file->c_str());
    if (request.proxy) lib->easy_setopt(c, CURLOPT_PROXY, request.proxy->c_str());
    lib->easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    lib->easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    lib->easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    lib->easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    lib->easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    // libcurl calls the progress function only when this is 0.
    lib->easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    char message[CURL_ERROR_SIZE] = {0};
    lib->easy_setopt(c, CURLOPT_ERRORBUFFER, message);

    const CURLcode rc = lib->easy_perform(c);
    if (rc == CURLE_OK) {
      // An answer without a body still has a head.
      deliver_head(transfer);
      return std::nullopt;
    }
    // Asked first, because a refusal by the sink reaches here as an ordinary libcurl write error.
    if (transfer.stopped) return Error{"the transfer was stopped by its receiver"};
    if (rc == CURLE_ABORTED_BY_CALLBACK) return Error{"the transfer was given up: the application is ending"};
    return Error{std::string(lib->easy_strerror(rc)) + (message[0] ? std::string(": ") + message : std::string())};
  };
}

}  // namespace uvanto::updater

/*
 * Fetches an update package into memory through the caller's HttpGet and hands it back only after
 * its signature verifies. The sink's two lambdas share the buffer, the announced length and the
 * refusal text by reference: the head lambda judges status and size, then the chunk lambda appends
 * and reports progress. A refusal travels back as false to the exchange and as text to the
 * function's end.
 */
#include "services/updater/download.hpp"

#include "services/updater/minisign.hpp"

namespace uvanto::updater {

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value never wraps: 18446744073709551615 is still accepted,
    // while the same number ending in 6 fails, since 1844674407370955161 exceeds the bound of
    // 1844674407370955160.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Result<std::vector<unsigned char>> download_package(const UpdateRecord& record, const DownloadCall& call,
                                                    const HttpGet& get, DownloadEvents& events,
                                                    std::string_view public_key, std::uint64_t max_size) {
  for (const auto& [name, value] : call.headers) {
    if (auto bad = validate_header(name, value)) return *bad;
  }
  HttpRequest request;
  request.url = record.download_url;
  request.headers = merge_headers(record.headers, call.headers);
  if (!has_header(request.headers, "Accept")) request.headers.emplace_back("Accept", "application/octet-stream");
  request.headers.emplace_back("User-Agent", std::string(kUserAgent));
  request.timeout = call.timeout ? call.timeout : record.timeout;
  request.proxy = record.proxy;

  const std::string too_large = "the update package is larger than the limit of " + std::to_string(max_size) + " bytes";
  std::vector<unsigned char> buffer;
  std::optional<std::uint64_t> length;
  std::optional<std::string> refused;
  bool first = true;
  HttpSink sink{
      [&](const HttpHead& head) {
        if (head.status < 200 || head.status > 299) {
          refused = "`Download request failed with status: " + status_text(head.status) + "`";
          return false;
        }
        if (auto text = header_value(head.headers, "Content-Length")) length = parse_content_length(*text);
        if (length && *length > max_size) {
          refused = too_large;
          return false;
        }
        // Reserved only after the limit check, so an announced length cannot claim more memory
        // than max_size.
        if (length) buffer.reserve(static_cast<std::size_t>(*length));
        return true;
      },
      [&](std::string_view chunk) {
        if (chunk.empty()) return true;
        // Counted again here because Content-Length may be missing, unreadable or smaller than the
        // body.
        if (buffer.size() + chunk.size() > max_size) {
          refused = too_large;
          return false;
        }
        if (first) {
          events.started(length);
          first = false;
        }
        buffer.insert(buffer.end(), chunk.begin(), chunk.end());
        events.progress(chunk.size());
        return true;
      }};
  auto failure = get(request, sink);
  // Looked at before the transport error, which for a stopped exchange would hide the actual
  // reason.
  if (refused) return Error{*refused};
  if (failure) return *failure;
  // Marks the end of the transfer only; the signature check below can still fail.
  events.finished();

  if (auto bad = verify_minisign(buffer, record.signature, public_key)) return *bad;
  return buffer;
}

}  // namespace uvanto::updater

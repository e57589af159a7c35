/*
 * Asks the configured endpoints one after another for an update manifest and turns the first
 * usable one into an UpdateRecord, or into the answer that there is no update. fetch_manifest
 * sorts a reply into four answers, and the loop in check_for_update uses them to move on, stop or
 * parse. Failures of single endpoints go to the context's error_record, and some of them also
 * supply the final error text. check_result later renders a kept record as the page's JSON.
 */
#include "services/updater/check.hpp"

#include "base/url.hpp"
#include "uvanto/log.hpp"

namespace uvanto::updater {

namespace {

constexpr std::string_view kLogTarget = "uvanto::updater";

void debug(const std::string& message) { UVANTO_LOG_HERE(log::Level::Debug, kLogTarget, message); }

enum class Answer { Transport, Status, NoContent, Body };

struct Fetched {
  Answer answer = Answer::Transport;
  std::string error;  // Transport
  std::string body;   // Body
};

// The head callback returns false for a 204 and for any status outside 2xx. The tests after the
// call run in a fixed order, size, status, then the transfer's own failure, so a 404 comes out as
// Status whatever `get` returned for the refused body.
Fetched fetch_manifest(const HttpGet& get, const HttpRequest& request) {
  Fetched out;
  long status = 0;
  bool too_large = false;
  HttpSink sink{
      [&](const HttpHead& head) {
        status = head.status;
        return status >= 200 && status <= 299 && status != 204;
      },
      [&](std::string_view chunk) {
        // Tested before the append, so the body stays within the limit: with 1,048,000 bytes held,
        // a chunk of 1,000 would pass 1,048,576 and is dropped.
        if (out.body.size() + chunk.size() > kMaxManifestSize) return !(too_large = true);
        out.body.append(chunk);
        return true;
      }};
  auto failure = get(request, sink);
  if (too_large) {
    out.error = "the update manifest is larger than " + std::to_string(kMaxManifestSize) + " bytes";
    return out;
  }
  // A status of 0 means that no head arrived; that case is left to the failure test below.
  if (status != 0 && (status < 200 || status > 299)) return out.answer = Answer::Status, out;
  if (status == 204) return out.answer = Answer::NoContent, out;
  if (failure) {
    out.error = failure->message;
    return out;
  }
  out.answer = Answer::Body;
  return out;
}

}  // namespace

Result<std::optional<UpdateRecord>> check_for_update(const CheckContext& context, const CheckOptions& options) {
  for (const auto& [name, value] : options.headers) {
    if (auto bad = validate_header(name, value)) return *bad;
  }
  if (options.proxy) {
    if (auto parsed = url::parse_or_error(*options.proxy); !parsed) return parsed.error();
  }
  if (context.endpoints.empty()) return Error{"Updater does not have any endpoints set."};

  HttpRequest request;
  request.headers = options.headers;
  if (!has_header(request.headers, "Accept")) request.headers.emplace_back("Accept", "application/json");
  request.headers.emplace_back("User-Agent", std::string(kUserAgent));
  request.timeout = options.timeout;
  request.proxy = options.proxy;
  if (options.proxy && log::enabled(log::Level::Debug)) debug("using proxy " + *options.proxy);

  // The latest transport or parse error. A status answer leaves it alone: a timeout at the first
  // endpoint and a 500 at the second report the timeout, while a 500 from both reports the general
  // text.
  std::optional<std::string> last_error;
  std::optional<ManifestBody> found;
  for (const auto& endpoint : context.endpoints) {
    auto url = endpoint_url(endpoint, context.running, options.target, context.facts);
    if (!url) return url.error();
    request.url = url.value();
    if (log::enabled(log::Level::Debug)) debug("checking for updates " + request.url);
    Fetched fetched = fetch_manifest(context.get, request);
    if (fetched.answer == Answer::Transport) {
      context.error_record("failed to check for updates: " + fetched.error);
      last_error = fetched.error;
      continue;
    }
    if (fetched.answer == Answer::Status) {
      context.error_record("update endpoint did not respond with a successful status code");
      continue;
    }
    // A 204 is a final answer: the remaining endpoints are not asked.
    if (fetched.answer == Answer::NoContent) {
      debug("update endpoint returned 204 No Content");
      return std::optional<UpdateRecord>();
    }
    auto body = read_manifest_body(fetched.body);
    // An error here ends the whole check, whereas a body whose manifest part failed sends the loop
    // on to the next endpoint.
    if (!body) return body.error();
    if (log::enabled(log::Level::Debug)) debug("update response: " + body->raw.dump());
    if (!body->manifest) {
      context.error_record("failed to deserialize update response: " + body->manifest.error().message);
      last_error = body->manifest.error().message;
      continue;
    }
    found.emplace(std::move(body.value()));
    break;
  }
  if (!found) return Error{last_error ? *last_error : "Could not fetch a valid release JSON from the remote"};

  const Manifest& manifest = found->manifest.value();
  if (log::enabled(log::Level::Debug)) {
    debug("parsed release response " + manifest.version.to_string());
    debug("Searching for updater target '" +
          (options.target ? *options.target : context.facts.platform_keys().front()) + "' in release data");
  }
  // Chosen before the versions are compared, so a manifest without a fitting entry is an error
  // even when its version is no update.
  auto entry = choose_platform_entry(manifest, options.target, context.facts);
  if (!entry) return entry.error();
  if (!offers_update(context.running, manifest.version, options.allow_downgrades)) {
    return std::optional<UpdateRecord>();
  }
  // The record takes the caller's headers, not the request's, so the Accept and User-Agent added
  // above stay out of it.
  UpdateRecord record{context.running,        manifest.version, manifest.pub_date,
                      manifest.notes,         std::move(found->raw), entry->url,
                      entry->signature,       options.headers,  options.timeout,
                      options.proxy};
  return std::optional<UpdateRecord>(std::move(record));
}

void log_error_record(const std::string& message) {
  UVANTO_LOG_HERE(log::Level::Error, kLogTarget, message);
}

Result<nlohmann::ordered_json> check_result(std::uint64_t rid, const UpdateRecord& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["rid"] = rid;
  out["currentVersion"] = record.running.to_string();
  out["version"] = record.offered.to_string();
  if (record.date) {
    auto text = format_rfc3339(*record.date);
    if (!text) return text.error();
    out["date"] = text.value();
  } else {
    // The member is present even without a date, as null.
    out["date"] = nullptr;
  }
  out["body"] = record.notes ? nlohmann::ordered_json(*record.notes) : nlohmann::ordered_json(nullptr);
  out["rawJson"] = record.raw;
  return out;
}

}  // namespace uvanto::updater

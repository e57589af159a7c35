#include "ipc/call_request.hpp"

#include <charconv>
#include <limits>

#include "base/json_read.hpp"
#include "base/url.hpp"
#include "base/url_internal.hpp"
#include "base/utf8.hpp"
#include "ipc/answer.hpp"

namespace uvanto::ipc {

namespace {

constexpr int kServerError = 500;
constexpr int kPayloadTooLarge = 413;
// A command is a name: it goes on into the page's error texts (JSON, which wants UTF-8) and into
// lookups by name, where a NUL could cut it short in any C interface along the way.
constexpr std::string_view kBadCommand = "the command must be UTF-8 text without NUL characters";

bool readable_command(std::string_view command) {
  return utf8::is_valid(command) && command.find('\0') == std::string_view::npos;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Tab and the visible ASCII characters with space: what a header value may hold to be read as text.
bool printable_ascii(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  return true;
}

bool http_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool http_whitespace(char c) { return c == '\n' || c == '\r' || c == '\t' || c == ' '; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::uint32_t> decimal_u32(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The path of the call address without its leading "/": everything after the authority up to a
// query or fragment. Taken as written rather than through the URL parser, which would resolve "."
// and ".." segments and so change a command that the page escaped faithfully.
std::string_view address_path(std::string_view uri) {
  std::size_t start = uri.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::size_t slash = uri.find('/', start);
  if (slash == std::string_view::npos) return {};
  std::string_view path = uri.substr(slash + 1);
  return path.substr(0, path.find_first_of("?#"));
}

// A header that must be there as readable text; the error is the 500 text that names it.
Result<std::string_view> required_header(const PageRequest& request, std::string_view name) {
  auto value = find_header(request.headers, name);
  if (!value) return Error{"missing " + std::string(name) + " header"};
  if (!printable_ascii(*value)) return Error{std::string(name) + " header value must be a string"};
  return *value;
}

Result<std::uint32_t> id_header(const PageRequest& request, std::string_view name) {
  auto value = required_header(request, name);
  if (!value.ok()) return value.error();
  auto id = decimal_u32(*value);
  if (!id) return Error{std::string(name) + " header value must be a numeric string"};
  return *id;
}

// The body as the Content-Type says, or the 500 text.
Result<InvokeBody> read_body(const PageRequest& request, std::vector<std::uint8_t>&& body) {
  auto content_type = find_header(request.headers, "Content-Type");
  if (!content_type || !printable_ascii(*content_type)) return InvokeBody(std::move(body));
  auto essence = media_type_essence(*content_type);
  if (!essence) return Error{"unknown content type"};
  if (*essence == "application/json") {
    auto value = json_read::read(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!value) return value.error();
    return InvokeBody(std::move(value).value());
  }
  if (*essence == "application/octet-stream") return InvokeBody(std::move(body));
  return Error{"content type " + *essence + " is not implemented"};
}

}  // namespace

std::optional<std::string_view> find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                                            std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (ascii_iequal(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::string> media_type_essence(std::string_view text) {
  while (!text.empty() && http_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && http_whitespace(text.back())) text.remove_suffix(1);
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view type = text.substr(0, slash);
  std::string_view subtype = text.substr(slash + 1);
  subtype = subtype.substr(0, subtype.find(';'));
  while (!subtype.empty() && http_whitespace(subtype.back())) subtype.remove_suffix(1);
  if (!http_token(type) || !http_token(subtype)) return std::nullopt;
  return lower(type) + "/" + lower(subtype);
}

std::variant<PageAnswer, Call> read_call_request(PageRequest request, bool has_window) {
  if (request.method == "OPTIONS") return options_answer();
  if (request.method != "POST") return text_answer(405, "only POST and OPTIONS are allowed");
  if (!has_window) return text_answer(kServerError, "failed to acquire webview reference");
  if (request.body.size() > kMaxCallBytes) return text_answer(kPayloadTooLarge, kCallTooLarge);

  Call call;
  call.command = url::detail::percent_decode(address_path(request.uri));
  if (!readable_command(call.command)) return text_answer(kServerError, kBadCommand);

  auto body = read_body(request, std::move(request.body));
  if (!body.ok()) return text_answer(kServerError, body.error().message);
  call.payload = std::move(body).value();

  auto key = required_header(request, kInvokeKeyHeader);
  if (!key.ok()) return text_answer(kServerError, key.error().message);
  auto origin = required_header(request, "Origin");
  if (!origin.ok()) return text_answer(kServerError, origin.error().message);
  if (!url::parse(*origin)) return text_answer(kServerError, "Origin header is not a valid URL");
  auto callback = id_header(request, kCallbackHeader);
  if (!callback.ok()) return text_answer(kServerError, callback.error().message);
  auto error = id_header(request, kErrorHeader);
  if (!error.ok()) return text_answer(kServerError, error.error().message);

  call.invoke_key = std::string(*key);
  call.origin = std::string(*origin);
  call.callback = *callback;
  call.error = *error;
  call.headers = std::move(request.headers);
  return call;
}

Result<Call> read_fallback_message(std::string_view message, std::string page_url) {
  if (message.size() > kMaxCallBytes) return Error{std::string(kCallTooLarge)};
  // The payload sits one level below the message: it may nest as deep as a call body, and the page
  // reads the same text when it nests deeper.
  auto read = json_read::read(message, {json_read::kMaxDepth + 1, {}});
  if (!read) {
    if (read.error().message == json_read::too_deep(json_read::kMaxDepth + 1)) {
      return Error{json_read::too_deep(json_read::kMaxDepth)};
    }
    return read.error();
  }
  nlohmann::json& value = read.value();
  if (!value.is_object()) return Error{"the message must be a JSON object"};
  auto text_member = [&](const char* name) -> const std::string* {
    auto found = value.find(name);
    return found != value.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
  };
  auto id_member = [&](const char* name) -> std::optional<std::uint32_t> {
    auto found = value.find(name);
    if (found == value.end() || !found->is_number_unsigned()) return std::nullopt;
    auto id = found->get<std::uint64_t>();
    if (id > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(id);
  };

  Call call;
  const std::string* command = text_member("cmd");
  if (command == nullptr) return Error{"the message member cmd must be a string"};
  if (!readable_command(*command)) return Error{std::string(kBadCommand)};
  auto callback = id_member("callback");
  if (!callback) return Error{"the message member callback must be an unsigned 32-bit integer"};
  auto error = id_member("error");
  if (!error) return Error{"the message member error must be an unsigned 32-bit integer"};
  const std::string* key = text_member("invokeKey");
  if (key == nullptr) return Error{"the message member invokeKey must be a string"};

  call.command = *command;
  call.callback = *callback;
  call.error = *error;
  call.invoke_key = *key;
  call.origin = std::move(page_url);
  auto payload = value.find("payload");
  // The page's scripts always send one; its default is an empty object.
  call.payload = payload != value.end() ? std::move(*payload) : nlohmann::json::object();
  // The page's extra headers travel in the options (the channel fetch names its data there); only
  // text values count, as only text can be a header.
  auto options = value.find("options");
  if (options != value.end() && options->is_object()) {
    auto headers = options->find("headers");
    if (headers != options->end() && headers->is_object()) {
      for (const auto& [name, header] : headers->items()) {
        if (header.is_string()) call.headers.emplace_back(name, header.get<std::string>());
      }
    }
  }
  return call;
}

}  // namespace uvanto::ipc

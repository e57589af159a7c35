// Reading a page's call (the call scheme's request and the fallback message) and writing what goes
// back (the scheme's answers, the scripts that answer a fallback call).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ipc/answer.hpp"
#include "ipc/call_request.hpp"

namespace {

using uvanto::InvokeBody;
using uvanto::InvokeResponse;
using uvanto::ipc::Call;
using uvanto::ipc::PageAnswer;
using uvanto::ipc::PageRequest;
using Headers = std::vector<std::pair<std::string, std::string>>;
using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

// The reader does not compare this key with anything: the request tests send it in
// Uvanto-Invoke-Key and expect the same text in Call::invoke_key, while the fallback tests get by
// with "k". The punctuation shows that a header value is handed on without being decoded or
// trimmed.
constexpr const char* kKey = "rC]{9lRo=gB9>*2w.&Yh";

// Goes by the view's length, so no terminating NUL is added. A char above 0x7F converts modulo
// 256, so '\xff' becomes 255 whether or not char is signed on the platform.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A well-formed call of "plugin:window|close" from a remote page; cases change one part of it.
PageRequest good_request() {
  PageRequest request;
  request.method = "POST";
  // %3A is ":" and %7C is "|", so an unchanged request already exercises the unescaping of the
  // command.
  request.uri = "ipc://localhost/plugin%3Awindow%7Cclose";
  // The two ids differ so that a reader that swapped them would be noticed. They are also the
  // defaults of Readable::callback and Readable::error; change them together.
  request.headers = {{"Content-Type", "application/json"},
                     {"Uvanto-Invoke-Key", kKey},
                     {"Origin", "https://tavolix.pt"},
                     {"Uvanto-Callback", "11"},
                     {"Uvanto-Error", "12"}};
  request.body = bytes_of(R"({"label":"main"})");
  return request;
}

// Drops all headers spelled exactly like name, then appends the new value, so a replaced header
// moves to the end of the list. With nullopt the header is just removed. The comparison is
// case-sensitive: a header in another letter case stays.
void set_header(PageRequest& request, const std::string& name, std::optional<std::string> value) {
  Headers kept;
  for (auto& header : request.headers) {
    if (header.first != name) kept.push_back(header);
  }
  if (value) kept.emplace_back(name, *value);
  request.headers = std::move(kept);
}

// Gives the first header with exactly this spelling. The nullopt for an absent header keeps it
// apart from one that is present but empty, which the tests need when they expect a header not to
// be there.
std::optional<std::string> header_of(const PageAnswer& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// What every answer of the call scheme carries, whatever it says.
void expect_cors(const PageAnswer& answer, const std::string& context) {
  // Comparing the optional itself, not its value, makes a missing header an ordinary failed
  // expectation; dereferencing an empty optional would be undefined behaviour.
  EXPECT_EQ(header_of(answer, "Access-Control-Allow-Origin"), "*") << context;
  // A script reading a cross-origin response sees just the safelisted headers and those exposed
  // here. Without this one the page could not tell from Uvanto-Response how its call ended.
  EXPECT_EQ(header_of(answer, "Access-Control-Expose-Headers"), "Uvanto-Response") << context;
}

// Takes the expected wording from the JSON library itself, so the cases hold whatever text the
// library in use gives for a syntax error. They thereby demand that the reader passes that text on
// unaltered.
std::string json_reader_message(std::string_view text) {
  try {
    json parsed = json::parse(text);
    // Reached when the text parses after all. The odd result matches no answer, so a badly chosen
    // case fails and shows what was parsed.
    return "(parsed " + parsed.dump() + ")";
  } catch (const json::exception& error) {
    return error.what();
  }
}

// ------------------------------------------------------------------------ requests answered at once

struct Refusal {
  const char* name;
  // Applied to a fresh good_request(), so whatever it leaves alone is known to be readable and
  // cannot be the cause of the refusal.
  std::function<void(PageRequest&)> change;
  int status;
  std::string text;
  // Passed as the second argument of read_call_request. It comes last with a default so that a
  // case needs to mention it just when there is no window.
  bool has_window = true;
};

// Cases with a single fault fix the wording of each check. Those built with both() carry two
// faults and fix the order: command, then content type and body, then invoke key, Origin, callback
// id and error id. Moving a check in the reader changes which text the page gets.
TEST(CallRequest, RequestsThatAreAnsweredAtOnceGetTheirStatusTextAndTheCrossOriginHeaders) {
  auto header = [](const char* name, std::optional<std::string> value) {
    // Captured by value because the returned function runs in the loop below, long after name and
    // value have gone out of scope. The name is a pointer, which is fine as long as callers pass
    // string literals.
    return [=](PageRequest& r) { set_header(r, name, value); };
  };
  // Applies a and then b to the same request, giving it two faults at once.
  auto both = [](std::function<void(PageRequest&)> a, std::function<void(PageRequest&)> b) {
    return [=](PageRequest& r) {
      a(r);
      b(r);
    };
  };
  // The reference capture is used during the call alone: header returns a function holding its own
  // copies, so nothing stored in cases refers back to this lambda.
  auto content_type = [&](std::string value) { return header("Content-Type", value); };
  auto body = [](std::string text) { return [=](PageRequest& r) { r.body = bytes_of(text); }; };
  auto uri = [](std::string text) { return [=](PageRequest& r) { r.uri = text; }; };
  // Starts with a space because it is appended directly to the header's name.
  const std::string numeric = " header value must be a numeric string";

  // 4294967296 is 2^32, the first value that a 32-bit id cannot hold; the 30-digit one would also
  // overflow a 64-bit accumulator. The case without a window drops Origin too, which shows that
  // the window is checked before that header. The literal "ab\x01" "cd" is split because a hex
  // escape takes in all hex digits that follow, and c and d are hex digits.
  const std::vector<Refusal> cases = {
      {"GET", [](PageRequest& r) { r.method = "GET"; }, 405, "only POST and OPTIONS are allowed"},
      {"PUT", [](PageRequest& r) { r.method = "PUT"; }, 405, "only POST and OPTIONS are allowed"},
      {"lower-case post is another method", [](PageRequest& r) { r.method = "post"; }, 405,
       "only POST and OPTIONS are allowed"},
      {"no window, even with nothing else readable", header("Origin", std::nullopt), 500,
       "failed to acquire webview reference", false},
      {"command with an escaped NUL", uri("ipc://localhost/plugin%3Awindow%7Cclose%00"), 500,
       "the command must be UTF-8 text without NUL characters"},
      {"command that decodes to broken UTF-8", uri("ipc://localhost/%FF%FE"), 500,
       "the command must be UTF-8 text without NUL characters"},
      {"JSON body that does not parse", body("{\"label\":"), 500, json_reader_message("{\"label\":")},
      {"empty JSON body", body(""), 500, json_reader_message("")},
      {"content type without a subtype", content_type("json"), 500, "unknown content type"},
      {"content type with an empty subtype", content_type("application/"), 500, "unknown content type"},
      {"content type with a space in its type", content_type("app lication/json"), 500, "unknown content type"},
      {"plain text", content_type("text/plain"), 500, "content type text/plain is not implemented"},
      {"another type, named in lower case without parameters", content_type("Text/HTML; charset=utf-8"), 500,
       "content type text/html is not implemented"},
      {"form data", content_type("multipart/form-data; boundary=x"), 500,
       "content type multipart/form-data is not implemented"},
      {"no invoke key", header("Uvanto-Invoke-Key", std::nullopt), 500, "missing Uvanto-Invoke-Key header"},
      {"invoke key with a control character", header("Uvanto-Invoke-Key", "ab\x01" "cd"), 500,
       "Uvanto-Invoke-Key header value must be a string"},
      {"no Origin", header("Origin", std::nullopt), 500, "missing Origin header"},
      {"Origin that is not ASCII", header("Origin", "https://caf\xc3\xa9.pt"), 500,
       "Origin header value must be a string"},
      {"opaque Origin", header("Origin", "null"), 500, "Origin header is not a valid URL"},
      {"Origin that is no URL", header("Origin", "https://exa mple.pt"), 500, "Origin header is not a valid URL"},
      {"no callback id", header("Uvanto-Callback", std::nullopt), 500, "missing Uvanto-Callback header"},
      {"callback id beyond 32 bits", header("Uvanto-Callback", "4294967296"), 500, "Uvanto-Callback" + numeric},
      {"callback id far beyond 64 bits", header("Uvanto-Callback", "123456789012345678901234567890"), 500,
       "Uvanto-Callback" + numeric},
      {"negative callback id", header("Uvanto-Callback", "-1"), 500, "Uvanto-Callback" + numeric},
      {"callback id with a sign", header("Uvanto-Callback", "+1"), 500, "Uvanto-Callback" + numeric},
      {"callback id with a fraction", header("Uvanto-Callback", "1.5"), 500, "Uvanto-Callback" + numeric},
      {"callback id with a space", header("Uvanto-Callback", " 1"), 500, "Uvanto-Callback" + numeric},
      {"empty callback id", header("Uvanto-Callback", ""), 500, "Uvanto-Callback" + numeric},
      {"callback id that is not ASCII", header("Uvanto-Callback", "\xd9\xa1"), 500,
       "Uvanto-Callback header value must be a string"},
      {"no error id", header("Uvanto-Error", std::nullopt), 500, "missing Uvanto-Error header"},
      {"error id in hexadecimal", header("Uvanto-Error", "0x1"), 500, "Uvanto-Error" + numeric},
      // The order of the checks: the first fault in the list is the one named.
      {"a broken body before a missing key", both(body("["), header("Uvanto-Invoke-Key", std::nullopt)), 500,
       json_reader_message("[")},
      {"the content type before a missing key",
       both(content_type("text/csv"), header("Uvanto-Invoke-Key", std::nullopt)), 500,
       "content type text/csv is not implemented"},
      {"the command before the content type", both(uri("ipc://localhost/%00"), content_type("json")), 500,
       "the command must be UTF-8 text without NUL characters"},
      {"the key before Origin", both(header("Uvanto-Invoke-Key", std::nullopt), header("Origin", std::nullopt)),
       500, "missing Uvanto-Invoke-Key header"},
      {"Origin before the callback id", both(header("Origin", "null"), header("Uvanto-Callback", "x")), 500,
       "Origin header is not a valid URL"},
      {"the callback id before the error id",
       both(header("Uvanto-Callback", "x"), header("Uvanto-Error", std::nullopt)), 500, "Uvanto-Callback" + numeric},
  };
  for (const Refusal& c : cases) {
    // Built anew in each round: the changes are made in place and the request is moved into the
    // reader afterwards.
    PageRequest request = good_request();
    c.change(request);
    auto read = uvanto::ipc::read_call_request(std::move(request), c.has_window);
    // Must be an ASSERT, since std::get on the wrong alternative would throw. It also ends the
    // whole test, so cases after a failing one are not run.
    ASSERT_TRUE(std::holds_alternative<PageAnswer>(read)) << c.name;
    const auto& answer = std::get<PageAnswer>(read);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(header_of(answer, "Content-Type"), "text/plain") << c.name;
    EXPECT_EQ(text_of(answer.body), c.text) << c.name;
    // A refusal has no marker at all, neither "ok" nor "error", whereas finished_answer sets one
    // for both outcomes. That difference lets a page separate a call that never ran from one that
    // failed.
    EXPECT_EQ(header_of(answer, "Uvanto-Response"), std::nullopt) << c.name << ": not a finished call";
    expect_cors(answer, c.name);
  }
}

TEST(CallRequest, OptionsIsAnsweredWithoutLookingAtTheRestEvenWithoutAWindow) {
  // Starts from an empty request, not from good_request(): with no headers, no body and no window,
  // the checks made on a POST would have refused it.
  PageRequest request;
  request.method = "OPTIONS";
  request.uri = "ipc://localhost/plugin%3Awindow%7Cclose";
  auto read = uvanto::ipc::read_call_request(request, false);
  ASSERT_TRUE(std::holds_alternative<PageAnswer>(read));
  const auto& answer = std::get<PageAnswer>(read);
  EXPECT_EQ(answer.status, 200);
  // A browser sends OPTIONS as a preflight before a cross-origin POST with custom headers. Unless
  // the answer allows the Uvanto-* headers, the browser does not send the call itself.
  EXPECT_EQ(header_of(answer, "Access-Control-Allow-Headers"), "*");
  EXPECT_TRUE(answer.body.empty());
  expect_cors(answer, "OPTIONS");
}

// ------------------------------------------------------------------------------- calls that go on

struct Readable {
  const char* name;
  std::function<void(PageRequest&)> change;
  std::string command;
  // A variant of JSON and bytes. Comparing two of them compares the alternative first, so the JSON
  // {} and the two bytes "{}" are unequal, which is what the cases without a usable content type
  // rely on.
  InvokeBody payload;
  std::uint32_t callback = 11;
  std::uint32_t error = 12;
};

TEST(CallRequest, ReadableRequestsGiveTheCommandThePayloadAndTheIds) {
  auto uri = [](std::string text) { return [=](PageRequest& r) { r.uri = text; }; };
  // Sets type and body together, as the type decides how the body is read. A nullopt type removes
  // the header that good_request() put there.
  auto raw = [](std::optional<std::string> type, std::string body) {
    return [=](PageRequest& r) {
      set_header(r, "Content-Type", type);
      r.body = bytes_of(body);
    };
  };
  // What the body of good_request() parses to, so it is the expected payload wherever a case
  // changes just the address or the ids.
  const json label = {{"label", "main"}};
  // The query and fragment are cut off before unescaping: "ping?x=1#y" gives "ping", while
  // "a%2Fb%3Fc%23d" keeps its decoded "?" and "#". In "100%25%zz%4" the %25 becomes "%", "%zz" has
  // no hex digits and "%4" lacks its second one, so both stay and the result is "100%%zz%4".
  // Unescaping is done once, not repeated on its own output.
  const std::vector<Readable> cases = {
      {"escaped command", [](PageRequest&) {}, "plugin:window|close", label},
      {"the same command unescaped", uri("ipc://localhost/plugin:window|close"), "plugin:window|close", label},
      {"escaped UTF-8", uri("ipc://localhost/caf%C3%A9%20%E2%9C%93"), "caf\xc3\xa9 \xe2\x9c\x93", label},
      {"escaped slash, query and fragment", uri("ipc://localhost/a%2Fb%3Fc%23d"), "a/b?c#d", label},
      {"a query and a fragment are not the command", uri("ipc://localhost/ping?x=1#y"), "ping", label},
      {"dot segments stay as the page wrote them", uri("ipc://localhost/.."), "..", label},
      {"a percent sign that escapes nothing stays", uri("ipc://localhost/100%25%zz%4"), "100%%zz%4", label},
      {"no path", uri("ipc://localhost"), "", label},
      {"JSON with parameters", raw("application/json; charset=utf-8", "[1,2]"), "plugin:window|close", json{1, 2}},
      {"JSON in other letter case and with spaces", raw(" APPLICATION/Json ", "null"), "plugin:window|close",
       json(nullptr)},
      {"bytes", raw("application/octet-stream", "\x01\x02"), "plugin:window|close", Bytes{1, 2}},
      {"no content type: bytes, even if they read as JSON", raw(std::nullopt, "{}"), "plugin:window|close",
       bytes_of("{}")},
      {"a content type with a control character: bytes", raw("application/json\x01", "{}"), "plugin:window|close",
       bytes_of("{}")},
      {"a content type that is not ASCII: bytes", raw("application/j\xc3\xa9son", "x"), "plugin:window|close",
       bytes_of("x")},
      {"the largest ids",
       [](PageRequest& r) {
         // 4294967295 is 2^32 - 1, the largest id that fits, and 0 is an ordinary id, not a sign
         // for "none".
         set_header(r, "Uvanto-Callback", "4294967295");
         set_header(r, "Uvanto-Error", "0");
       },
       "plugin:window|close", label, 4294967295u, 0},
      {"ids with leading zeros and header names in any case",
       [](PageRequest& r) {
         // The originals have to go first. Names are matched without regard to case and the first
         // match counts, so a remaining "Uvanto-Callback: 11" would win over the header appended
         // below.
         set_header(r, "Uvanto-Callback", std::nullopt);
         set_header(r, "Uvanto-Error", std::nullopt);
         r.headers.emplace_back("uvanto-callback", "007");
         // Read as decimal despite the leading zeros: an octal reading would stop at the digit 8.
         r.headers.emplace_back("UVANTO-ERROR", "0008");
       },
       "plugin:window|close", label, 7, 8},
  };
  for (const Readable& c : cases) {
    PageRequest request = good_request();
    c.change(request);
    // Copied before the request is moved into the reader, after which its headers can no longer be
    // relied on. It is taken after the change, so it includes the case's own headers.
    const Headers sent = request.headers;
    auto read = uvanto::ipc::read_call_request(std::move(request), true);
    // The streamed text is evaluated only when the assertion fails, that is when the variant holds
    // the PageAnswer; otherwise std::get<PageAnswer> would throw here.
    ASSERT_TRUE(std::holds_alternative<Call>(read))
        << c.name << ": " << text_of(std::get<PageAnswer>(read).body);
    const Call& call = std::get<Call>(read);
    EXPECT_EQ(call.command, c.command) << c.name;
    EXPECT_EQ(call.payload, c.payload) << c.name;
    EXPECT_EQ(call.callback, c.callback) << c.name;
    EXPECT_EQ(call.error, c.error) << c.name;
    EXPECT_EQ(call.origin, "https://tavolix.pt") << c.name;
    EXPECT_EQ(call.invoke_key, kKey) << c.name;
    EXPECT_EQ(call.headers, sent) << c.name << ": the service side sees every header as sent";
  }
}

TEST(CallRequest, TheFirstOfTwoSameNamedHeadersCounts) {
  PageRequest request = good_request();
  // Lands behind the "Uvanto-Callback: 11" of good_request() and differs from it in letter case,
  // so the case covers both the order and the case-insensitive match.
  request.headers.emplace_back("uvanto-callback", "99");
  auto read = uvanto::ipc::read_call_request(std::move(request), true);
  ASSERT_TRUE(std::holds_alternative<Call>(read));
  EXPECT_EQ(std::get<Call>(read).callback, 11u);
}

TEST(CallRequest, HugeCommandsAndBodiesArriveWhole) {
  // A 1 MB command, escaped character by character as encodeURIComponent would for "|".
  std::string command(1 << 20, 'a');
  // The one character that needs escaping, placed well inside the text. The escaped form is two
  // characters longer than the command: 1048578 against 1048576.
  command[500] = '|';
  std::string escaped;
  for (char c : command) escaped += c == '|' ? std::string("%7C") : std::string(1, c);
  PageRequest request = good_request();
  request.uri = "ipc://localhost/" + escaped;
  set_header(request, "Content-Type", "application/octet-stream");
  // 16 * 2^20 = 16777216 bytes, exactly kMaxCallBytes, so this body is the heaviest one still
  // accepted.
  Bytes body(16u << 20);
  // The low byte of i * 7 runs through all 256 values before it repeats (i = 37 gives 259, stored
  // as 3), so a lost or shifted piece shows unless it is a multiple of 256 bytes long.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
  // Copied, not moved, because body is compared with the payload at the end.
  request.body = body;
  auto read = uvanto::ipc::read_call_request(std::move(request), true);
  ASSERT_TRUE(std::holds_alternative<Call>(read));
  EXPECT_EQ(std::get<Call>(read).command, command);
  EXPECT_EQ(std::get<Bytes>(std::get<Call>(read).payload), body);

  // A JSON body holding a 4 MB text.
  PageRequest big = good_request();
  // With its frame {"text":""} of 11 bytes the body has 4194315 bytes, well below the limit, so it
  // is the JSON reader that is put to work here.
  const std::string text(4u << 20, 'x');
  big.body = bytes_of(json{{"text", text}}.dump());
  auto big_read = uvanto::ipc::read_call_request(std::move(big), true);
  ASSERT_TRUE(std::holds_alternative<Call>(big_read));
  EXPECT_EQ(std::get<json>(std::get<Call>(big_read).payload)["text"], text);
}

// A call weighs at most 16 MiB on either road (the body of a call request, the whole text of a
// fallback message): one byte more is refused before anything of it is read, and a call of exactly
// that weight is read (a 16 MiB body of bytes above; a message here).
TEST(CallRequest, ACallHeavierThan16MiBIsRefusedOnBothTransportsBeforeItIsRead) {
  const std::size_t most = uvanto::ipc::kMaxCallBytes;
  // Ties the constant to the refusal text, which names 16 MiB in words. Whoever changes the limit
  // has to change the text as well.
  ASSERT_EQ(most, std::size_t{16} << 20);
  // Both types, because bytes are taken as they are while JSON is parsed; the limit has to come
  // ahead of either path.
  for (const char* type : {"application/octet-stream", "application/json"}) {
    PageRequest request = good_request();
    set_header(request, "Content-Type", type);
    // Read as JSON this would be refused as nested too deep: the size is what answers.
    request.body.assign(most + 1, '[');
    auto read = uvanto::ipc::read_call_request(std::move(request), true);
    ASSERT_TRUE(std::holds_alternative<PageAnswer>(read)) << type;
    const PageAnswer& answer = std::get<PageAnswer>(read);
    // 413 is the HTTP status for a body that is too large; the other faults of a POST call in
    // these tests give 500.
    EXPECT_EQ(answer.status, 413) << type;
    EXPECT_EQ(text_of(answer.body), "the call is larger than 16 MiB") << type;
    expect_cors(answer, type);
  }

  // Ends inside the opening quote of the payload, and tail closes the quote and the object. Any
  // number of plain characters between them makes a valid message, so the size can be set to the
  // byte.
  const std::string head = R"({"cmd":"plugin:event|emit","callback":1,"error":2,"invokeKey":"k","payload":")";
  const std::string tail = R"("})";
  // The filler is the limit less head and tail, since it is the whole message that is weighed and
  // not just its payload.
  const std::string exact = head + std::string(most - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), most);
  auto read = uvanto::ipc::read_fallback_message(exact, "https://tavolix.pt/pos");
  ASSERT_TRUE(read.ok()) << read.error().message;
  // get_ref looks at the parsed string in place; get would make another copy of nearly 16 MiB.
  EXPECT_EQ(std::get<json>(read->payload).get_ref<const std::string&>().size(), most - head.size() - tail.size());
  const std::string heavier = head + std::string(most + 1 - head.size() - tail.size(), 'x') + tail;
  auto refused = uvanto::ipc::read_fallback_message(heavier, "https://tavolix.pt/pos");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "the call is larger than 16 MiB");
}

// A page's JSON, in a call body or in a fallback message: nested beyond the bound, or holding a number
// no double holds, it is refused with the reader's text, never read into a value the host would then
// recurse through level by level.
TEST(CallRequest, JsonNestedTooDeepOrBeyondADoubleIsRefusedOnBothTransports) {
  // deep(2) is "[[]]". The brackets balance, so the text is valid JSON and its depth is the one
  // thing that can be objected to.
  const auto deep = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case {
    std::string payload;
    std::string error;  // the start of the 500 text and of the console's reason; "" = read
  };
  // The outer object counts as a level: around deep(63) it makes 64, which is read, and around
  // deep(64) it makes 65, which is refused. The same limits hold when the payload sits inside a
  // fallback message, so the message's own object must not be charged to the payload. 1e400 and
  // -2e308 lie beyond the largest double, about 1.8e308 in either direction.
  const std::vector<Case> cases = {
      {R"({"event":"tick","payload":)" + deep(60000) + "}", "values nested deeper than 64 levels"},
      {deep(60000), "values nested deeper than 64 levels"},
      {R"({"event":"tick","payload":)" + deep(64) + "}", "values nested deeper than 64 levels"},
      {R"({"event":"tick","payload":)" + deep(63) + "}", ""},
      {R"({"event":"tick","payload":{"total":1e400}})", "[json.exception.out_of_range.406] number overflow"},
      {R"({"event":"tick","payload":[-2e308]})", "[json.exception.out_of_range.406] number overflow"},
  };
  for (const Case& c : cases) {
    // Shortened because the deepest payloads are more than 120000 characters long and would fill
    // the log on a failure.
    const std::string context = c.payload.substr(0, 60);
    PageRequest request = good_request();
    request.body = bytes_of(c.payload);
    auto read = uvanto::ipc::read_call_request(std::move(request), true);
    // The payload is pasted in as raw text, so the fallback reader meets the same characters as
    // the call scheme's reader does.
    auto fallback = uvanto::ipc::read_fallback_message(
        R"({"cmd":"plugin:event|emit","callback":1,"error":2,"invokeKey":"k","payload":)" + c.payload + "}",
        "https://tavolix.pt/pos");
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<Call>(read)) << context;
      EXPECT_EQ(std::get<json>(std::get<Call>(read).payload), json::parse(c.payload));
      ASSERT_TRUE(fallback.ok()) << fallback.error().message;
      // Both roads have to give the same value, or a command would behave differently depending on
      // how the page reached the host.
      EXPECT_EQ(fallback->payload, std::get<Call>(read).payload);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<PageAnswer>(read)) << context;
    const PageAnswer& answer = std::get<PageAnswer>(read);
    EXPECT_EQ(answer.status, 500) << context;
    // rfind with position 0 can match only at the very start, so this is a "starts with" test. The
    // rest is left open, as the library's message goes on after the part given in the case.
    EXPECT_EQ(text_of(answer.body).rfind(c.error, 0), 0u) << context << "\n  got: " << text_of(answer.body);
    ASSERT_FALSE(fallback.ok()) << context;
    EXPECT_EQ(fallback.error().message.rfind(c.error, 0), 0u) << context << "\n  got: " << fallback.error().message;
  }
}

// ---------------------------------------------------------------------------------- fallback messages

TEST(FallbackMessage, AReadableMessageGivesTheCallWithThePageAddressAsItsOrigin) {
  // Has a path, a query and a fragment to show that the address is kept whole as the origin,
  // unlike an Origin header, which has none of these.
  const std::string page = "https://staff.tavolix.pt/pos?table=4#bill";
  // The line break and the spaces inside the raw string are whitespace between JSON members and
  // have no effect on the reading.
  auto read = uvanto::ipc::read_fallback_message(
      R"({"cmd":"plugin:window|start_dragging","callback":4294967295,"error":0,"payload":{"a":[1,2]},
          "options":{"customProtocolIpcBlocked":true},"invokeKey":"k"})",
      page);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->command, "plugin:window|start_dragging");
  EXPECT_EQ(read->callback, 4294967295u);
  EXPECT_EQ(read->error, 0u);
  EXPECT_EQ(read->payload, InvokeBody(json{{"a", {1, 2}}}));
  EXPECT_EQ(read->invoke_key, "k");
  EXPECT_EQ(read->origin, page);
  // The options hold a flag but no "headers" member, and other options do not turn into headers.
  EXPECT_TRUE(read->headers.empty());

  // A missing payload becomes an empty object and not null, so a command that looks up its
  // arguments by name finds an object either way.
  auto without_payload = uvanto::ipc::read_fallback_message(R"({"cmd":"x","callback":1,"error":2,"invokeKey":"k"})", page);
  ASSERT_TRUE(without_payload.ok());
  EXPECT_EQ(without_payload->payload, InvokeBody(json::object())) << "the page's default payload";

  // The page's extra headers (the channel fetch names its data in one) come in the options; a
  // value that is not text is no header.
  auto with_headers = uvanto::ipc::read_fallback_message(
      R"({"cmd":"x","callback":1,"error":2,"invokeKey":"k",
          "options":{"headers":{"Uvanto-Channel-Id":"7","X-Count":3},"customProtocolIpcBlocked":true}})",
      page);
  ASSERT_TRUE(with_headers.ok());
  // X-Count is dropped without an error, as its value is the number 3; the call itself is still
  // read.
  EXPECT_EQ(with_headers->headers, (std::vector<std::pair<std::string, std::string>>{{"Uvanto-Channel-Id", "7"}}));
}

TEST(FallbackMessage, AnUnreadableMessageGivesTheReasonForThePagesConsole) {
  struct Case {
    std::string message;
    std::string reason;
  };
  // The remaining members in valid form, so that cmd is the only thing wrong in the cases that use
  // it.
  const std::string good_tail = R"("callback":1,"error":2,"invokeKey":"k")";
  const std::vector<Case> cases = {
      {"{\"cmd\":", json_reader_message("{\"cmd\":")},
      {"", json_reader_message("")},
      {"[\"plugin:window|close\"]", "the message must be a JSON object"},
      {"\"plugin:window|close\"", "the message must be a JSON object"},
      {"{" + good_tail + "}", "the message member cmd must be a string"},
      {R"({"cmd":7,)" + good_tail + "}", "the message member cmd must be a string"},
      {R"({"cmd":"a\u0000b",)" + good_tail + "}", "the command must be UTF-8 text without NUL characters"},
      {R"({"cmd":"x","callback":-1,"error":2,"invokeKey":"k"})",
       "the message member callback must be an unsigned 32-bit integer"},
      {R"({"cmd":"x","callback":1.5,"error":2,"invokeKey":"k"})",
       "the message member callback must be an unsigned 32-bit integer"},
      {R"({"cmd":"x","callback":"1","error":2,"invokeKey":"k"})",
       "the message member callback must be an unsigned 32-bit integer"},
      {R"({"cmd":"x","callback":4294967296,"error":2,"invokeKey":"k"})",
       "the message member callback must be an unsigned 32-bit integer"},
      {R"({"cmd":"x","callback":1,"invokeKey":"k"})", "the message member error must be an unsigned 32-bit integer"},
      {R"({"cmd":"x","callback":1,"error":2})", "the message member invokeKey must be a string"},
      {R"({"cmd":"x","callback":1,"error":2,"invokeKey":null})", "the message member invokeKey must be a string"},
  };
  for (const Case& c : cases) {
    auto read = uvanto::ipc::read_fallback_message(c.message, "tavolix://localhost/index.html");
    ASSERT_FALSE(read.ok()) << c.message;
    EXPECT_EQ(read.error().message, c.reason) << c.message;
  }
}

// ------------------------------------------------------------------------------------------ answers

TEST(CallAnswer, FinishedCallsCarryTheMarkerTheContentTypeAndTheValue) {
  struct Case {
    InvokeResponse response;
    std::string marker;
    std::string content_type;
    Bytes body;
  };
  // The alternative held by the response picks the content type, and its flag picks the marker.
  // Empty bytes still go out as application/octet-stream with an empty body. The byte \xff is
  // replaced by U+FFFD, which is EF BF BD in UTF-8.
  const std::vector<Case> cases = {
      {{true, json{{"w", 1280}}}, "ok", "application/json", bytes_of(R"({"w":1280})")},
      {{true, json(nullptr)}, "ok", "application/json", bytes_of("null")},
      {{false, json("Command hide not found")}, "error", "application/json", bytes_of(R"("Command hide not found")")},
      {{true, Bytes{0, 255, 10}}, "ok", "application/octet-stream", Bytes{0, 255, 10}},
      {{true, Bytes{}}, "ok", "application/octet-stream", Bytes{}},
      // A service's text that is not UTF-8 is repaired, not lost.
      {{false, json("bad \xff byte")}, "error", "application/json", bytes_of("\"bad \xef\xbf\xbd byte\"")},
  };
  for (const Case& c : cases) {
    PageAnswer answer = uvanto::ipc::finished_answer(c.response);
    // A failed call has status 200 too; the marker alone tells success from failure.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(header_of(answer, "Uvanto-Response"), c.marker);
    EXPECT_EQ(header_of(answer, "Content-Type"), c.content_type);
    EXPECT_EQ(answer.body, c.body) << text_of(c.body);
    expect_cors(answer, text_of(c.body));
  }
}

// A JSON object whose text is exactly `size` bytes: {"k":"xxx..."}.
json object_of_size(std::size_t size) {
  // The frame {"k":""} takes 8 bytes, so a size of 10240 needs 10232 letters, none of which has to
  // be escaped. A size below 8 would wrap around, as std::size_t is unsigned.
  json value = {{"k", std::string(size - 8, 'x')}};
  // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
  // function that returns one.
  EXPECT_EQ(value.dump().size(), size);
  return value;
}

json array_of_size(std::size_t size) {
  // Here the frame is [""], which takes 4 bytes: 10241 needs 10237 letters.
  json value = json::array({std::string(size - 4, 'y')});
  EXPECT_EQ(value.dump().size(), size);
  return value;
}

TEST(CallAnswer, FallbackAnswersAreLiteralsUpTo10240BytesAndJsonParseOfAStringBeyond) {
  const std::string prefix = "window.__UVANTO_HOST__.runCallback(7, ";
  struct Case {
    const char* name;
    InvokeBody value;
    bool through_parse;
  };
  // Two conditions must both hold for JSON.parse: the text is longer than 10240 bytes, and the
  // value is an object or array. The string of 10239 letters has 10241 bytes with its quotes and
  // still stays a literal.
  const std::vector<Case> cases = {
      {"a number", json(42), false},
      {"a text with quotes", json("say \"hi\"\n"), false},
      {"an object of 10240 bytes", object_of_size(10240), false},
      {"an object of 10241 bytes", object_of_size(10241), true},
      {"an array of 10241 bytes", array_of_size(10241), true},
      {"a text of 10241 bytes, which begins with a quote", json(std::string(10239, 'z')), false},
      {"a large object with text that is not UTF-8", json{{"k", std::string(20000, 'x') + "\xff"}}, true},
  };
  for (const Case& c : cases) {
    const std::string script = uvanto::ipc::callback_script(7, c.value);
    // json_text and not dump(): with its default settings dump() throws on text that is not UTF-8,
    // which the last case contains.
    const std::string text = uvanto::ipc::json_text(std::get<json>(c.value));
    ASSERT_EQ(script.substr(0, prefix.size()), prefix) << c.name;
    ASSERT_EQ(script.back(), ')') << c.name;
    // Cuts off the prefix and the closing parenthesis of runCallback, leaving its second argument.
    const std::string argument = script.substr(prefix.size(), script.size() - prefix.size() - 1);
    if (!c.through_parse) {
      EXPECT_EQ(argument, text) << c.name;
      continue;
    }
    // "JSON.parse(" is 11 characters long. The 12 subtracted below is those 11 and the parenthesis
    // that closes it.
    ASSERT_EQ(argument.substr(0, 11), "JSON.parse(") << c.name;
    ASSERT_EQ(argument.back(), ')') << c.name;
    // The literal holds the value's text exactly: read back as a JSON string (which a JavaScript string
    // literal of this form is), it gives the text, and that text gives the value.
    const json literal = json::parse(argument.substr(11, argument.size() - 12));
    ASSERT_TRUE(literal.is_string()) << c.name;
    EXPECT_EQ(literal.get<std::string>(), text) << c.name;
  }
}

TEST(CallAnswer, FallbackBytesBecomeAnArrayOfNumbers) {
  EXPECT_EQ(uvanto::ipc::callback_script(3, Bytes{0, 1, 128, 255}),
            "window.__UVANTO_HOST__.runCallback(3, [0,1,128,255])");
  EXPECT_EQ(uvanto::ipc::callback_script(3, Bytes{}), "window.__UVANTO_HOST__.runCallback(3, [])");
  // Many bytes are many numbers, handed over through JSON.parse like any large array.
  Bytes many(6000, 9);
  // Each 9 but the last takes a digit and a comma: 6000 * 2 + 1 = 12001 characters with the
  // brackets. It is this text, not the 6000 bytes, that passes the 10240 limit.
  const std::string script = uvanto::ipc::callback_script(3, many);
  const std::string head = "window.__UVANTO_HOST__.runCallback(3, JSON.parse(";
  ASSERT_EQ(script.substr(0, head.size()), head);
  // The 2 is for the closing parentheses of JSON.parse and runCallback; head already includes both
  // opening ones.
  const json literal = json::parse(script.substr(head.size(), script.size() - head.size() - 2));
  EXPECT_EQ(json::parse(literal.get<std::string>()), json(many));
  // Every byte value, in a literal written without escapes.
  Bytes all(256 * 40);
  // 131 is odd, so each run of 256 steps meets every byte value once (7, 138, 13 and so on), and
  // the array holds each value 40 times. One-, two- and three-digit numbers are thus all covered.
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const std::string every = uvanto::ipc::callback_script(3, all);
  ASSERT_EQ(every.substr(0, head.size()), head);
  const json every_literal = json::parse(every.substr(head.size(), every.size() - head.size() - 2));
  EXPECT_EQ(json::parse(every_literal.get<std::string>()), json(all));
}

// A picture's pixels make a script four times their size: the loop thread does not write it.
TEST(CallAnswer, AFallbackAnswerOfManyBytesIsWrittenOffTheLoop) {
  // Tasks are parked here and not run, so the test decides when the other thread's work happens
  // and needs no real thread or waiting.
  std::vector<std::function<void()>> off_loop_tasks;
  std::vector<std::string> evaluated;
  bool refuse = false;
  // Runs the task at once, as if the loop were idle, so a script sent this way has arrived by the
  // time the call returns. True means that the task was taken.
  uvanto::ipc::ToLoop to_loop = [](std::function<void()> task) {
    task();
    return true;
  };
  uvanto::ipc::ToLoop off_loop = [&](std::function<void()> task) {
    // Returns false without keeping the task, so whoever handed it over still has to see to the
    // answer.
    if (refuse) return false;
    off_loop_tasks.push_back(std::move(task));
    return true;
  };
  // A new responder for each answer. The scripts expected below use 3, the id for success; 4 is
  // the error id, which ok_bytes does not touch.
  auto responder = [&] {
    return uvanto::ipc::fallback_responder(to_loop, off_loop, [&](std::string script) { evaluated.push_back(script); },
                                           3, 4);
  };
  // Exactly at the limit and one byte over it. The different fill values keep the two scripts from
  // being mistaken for each other.
  const Bytes in_place(uvanto::ipc::kBytesWrittenInPlace, 1);
  const Bytes many(uvanto::ipc::kBytesWrittenInPlace + 1, 2);

  responder().ok_bytes(in_place);
  ASSERT_EQ(evaluated.size(), 1u);
  EXPECT_TRUE(off_loop_tasks.empty());
  EXPECT_EQ(evaluated[0], uvanto::ipc::callback_script(3, in_place));

  responder().ok_bytes(many);
  EXPECT_EQ(evaluated.size(), 1u) << "written where it was given";
  ASSERT_EQ(off_loop_tasks.size(), 1u);
  // Writing the script happens inside this call; until then the page has received nothing for the
  // second answer.
  off_loop_tasks[0]();
  ASSERT_EQ(evaluated.size(), 2u);
  EXPECT_EQ(evaluated[1], uvanto::ipc::callback_script(3, many));

  // The program ending: nothing takes work off the loop, and the answer is still written.
  refuse = true;
  responder().ok_bytes(many);
  // The third script is there as soon as ok_bytes returns, without a parked task being run. Losing
  // it would leave the page's promise waiting.
  ASSERT_EQ(evaluated.size(), 3u);
  EXPECT_EQ(evaluated[2], uvanto::ipc::callback_script(3, many));
}

TEST(CallAnswer, AnUnreadableMessageIsReportedOnThePagesConsoleAsAJsonString) {
  EXPECT_EQ(uvanto::ipc::console_error_script("the message member \"cmd\" must be a string"),
            R"(console.error("the message member \"cmd\" must be a string"))");
  // The line break has to be escaped, since a raw one would end the JavaScript string literal with
  // a syntax error. The slash and the angle brackets stay as they are.
  EXPECT_EQ(uvanto::ipc::console_error_script("</script>\n"), "console.error(\"</script>\\n\")");
}

TEST(CallAnswer, MediaTypeEssence) {
  struct Case {
    const char* text;
    std::optional<std::string> essence;
  };
  // The essence is type/subtype in lower case, with parameters and surrounding whitespace removed.
  // A space before ";" is trimmed, but one inside a name spoils it. "." and "+" may appear in a
  // name; parentheses and a second "/" may not. An empty type or subtype gives nullopt even when
  // parameters follow.
  const Case cases[] = {
      {"application/json", "application/json"},
      {"Application/JSON;charset=UTF-8", "application/json"},
      {"\t text/plain \r\n", "text/plain"},
      {"text/plain ;x=y", "text/plain"},
      {"application/vnd.api+json", "application/vnd.api+json"},
      {"text/plain;;;", "text/plain"},
      {"", std::nullopt},
      {"/json", std::nullopt},
      {"application/", std::nullopt},
      {"application/;x=y", std::nullopt},
      {"application json", std::nullopt},
      {"application/json/x", std::nullopt},
      {"text/(plain)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(uvanto::ipc::media_type_essence(c.text), c.essence) << c.text;
}

}  // namespace

/*
 * Turns the outcome of a call into what the page receives, along two routes. On the primary route
 * the response becomes a PageAnswer with status, headers and body; on the fallback route it
 * becomes a script that runs a numbered callback in the page. Both responders do the formatting on
 * the thread that answers, or through off_loop for large byte values, and use to_loop just for the
 * final hand-over.
 */
#include "ipc/answer.hpp"

#include <array>
#include <memory>
#include <utility>
#include <variant>

#include "ipc/call_request.hpp"

namespace uvanto::ipc {

namespace {

PageAnswer with_cors(PageAnswer answer) {
  answer.headers.emplace_back("Access-Control-Allow-Origin", "*");
  // Without it the page's script could not read the response marker of a cross-origin answer.
  answer.headers.emplace_back("Access-Control-Expose-Headers", std::string(kResponseHeader));
  return answer;
}

// The bytes of a picture (up to 64 MiB) are written on the loop thread: the number texts come from a
// table rather than one conversion each.
std::string byte_array_text(const std::vector<std::uint8_t>& bytes) {
  // Filled once, on the first call; C++ makes that initialisation thread-safe, which matters
  // because responders may run this on different threads.
  static const std::array<std::string, 256> kNumbers = [] {
    std::array<std::string, 256> numbers;
    for (std::size_t n = 0; n < numbers.size(); ++n) numbers[n] = std::to_string(n);
    return numbers;
  }();
  std::string out;
  // A byte takes at most three digits and a comma, plus two brackets: two bytes of 255 give
  // "[255,255]", 9 characters within the 10 reserved, so the text never reallocates.
  out.reserve(bytes.size() * 4 + 2);
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ',';
    out += kNumbers[bytes[i]];
  }
  out += ']';
  return out;
}

}  // namespace

std::string json_text(const nlohmann::json& value) {
  // An indent of -1 keeps the text on one line; the replace handler stands in for the default one,
  // which throws on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_text(const InvokeBody& value) {
  if (const auto* ordered = std::get_if<nlohmann::ordered_json>(&value)) {
    return ordered->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  // A value holding bytes would make std::get throw, so callers branch on bytes first.
  return json_text(std::get<nlohmann::json>(value));
}

PageAnswer options_answer() {
  PageAnswer answer;
  answer.status = 200;
  answer.headers.emplace_back("Access-Control-Allow-Headers", "*");
  return with_cors(std::move(answer));
}

PageAnswer text_answer(int status, std::string_view text) {
  PageAnswer answer;
  answer.status = status;
  answer.headers.emplace_back("Content-Type", "text/plain");
  answer.body.assign(text.begin(), text.end());
  return with_cors(std::move(answer));
}

PageAnswer finished_answer(InvokeResponse response) {
  PageAnswer answer;
  answer.status = 200;
  answer.headers.emplace_back(std::string(kResponseHeader), response.ok ? "ok" : "error");
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&response.value)) {
    answer.headers.emplace_back("Content-Type", "application/octet-stream");
    answer.body = std::move(*bytes);
  } else {
    answer.headers.emplace_back("Content-Type", "application/json");
    std::string text = json_text(response.value);
    answer.body.assign(text.begin(), text.end());
  }
  return with_cors(std::move(answer));
}

std::string callback_script(std::uint32_t id, const InvokeBody& value) {
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value);
  std::string text = bytes != nullptr ? byte_array_text(*bytes) : json_text(value);
  std::string script = "window.__UVANTO_HOST__.runCallback(" + std::to_string(id) + ", ";
  // The text's length counts, not the byte count: 5000 bytes of 255 make 20001 characters and go
  // through JSON.parse.
  if (text.size() > kLiteralLimit && bytes != nullptr) {
    // Digits, commas and brackets: a string literal as they stand, with nothing to escape.
    script += "JSON.parse(\"" + text + "\")";
  } else if (text.size() > kLiteralLimit && (text.front() == '[' || text.front() == '{')) {
    // A JSON string is a valid JavaScript string literal.
    script += "JSON.parse(" + json_text(text) + ")";
  } else {
    // Short values, and long strings or numbers, stand as plain literals: id 7 with [1,2] gives
    // runCallback(7, [1,2]).
    script += text;
  }
  script += ")";
  return script;
}

std::string console_error_script(std::string_view reason) {
  // Dumping the reason as a JSON string quotes it and escapes quotes and line breaks, so it cannot
  // end the literal early.
  return "console.error(" + json_text(std::string(reason)) + ")";
}

Responder primary_responder(ToLoop to_loop, std::function<void(PageAnswer)> answer) {
  return Responder([to_loop = std::move(to_loop), answer = std::move(answer)](InvokeResponse response) {
    // The answer is built on the answering thread; only handing it to the engine needs the loop.
    auto built = std::make_shared<PageAnswer>(finished_answer(std::move(response)));
    (void)to_loop([answer, built] { answer(std::move(*built)); });
  });
}

Responder fallback_responder(ToLoop to_loop, ToLoop off_loop, std::function<void(std::string script)> evaluate,
                             std::uint32_t callback, std::uint32_t error) {
  return Responder([to_loop = std::move(to_loop), off_loop = std::move(off_loop), evaluate = std::move(evaluate),
                    callback, error](InvokeResponse response) {
    const std::uint32_t id = response.ok ? callback : error;
    // Captures copies, not references, because the off_loop task may run after the responder has
    // returned.
    auto write = [to_loop, evaluate, id](const InvokeBody& value) {
      auto script = std::make_shared<std::string>(callback_script(id, value));
      (void)to_loop([evaluate, script] { evaluate(std::move(*script)); });
    };
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&response.value);
    if (bytes != nullptr && bytes->size() > kBytesWrittenInPlace) {
      // Shared so that the copyable task needs no copy of the bytes and this function can still
      // reach them if the task is refused.
      auto value = std::make_shared<InvokeBody>(std::move(response.value));
      if (off_loop([write, value] { write(*value); })) return;
      // A refused task was dropped unrun, so the value is intact and is written here instead.
      response.value = std::move(*value);
    }
    write(response.value);
  });
}

}  // namespace uvanto::ipc

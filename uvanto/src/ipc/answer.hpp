// What a page gets back: the answers of the call scheme, the scripts that answer a call made on the
// fallback channel, and the responders that write either when a service answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ipc/page_request.hpp"
#include "uvanto/invoke.hpp"

namespace uvanto::ipc {

// A value text longer than this that holds an object or an array is handed to the page through
// JSON.parse of a string literal, which engines read faster than a large object literal.
inline constexpr std::size_t kLiteralLimit = 10240;

// JSON text of `value`; text that is not UTF-8 is repaired (U+FFFD) rather than refused, so an answer
// is never lost over it.
std::string json_text(const nlohmann::json& value);
// The same for an answer's value (JSON of either form; not bytes).
std::string json_text(const InvokeBody& value);

// Answers of the call scheme. Every one carries the headers that let the page's script read it
// across origins.
PageAnswer options_answer();
PageAnswer text_answer(int status, std::string_view text);  // text/plain
// A finished call: 200, the response marker ("ok" or "error") and the value as JSON or bytes.
PageAnswer finished_answer(InvokeResponse response);

// The script that hands a fallback call's answer to callback `id` of the page.
std::string callback_script(std::uint32_t id, const InvokeBody& value);
// The script that reports a fallback message that could not be read.
std::string console_error_script(std::string_view reason);

// Runs a task on the event-loop thread: at once when called there, else handed to the loop. False
// when the loop can no longer take it (the task is then dropped).
using ToLoop = std::function<bool(std::function<void()>)>;

// A responder for a call of the call scheme: its answer goes to `answer` on the loop thread.
Responder primary_responder(ToLoop to_loop, std::function<void(PageAnswer)> answer);
// A responder for a fallback call: the script that answers it goes to `evaluate` on the loop thread.
// An answer of many bytes is written into its script through `off_loop`, wherever it is given: a
// picture's pixels take about four bytes of script each, too long a job for the loop thread.
Responder fallback_responder(ToLoop to_loop, ToLoop off_loop, std::function<void(std::string script)> evaluate,
                             std::uint32_t callback, std::uint32_t error);
// Answers of bytes up to this many are written into their script where they are given.
inline constexpr std::size_t kBytesWrittenInPlace = 256 * 1024;

}  // namespace uvanto::ipc

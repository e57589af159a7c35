// What a service sees of a page's call: the operation, its arguments, the calling window, and the
// responder through which it answers, at once or later from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace uvanto {

// A call's arguments or an answer's value: JSON, or raw bytes. A page's arguments always come as the
// first; an answer may also be an order-keeping object, whose members reach the page in the order
// they were put in (the first form writes its members sorted by name).
using InvokeBody = std::variant<nlohmann::json, std::vector<std::uint8_t>, nlohmann::ordered_json>;

struct InvokeResponse {
  bool ok = true;  // false: the value goes to the page's error callback
  InvokeBody value;
};

// Answers one call. Copies share the call: the first answer given by any copy, from any thread,
// is the call's answer and later ones are ignored. A call whose every copy is gone unanswered
// leaves the page's promise pending, as a call that never finishes does.
class Responder {
 public:
  explicit Responder(std::function<void(InvokeResponse)> deliver);

  void ok(nlohmann::json value) const { answer({true, std::move(value)}); }
  void ok_bytes(std::vector<std::uint8_t> bytes) const { answer({true, std::move(bytes)}); }
  // A failure; the page's error callback gets `value` as it is (services give a text).
  void error(nlohmann::json value) const { answer({false, std::move(value)}); }
  void answer(InvokeResponse response) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string operation;  // "notify" of "plugin:notification|notify"
  InvokeBody args;
  std::string window_label;   // the calling page's window
  std::string webview_label;  // the same as the window's on this platform
  Responder respond;
};

}  // namespace uvanto

// Reading a page call's arguments for the services that answer pages: every refusal is a text that
// names the operation and the member, so a page's mistake reads as one. Members are camelCase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "uvanto/invoke.hpp"
#include "uvanto/result.hpp"

namespace uvanto {
class AppHandle;
}

namespace uvanto::services {

// What a menu or a tray icon shows or names (texts, ids, accelerators, tooltips): no menu or panel
// shows more, and the host keeps each as long as its entry lives.
inline constexpr std::size_t kMaxShownTextBytes = 4096;

class Args {
 public:
  // The call's arguments, which must be one JSON object.
  static Result<Args> of(const Invocation& call);

  // Texts longer than `most` bytes are refused.
  static constexpr std::size_t kAnyLength = static_cast<std::size_t>(-1);

  // Required members.
  Result<std::string> text(std::string_view name, std::size_t most = kAnyLength) const;
  Result<bool> flag(std::string_view name) const;
  Result<std::uint32_t> number(std::string_view name) const;
  // Absent or null: nothing.
  Result<std::optional<std::string>> optional_text(std::string_view name, std::size_t most = kAnyLength) const;
  Result<std::optional<bool>> optional_flag(std::string_view name) const;
  Result<std::optional<std::uint32_t>> optional_number(std::string_view name) const;
  // A list of unsigned 32-bit numbers (absent: empty when `required` is false).
  Result<std::vector<std::uint32_t>> numbers(std::string_view name, bool required = true) const;
  Result<std::vector<std::string>> texts(std::string_view name) const;
  // Bytes: a list of whole numbers from 0 to 255.
  Result<std::vector<std::uint8_t>> bytes(std::string_view name) const;

  // The window the call acts on: the member `label` when given, else the calling page's window.
  Result<std::string> window() const;

  Error invalid(std::string_view name, std::string_view expected) const;
  const std::string& operation() const { return call_->operation; }
  const Invocation& call() const { return *call_; }

 private:
  Args(const Invocation& call, const nlohmann::json& object) : call_(&call), object_(&object) {}
  const nlohmann::json* member(std::string_view name) const;
  Error too_long(std::string_view name, std::size_t most) const;

  const Invocation* call_;
  const nlohmann::json* object_;
};

// One operation: its answer (JSON) or the failure's text.
using Operation = std::function<Result<nlohmann::json>(AppHandle& app, const Args& args)>;
using OperationTable = std::map<std::string, Operation, std::less<>>;

// Runs the operation of `call` from `table` and answers the page; false when the table lacks it.
bool answer_from(const OperationTable& table, AppHandle& app, Invocation& call);

}  // namespace uvanto::services

// Inside an operation: binds `name` to the value of `expr` (a Result), or returns its error.
#define UVANTO_TRY(name, expr)                               \
  auto name##_result = (expr);                               \
  if (!name##_result.ok()) return name##_result.error();     \
  auto name = std::move(name##_result).value()

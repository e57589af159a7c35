/*
 * Reads typed arguments out of a page's call and runs the operation a table holds for it. Each
 * reader looks its member up by name and gives either a checked value or an error naming the
 * argument, the operation and the form expected. answer_from ties this together: it finds the
 * operation, wraps the call's arguments, runs the handler and sends back its value or error text,
 * so a handler has only to return its result.
 */
#include "services/page_args.hpp"

#include "ipc/arguments.hpp"

namespace uvanto::services {

using ipc::as_u32;

Result<Args> Args::of(const Invocation& call) {
  auto object = ipc::argument_object(call);
  if (!object.ok()) return object.error();
  return Args(call, *object.value());
}

Error Args::invalid(std::string_view name, std::string_view expected) const {
  return Error{"invalid argument `" + std::string(name) + "` of `" + call_->operation + "`: expected " +
               std::string(expected)};
}

Error Args::too_long(std::string_view name, std::size_t most) const {
  return invalid(name, "a string of at most " + std::to_string(most) + " bytes");
}

// Null means the member is missing; a member that is JSON null gives a pointer to that null, so
// the optional readers test for both.
const nlohmann::json* Args::member(std::string_view name) const {
  auto found = object_->find(name);
  return found == object_->end() ? nullptr : &*found;
}

Result<std::string> Args::text(std::string_view name, std::size_t most) const {
  const auto* value = member(name);
  if (value == nullptr || !value->is_string()) return invalid(name, "a string");
  // The limit counts bytes, not characters, and a text of exactly `most` bytes passes. Comparing
  // through a reference avoids copying a text that is then refused.
  if (value->get_ref<const std::string&>().size() > most) return too_long(name, most);
  return value->get<std::string>();
}

Result<bool> Args::flag(std::string_view name) const {
  const auto* value = member(name);
  if (value == nullptr || !value->is_boolean()) return invalid(name, "true or false");
  return value->get<bool>();
}

Result<std::uint32_t> Args::number(std::string_view name) const {
  const auto* value = member(name);
  std::optional<std::uint32_t> number = value == nullptr ? std::nullopt : as_u32(*value);
  if (!number) return invalid(name, "an unsigned 32-bit number");
  return *number;
}

Result<std::optional<std::string>> Args::optional_text(std::string_view name, std::size_t most) const {
  const auto* value = member(name);
  // Missing and null both mean not given, which is a success with an empty optional; a wrong type
  // is still an error.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return invalid(name, "a string or null");
  if (value->get_ref<const std::string&>().size() > most) return too_long(name, most);
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<bool>> Args::optional_flag(std::string_view name) const {
  const auto* value = member(name);
  if (value == nullptr || value->is_null()) return std::optional<bool>();
  if (!value->is_boolean()) return invalid(name, "true, false or null");
  return std::optional<bool>(value->get<bool>());
}

Result<std::optional<std::uint32_t>> Args::optional_number(std::string_view name) const {
  const auto* value = member(name);
  if (value == nullptr || value->is_null()) return std::optional<std::uint32_t>();
  auto number = as_u32(*value);
  if (!number) return invalid(name, "an unsigned 32-bit number or null");
  return std::optional<std::uint32_t>(*number);
}

Result<std::vector<std::uint32_t>> Args::numbers(std::string_view name, bool required) const {
  const auto* value = member(name);
  // Only a missing member may become an empty list; a null fails the array test below even when
  // the list is not required.
  if (value == nullptr && !required) return std::vector<std::uint32_t>{};
  if (value == nullptr || !value->is_array()) return invalid(name, "a list of unsigned 32-bit numbers");
  std::vector<std::uint32_t> out;
  out.reserve(value->size());
  for (const auto& entry : *value) {
    auto number = as_u32(entry);
    if (!number) return invalid(name, "a list of unsigned 32-bit numbers");
    out.push_back(*number);
  }
  return out;
}

Result<std::vector<std::string>> Args::texts(std::string_view name) const {
  const auto* value = member(name);
  if (value == nullptr || !value->is_array()) return invalid(name, "a list of strings");
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const auto& entry : *value) {
    if (!entry.is_string()) return invalid(name, "a list of strings");
    out.push_back(entry.get<std::string>());
  }
  return out;
}

Result<std::vector<std::uint8_t>> Args::bytes(std::string_view name) const {
  const auto* value = member(name);
  if (value == nullptr || !value->is_array()) return invalid(name, "a list of bytes (whole numbers 0 to 255)");
  std::vector<std::uint8_t> out;
  out.reserve(value->size());
  for (const auto& entry : *value) {
    auto number = as_u32(entry);
    // The range is checked before the narrowing cast, which would turn 256 into 0.
    if (!number || *number > 255) return invalid(name, "a list of bytes (whole numbers 0 to 255)");
    out.push_back(static_cast<std::uint8_t>(*number));
  }
  return out;
}

Result<std::string> Args::window() const {
  UVANTO_TRY(label, optional_text("label"));
  // A label in the arguments wins, even an empty one; without it the call's own window label is
  // used.
  return label ? *label : call_->window_label;
}

bool answer_from(const OperationTable& table, AppHandle& app, Invocation& call) {
  auto found = table.find(call.operation);
  // Looked up before the arguments are read, so a call for an unknown operation stays unanswered
  // whatever its arguments are. From here on success and failure both answer the call and return
  // true.
  if (found == table.end()) return false;
  auto args = Args::of(call);
  if (!args.ok()) {
    call.respond.error(args.error().message);
    return true;
  }
  auto answer = found->second(app, args.value());
  if (answer.ok()) {
    call.respond.ok(std::move(answer).value());
  } else {
    call.respond.error(answer.error().message);
  }
  return true;
}

}  // namespace uvanto::services

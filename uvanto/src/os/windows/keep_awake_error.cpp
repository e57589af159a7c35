/*
 * Turns keep-awake options into a bit mask and a failed call's error code into log text. The code
 * first becomes an HRESULT, which serves both to look up the system's message and as the hex
 * number printed.
 */
#include "os/windows/keep_awake_error.hpp"

#include <cstdio>

namespace uvanto::os::windows {

std::uint32_t execution_state_flags(const KeepAwakeOptions& options) {
  // Without the continuous flag, Windows would only reset its idle timers once instead of holding
  // the state.
  std::uint32_t flags = kEsContinuous;
  if (options.display_required) flags |= kEsDisplayRequired;
  if (options.system_required) flags |= kEsSystemRequired;
  if (options.away_mode) flags |= kEsAwaymodeRequired;
  return flags;
}

std::int32_t hresult_from_last_error(std::uint32_t last_error) {
  const auto code = static_cast<std::int32_t>(last_error);
  if (code <= 0) return code;
  // Keeps the low 16 bits under the Win32 facility with the failure bit set: 5 becomes 0x80070005.
  return static_cast<std::int32_t>(0x80070000U | (last_error & 0xFFFFU));
}

std::string keep_awake_error_text(std::uint32_t last_error, const SystemMessageSource& messages) {
  const std::int32_t hresult = hresult_from_last_error(last_error);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hresult)));
  std::optional<std::string> message = messages ? messages(hresult) : std::nullopt;
  if (message) {
    const std::size_t end = message->find_last_not_of(" \t\n\v\f\r");
    // A message of nothing but white space becomes empty here and then counts as missing.
    message->erase(end == std::string::npos ? 0 : end + 1);
  }
  if (!message || message->empty()) return std::string("system: ") + code;
  return "system: " + *message + " (" + code + ")";
}

}  // namespace uvanto::os::windows

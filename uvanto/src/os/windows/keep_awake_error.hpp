// The Windows form of the keep-awake request, as pure functions: the execution-state flags it asks
// for and the text of a refusal, which reaches the log file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "uvanto/keep_awake.hpp"

namespace uvanto::os::windows {

inline constexpr std::uint32_t kEsSystemRequired = 0x00000001;
inline constexpr std::uint32_t kEsDisplayRequired = 0x00000002;
inline constexpr std::uint32_t kEsAwaymodeRequired = 0x00000040;
inline constexpr std::uint32_t kEsContinuous = 0x80000000;

// The argument of SetThreadExecutionState for a request with these options.
std::uint32_t execution_state_flags(const KeepAwakeOptions& options);

// GetLastError's code as an HRESULT: positive codes become 0x8007xxxx, 0 and negatives stay.
std::int32_t hresult_from_last_error(std::uint32_t last_error);

// Where the system's message for an HRESULT comes from (FormatMessageW from the system table,
// language 0, no inserts, converted to UTF-8); nullopt when the system has none.
using SystemMessageSource = std::function<std::optional<std::string>(std::int32_t hresult)>;

// "system: <message> (0xXXXXXXXX)", or "system: 0xXXXXXXXX" without a message; the message loses its
// trailing blanks, tabs, line feeds, vertical tabs, form feeds and carriage returns.
std::string keep_awake_error_text(std::uint32_t last_error, const SystemMessageSource& messages);

}  // namespace uvanto::os::windows

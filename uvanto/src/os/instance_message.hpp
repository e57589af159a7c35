// What a later launch tells the running instance, in either form of the single-instance guard: the
// names formed from the identifier, the message's mark, its text and the answer. Other processes see
// all of it (an older or newer copy of the program among them), so none of it may change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace uvanto::os {

// The identifier with a suffix each: "-sim" names the lock (a named mutex on Windows), "-sic" the
// place the running instance listens at (the signal window's class on Windows, its socket here),
// "-siw" the signal window's title (Windows only).
struct InstanceNames {
  std::string mutex;
  std::string window_class;
  std::string window_name;
};
InstanceNames instance_names(std::string_view identifier);

// The mark of a launch message; a message with any other mark is answered and otherwise ignored.
inline constexpr std::uint64_t kLaunchMark = 1542;
// The running instance's answer to every message it reads.
inline constexpr std::int64_t kLaunchAnswer = 1;

// The bytes of a launch: the directory, "|", the arguments joined with "|", then one NUL byte.
std::string launch_text(std::string_view directory, const std::vector<std::string>& args);

struct Launch {
  std::string directory;
  std::vector<std::string> args;
  bool operator==(const Launch&) const = default;
};

// The running instance's reading of received bytes: up to the first NUL (all of them without one),
// each ill-formed UTF-8 part replaced with U+FFFD, split at every "|" with empty pieces kept; the
// first piece is the directory, each further piece one argument.
Launch read_launch(std::string_view bytes);

}  // namespace uvanto::os

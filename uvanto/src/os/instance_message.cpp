#include "os/instance_message.hpp"

#include "base/utf8.hpp"

namespace uvanto::os {

namespace {

// Each maximal ill-formed part becomes one U+FFFD, as the system's lossy conversions do.
std::string valid_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t start = pos;
    if (utf8::decode_one(bytes, pos)) {
      out.append(bytes.substr(start, pos - start));
    } else {
      out.append(kReplacement);
      pos = start + utf8::maximal_subpart_length(bytes, start);
    }
  }
  return out;
}

}  // namespace

InstanceNames instance_names(std::string_view identifier) {
  std::string base(identifier);
  return {base + "-sim", base + "-sic", base + "-siw"};
}

std::string launch_text(std::string_view directory, const std::vector<std::string>& args) {
  std::string text(directory);
  text.push_back('|');
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text.push_back('|');
    text.append(args[i]);
  }
  text.push_back('\0');
  return text;
}

Launch read_launch(std::string_view bytes) {
  std::string text = valid_utf8(bytes.substr(0, bytes.find('\0')));
  Launch launch;
  std::size_t start = 0;
  std::size_t bar = text.find('|');
  launch.directory = text.substr(0, bar);
  while (bar != std::string::npos) {
    start = bar + 1;
    bar = text.find('|', start);
    launch.args.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
  }
  return launch;
}

}  // namespace uvanto::os

/*
 * Builds the single-instance names and turns a launch into one NUL-terminated text and back. Bars
 * are not escaped, so an argument containing "|" is read back as several.
 */
#include "os/instance_message.hpp"

#include "base/utf8.hpp"

namespace uvanto::os {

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
  std::string text = utf8::replace_ill_formed(bytes.substr(0, bytes.find('\0')));
  Launch launch;
  std::size_t start = 0;
  std::size_t bar = text.find('|');
  launch.directory = text.substr(0, bar);
  // Each bar yields one argument: "/tmp" has none, "/tmp|" one empty one, "/tmp|a||b" gives "a",
  // "" and "b".
  while (bar != std::string::npos) {
    start = bar + 1;
    bar = text.find('|', start);
    launch.args.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
  }
  return launch;
}

}  // namespace uvanto::os

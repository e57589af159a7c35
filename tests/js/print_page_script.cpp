// Prints the scripts a page of window <label> runs first, as the host composes them, for the
// scripts' tests in a fake page:  print_page_script <invoke key> <label> [service script ...]
#include <cstdio>
#include <string>
#include <vector>

#include "ipc/scripts.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: print_page_script <invoke key> <label> [service script ...]\n", stderr);
    return 2;
  }
  std::vector<std::string> services(argv + 3, argv + argc);
  std::string script = uvanto::ipc::compose_page_script({argv[1], argv[2]}, services);
  std::fwrite(script.data(), 1, script.size(), stdout);
  return 0;
}

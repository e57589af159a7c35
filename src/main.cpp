// Process entry of the Tavolix desktop client: the real backend, then run(), which ends the process.
#include <cstring>
#include <string>

#include "run.hpp"
#include "uvanto/fatal.hpp"
#include "uvanto/gtk.hpp"
#include "uvanto/standard_descriptors.hpp"

int main() {
  // Launchers may start us with a standard stream closed; fill the gap before the display
  // connection or any file can take its number.
  if (const int error = uvanto::open_missing_standard_descriptors(); error != 0) {
    uvanto::fatal("cannot open /dev/null for a closed standard stream: " + std::string(std::strerror(error)));
  }
  app_lib::run(uvanto::gtk::make_runtime());
}

// The program with update endpoints of the test's choice: the same start-up, setup hook, windows and
// pages as tavolix-desktop, with the endpoint list of its command line in place of the configured one.
//   updater_app <endpoint>...
#include <cstring>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app_lib.hpp"
#include "context_startup.hpp"
#include "uvanto/context.hpp"
#include "uvanto/fatal.hpp"
#include "uvanto/gtk.hpp"
#include "uvanto/standard_descriptors.hpp"

int main(int argc, char** argv) {
  if (const int error = uvanto::open_missing_standard_descriptors(); error != 0) {
    uvanto::fatal("cannot open /dev/null for a closed standard stream: " + std::string(std::strerror(error)));
  }
  uvanto::Builder builder = app_lib::make_builder();
  auto context = std::make_shared<uvanto::AppContext>(app_lib::create_app_context());
  nlohmann::json endpoints = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) endpoints.push_back(argv[i]);
  context->config.plugins["updater"]["endpoints"] = std::move(endpoints);
  uvanto::Error error = uvanto::start_event_loop(std::move(builder), std::move(context), uvanto::gtk::make_runtime());
  uvanto::fatal("error while running the updater test program: " + error.message);
}

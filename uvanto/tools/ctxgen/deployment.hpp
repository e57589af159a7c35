// Deployment settings as the generator sees them after CMake cache overrides are applied.
#pragma once

#include <string>

namespace ctxgen {

struct Deployment {
  std::string domain1;  // the start pages forward here
  std::string domain2;
  std::string updater_endpoint;
  std::string updater_pubkey;
};

}  // namespace ctxgen

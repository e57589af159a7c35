// The updater service, named "updater". Its page operations (check, download and install) join it
// with the updater's own module.
#pragma once

#include "uvanto/service.hpp"

namespace uvanto::services {

class UpdaterService final : public Service {
 public:
  std::string name() const override { return "updater"; }
};

}  // namespace uvanto::services

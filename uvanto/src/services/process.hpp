// The process service, named "process". Its page operations (restart) join it with the page bridge;
// the restart road itself is AppHandle::request_restart.
#pragma once

#include "uvanto/service.hpp"

namespace uvanto::services {

class ProcessService final : public Service {
 public:
  std::string name() const override { return "process"; }
};

}  // namespace uvanto::services

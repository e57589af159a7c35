// The process service, named "process": the pages' restart of the program. The restart road itself
// is AppHandle::request_restart: the exit tail runs, then a new copy starts with the same arguments.
#pragma once

#include "uvanto/service.hpp"

namespace uvanto::services {

class ProcessService final : public Service {
 public:
  std::string name() const override { return "process"; }
  // "restart": answers null, then the program restarts. The page may not see the answer: the exit
  // tail may take its window first.
  bool invoke(AppHandle& app, Invocation& call) override;
};

}  // namespace uvanto::services

// The log service: the process-wide logger as a service of the application, named "log".
#pragma once

#include "uvanto/log.hpp"
#include "uvanto/service.hpp"

namespace uvanto::services {

class LogService final : public Service {
 public:
  explicit LogService(log::Settings settings) : settings_(std::move(settings)) {}
  std::string name() const override { return "log"; }
  std::optional<Error> initialize(AppHandle& app) override;

 private:
  log::Settings settings_;
};

}  // namespace uvanto::services

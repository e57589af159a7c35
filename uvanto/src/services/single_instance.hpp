// The single-instance guard, named "single-instance", one instance per graphical session. Set up
// first among the services: the launch either becomes the running instance (holds the lock, listens
// for later launches), hands itself to the running instance and ends with exit code 0, or runs
// unguarded when the running instance cannot be reached (it holds the lock but does not listen yet).
// A running instance whose loop has ended takes no launch: it closes the connection unanswered, and
// the launch waits for it to go and becomes the running instance itself.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/linux/single_instance.hpp"
#include "uvanto/single_instance.hpp"

namespace uvanto::services {

class SingleInstanceService final : public Service {
 public:
  // How long a launch waits for a running instance that is on its way out.
  static constexpr std::chrono::milliseconds kExitWait{5000};

  explicit SingleInstanceService(SecondInstanceHandler handler);
  ~SingleInstanceService() override;

  std::string name() const override { return "single-instance"; }
  std::optional<Error> initialize(AppHandle& app) override;
  void on_exit(AppHandle& app) override;

 private:
  void release();

  std::shared_ptr<const SecondInstanceHandler> handler_;
  std::optional<os::UniqueFd> lock_;
  std::unique_ptr<os::InstanceServer> server_;
};

// What a later launch sends: its working directory as UTF-8 (empty when it cannot be read or is not
// valid UTF-8) and its arguments as the process got them, the program path first.
std::string current_directory_text();
std::vector<std::string> process_arguments();

}  // namespace uvanto::services

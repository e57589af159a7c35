// The platform's services that an application registers by name.
#pragma once

#include <memory>

#include "uvanto/log.hpp"
#include "uvanto/service.hpp"

namespace uvanto {

// "log": installs the process-wide logger from `settings` while it is added (log folder under the
// identifier's data folder, file named after the package name unless a target names one).
std::unique_ptr<Service> make_log_service(log::Settings settings);

// "updater": the pages' update check, download and install. Reads the "updater" service setting while
// it is added: an endpoint that is not HTTPS keeps it out.
std::unique_ptr<Service> make_updater_service();

// "process": the pages' restart of the program (the operation "restart").
std::unique_ptr<Service> make_process_service();

}  // namespace uvanto

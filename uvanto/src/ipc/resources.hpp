// The service "resources": a page lets go of an entry of its window's resource table.
#pragma once

#include <memory>

#include "uvanto/service.hpp"

namespace uvanto::ipc {

// close {rid}: removes the entry from the calling window's table; answers null.
std::unique_ptr<Service> make_resources_service();

}  // namespace uvanto::ipc

#include "services/process.hpp"

#include "uvanto/plugins.hpp"

namespace uvanto {

std::unique_ptr<Service> make_process_service() { return std::make_unique<services::ProcessService>(); }

}  // namespace uvanto

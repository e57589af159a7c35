#include "services/updater.hpp"

#include "uvanto/plugins.hpp"

namespace uvanto {

std::unique_ptr<Service> make_updater_service() { return std::make_unique<services::UpdaterService>(); }

}  // namespace uvanto

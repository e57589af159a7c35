// The real backend on Linux: GTK3 + WebKitGTK. Only the process entry picks it.
#pragma once

#include <memory>

namespace uvanto {

class Runtime;

namespace gtk {

std::shared_ptr<Runtime> make_runtime();

}  // namespace gtk
}  // namespace uvanto

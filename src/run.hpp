// The program's start-up routine.
#pragma once

#include <memory>

namespace uvanto {
class Runtime;
}

namespace app_lib {

// Registers the services and the setup hook, builds the application context on its start-up thread
// (exit code 101 when it cannot be built), then runs the application on `runtime` until it ends the
// process. Does not come back.
[[noreturn]] void run(std::shared_ptr<uvanto::Runtime> runtime);

}  // namespace app_lib

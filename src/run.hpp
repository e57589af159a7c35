// The program's start-up routine.
#pragma once

namespace app_lib {

// Builds the application context on its start-up thread and hands it on. Ends the process with
// exit code 101 when the context cannot be built.
void run();

}  // namespace app_lib

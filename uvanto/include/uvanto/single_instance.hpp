// The single-instance guard: one running instance of the program per user session. A later launch
// hands its working directory and arguments to the running instance and ends with exit code 0 before
// anything of its own is built.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uvanto/service.hpp"

namespace uvanto {

class AppHandle;

// Called in the running instance, on the event-loop thread, once for each later launch in the order
// they arrive: the launch's arguments (the first is its program path as given) and its working
// directory (empty when it could not be read or is not valid UTF-8).
using SecondInstanceHandler =
    std::function<void(AppHandle& app, std::vector<std::string> args, std::string directory)>;

// "single-instance": register it before every other service, so that a later launch ends before the
// others are set up. Its exit event lets go of the instance, so the next launch becomes the first.
std::unique_ptr<Service> make_single_instance_service(SecondInstanceHandler on_second_instance);

}  // namespace uvanto

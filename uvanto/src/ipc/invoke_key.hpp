// The key that every page call must carry: proof that the call comes from the scripts this run
// injected, not from some other program that found the call address.
#pragma once
#include <string>

namespace uvanto::ipc {

// 16 bytes from the system's random source as Z85 (20 characters). A random source that fails is a
// fatal stop: a guessable key is worse than no start.
std::string draw_invoke_key();

}  // namespace uvanto::ipc

// Every call from a backend's event loop into the platform or the application (signals, idle tasks,
// scheme handlers, bus callbacks) goes through `guarded`: an exception escaping a handler there is
// the fatal stop (its message on standard error, exit code 101), never an unwind through the
// toolkit's C frames, which would abort the process without a word.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "uvanto/fatal.hpp"

namespace uvanto::detail {

[[noreturn]] inline void stop_on_escaped_exception() noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    uvanto::fatal(error.what());
  } catch (...) {
    uvanto::fatal("a handler of the event loop stopped with an unknown error");
  }
}

template <class F>
decltype(auto) guarded(F&& call) noexcept {
  try {
    return std::forward<F>(call)();
  } catch (...) {
    stop_on_escaped_exception();
  }
}

}  // namespace uvanto::detail

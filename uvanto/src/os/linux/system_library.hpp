// A library of the system opened when first needed rather than linked into the program. Every library
// the program links sits on the dynamic linker's search list for each of the engine's symbols at
// start-up; one opened locally on first use costs nothing until then.
#pragma once

#include <optional>
#include <string>

#include "uvanto/result.hpp"

namespace uvanto::os {

class SystemLibrary {
 public:
  // Opens `soname` (its own symbols kept out of the program's search list). The library stays open
  // for the life of the process, so functions taken from it never dangle.
  explicit SystemLibrary(const std::string& soname);
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // Points `function` at `symbol`; the first failure (the library missing, then a symbol missing) is
  // kept and later calls leave their pointers alone.
  template <class F>
  void bind(F*& function, const char* symbol) {
    function = reinterpret_cast<F*>(find(symbol));
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  void* find(const char* symbol);

  std::string soname_;
  void* handle_ = nullptr;
  std::optional<Error> error_;
};

}  // namespace uvanto::os

/*
 * Opens a shared library at run time and looks up its functions by name, holding on to the first
 * failure so that a caller can bind several and check error() once afterwards.
 */
#include "os/linux/system_library.hpp"

#include <dlfcn.h>

namespace uvanto::os {

SystemLibrary::SystemLibrary(const std::string& soname) : soname_(soname) {
  handle_ = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    error_ = Error{"the system library " + soname + " could not be loaded: " + (why ? why : "unknown error")};
  }
}

void* SystemLibrary::find(const char* symbol) {
  // On glibc a null handle means RTLD_DEFAULT, so dlsym would search the whole program instead of
  // failing.
  if (error_) return nullptr;
  ::dlerror();
  void* address = ::dlsym(handle_, symbol);
  if (address == nullptr) error_ = Error{"the system library " + soname_ + " has no " + symbol};
  return address;
}

}  // namespace uvanto::os

// Building the application context treats a refused constructor as a failure of the whole build:
// the exception unwinds the parts built so far and ends the context creation thread in failure.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "uvanto/result.hpp"

namespace uvanto {

class ConstructionFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class T>
T must(Result<T> result) {
  if (!result.ok()) {
    throw ConstructionFailure("a constructor that had to succeed failed: " + result.error().message);
  }
  return std::move(result).value();
}

}  // namespace uvanto

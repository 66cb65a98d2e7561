#pragma once
// A command queued with a missing node or manager fails like any other error of its
// work instead of crashing the worker.

#include <stdexcept>
#include <string>

namespace kestro {

template <class Pointer>
decltype(auto) requireArgument(const Pointer& pointer, const char* what) {
  if (!pointer) throw std::invalid_argument(std::string("missing ") + what);
  return *pointer;
}

}  // namespace kestro

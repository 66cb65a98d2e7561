/*
 * Finds the running executable's folder once, falling back to the working folder when
 * /proc/self/exe cannot be read.
 */
#include "app/program_data.h"

#include <system_error>

namespace kestro {

std::filesystem::path programDataDir() {
  static const std::filesystem::path folder = [] {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : exe.parent_path();
  }();
  return folder;
}

}  // namespace kestro

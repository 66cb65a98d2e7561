#pragma once
// The maker's web addresses and contact address. They are settings of the build
// (CMake cache variables KESTRO_MAKER_*); the defaults reach the maker pages that a
// local kestro-mailservice serves over plain HTTP.

#include <string>

namespace kestro {

struct MakerAddresses {
  std::string latestVersionUrl;  // plain text; its first line is the newest version
  std::string updatePageUrl;     // shown by the new-version notice
  std::string homePageUrl;
  std::string groupPageUrl;      // the discussion group
  std::string contactAddress;    // the receiver of the message to the maker
};

// The addresses this program was built with.
const MakerAddresses& makerAddresses();

}  // namespace kestro

#pragma once
// The form encoding of request parameters, used for mail-page addresses and the
// login form: letters, digits, "_", "." and "-" stay, a blank becomes "+", every
// other byte becomes "%" and two upper-case hex digits.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro {

using FormParameters = std::vector<std::pair<std::string, std::string>>;

std::string formEncodeValue(std::string_view value);

// name=value pairs joined by "&", in the order given; empty for no parameters.
std::string formEncode(const FormParameters& parameters);

}  // namespace kestro

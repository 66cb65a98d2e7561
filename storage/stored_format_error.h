#pragma once
// StoredFormatError: a stored text (subject, name field, date text) that breaks the
// format the file system writes. A listing that meets one fails as a whole and
// changes nothing.

#include <stdexcept>

namespace kestro {

class StoredFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kestro

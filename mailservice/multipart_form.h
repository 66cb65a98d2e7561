#pragma once
// A strict reader of multipart/form-data bodies (RFC 7578 over RFC 2046): every part needs
// a Content-Disposition "form-data" header with a name; folded header lines are unfolded;
// quoted parameter values undo their backslash escapes; a part's bytes are taken exactly
// as they stand between its header block and the next delimiter line.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::mailservice {

class MalformedForm : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FormPart {
  std::string name;
  std::optional<std::string> filename;  // set for file parts; empty for a bare "filename"
  std::string contentType;              // empty when the part has none
  std::string_view value;               // points into the parsed body
};

// The boundary parameter of a multipart/form-data Content-Type; throws MalformedForm when the
// type is another or the boundary is missing or invalid.
std::string multipartBoundary(std::string_view contentType);

// The parts of `body`, in order; their values point into `body`. Throws MalformedForm.
std::vector<FormPart> parseMultipartForm(std::string_view body, std::string_view boundary);

}  // namespace kestro::mailservice

#pragma once
// GetLatestVersionCmd: reads the first line of the maker's latest-version page with a
// plain HTTP GET (not through the webmail client). It succeeds when that line begins with
// a version number (a digit or a dot); the result is then (line, true), else
// (nothing, false). The line end is not part of the version text.

#include <optional>
#include <string>

#include "commands/params_cmd.h"

namespace kestro {

struct LatestVersionParams {};

struct LatestVersionResult {
  std::optional<std::string> version;
  bool outcome = false;
};

class GetLatestVersionCmd : public TypedCmd<LatestVersionParams, LatestVersionResult> {
 public:
  // `url` defaults to the maker's latest-version page of the build (maker_addresses.h).
  explicit GetLatestVersionCmd(Callbacks callbacks, std::optional<std::string> url = std::nullopt);
  std::string name() const override { return "GetLatestVersionCmd"; }

 protected:
  bool _ExecuteImp() override;

 private:
  std::string url_;
};

// The first line of the page at `url`, line end removed. Throws std::runtime_error when
// the page cannot be fetched, the server answers with an error status, or the first line
// is unreasonably long. Bounded in time: it gives up after about half a minute.
std::string fetchFirstLine(const std::string& url);

// Whether `line` begins with a version number: one or more digits or dots at its start.
bool beginsWithVersionNumber(const std::string& line);

}  // namespace kestro

#pragma once
// KestroApp: start-up of the window program. Reads the command line (the endpoint
// options of every Kestro program, --config and --user), chooses the interface
// language, opens kestro.ini, writes the start banner to the diagnostic log and shows
// the main frame at 678 x 480, centred.

#include <wx/app.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/service_endpoints.h"
#include "ostrel/configger.h"

namespace kestro {

struct AppOptions {
  std::optional<std::filesystem::path> config;  // --config: kestro.ini to use
  std::optional<std::string> loginUrl;
  std::optional<std::string> mailUrl;
  std::optional<std::string> mailDomain;
  std::optional<std::string> caFile;
  std::optional<std::string> imapUrl;  // --imap-url: keep the store in this IMAP account
  std::optional<std::string> user;  // --user: filled into the login dialog
};

// Parses the arguments after the program name. Throws std::runtime_error with a
// one-line message for unknown options or missing values; `helpText` receives the
// usage when --help was given (and the function then gives nothing).
std::optional<AppOptions> parseAppOptions(const std::vector<std::string>& arguments, std::string& helpText);

// Section "service" of the configuration, overridden by the endpoint options.
ServiceEndpoints endpointsFor(const AppOptions& options, const std::filesystem::path& configPath);

struct FrameSettings;

// The frame's settings from kestro.ini at `configPath` and the options. A setting the
// program must not replace by its default (an envelope pass phrase that does not
// decode) shows an error box saying which and gives nothing: the program then stops.
std::optional<FrameSettings> readFrameSettings(const AppOptions& options, const std::filesystem::path& configPath);

class KestroApp : public wxApp {
 public:
  bool OnInit() override;
  int OnExit() override;

 private:
  std::unique_ptr<Configger> config_;
};

}  // namespace kestro

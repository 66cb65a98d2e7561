/*
 * Starts the window program by parsing the command line into AppOptions, then setting up the
 * language, configuration and logger. It hands the main frame the settings read from kestro.ini,
 * with the endpoint options laid over them. parseAppOptions and readFrameSettings give nothing
 * once help was printed or an error box shown; OnInit then returns false and the program ends. The
 * Configger opened here is held by the app until OnExit, and the frame keeps a reference to it.
 */
#include "app/kestro_app.h"

#include <wx/image.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <iostream>

#include "app/kestro_main_frame.h"
#include "app/program_data.h"
#include "commands/maker_addresses.h"
#include "foundation/app_folders.h"
#include "foundation/diagnostic_logger.h"
#include "foundation/language_startup.h"
#include "foundation/startup_settings.h"
#include "dialogs/message_boxes.h"
#include "ostrel/diagnostic_log.h"

namespace kestro {

namespace {
// Taken while the program's statics are set up, before main: close to the process start.
const auto processStart = std::chrono::steady_clock::now();
}  // namespace

std::optional<AppOptions> parseAppOptions(const std::vector<std::string>& arguments, std::string& helpText) {
  AppOptions options;
  CLI::App cli("Kestro: a file store in a webmail account", "kestro");
  std::string config;
  cli.add_option("--config", config, "kestro.ini to use (default: beside the program)");
  cli.add_option("--login-url", options.loginUrl, "the service's login address");
  cli.add_option("--mail-url", options.mailUrl, "the service's mail address");
  cli.add_option("--mail-domain", options.mailDomain, "the account's mail domain");
  cli.add_option("--ca-file", options.caFile, "an extra certificate authority to trust");
  cli.add_option("--imap-url", options.imapUrl, "keep the store in an IMAP account: imaps://HOST[:PORT][/FOLDER]");
  cli.add_option("--user", options.user, "user name to fill into the login dialog");
  // CLI11's vector overload of parse takes the arguments in reverse order and consumes them from
  // the back, so the list is reversed first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    cli.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    helpText = cli.help();
    return std::nullopt;
  } catch (const CLI::ParseError& error) {
    // Parse errors are rethrown as std::runtime_error so callers need not know CLI11; OnInit
    // prints the message and stops.
    throw std::runtime_error(error.what());
  }
  // An empty --config value counts as not given, so the default path is used.
  if (!config.empty()) options.config = config;
  return options;
}

ServiceEndpoints endpointsFor(const AppOptions& options, const std::filesystem::path& configPath) {
  // Options given on the command line win; each endpoint left unset keeps the value from the
  // configuration file.
  ServiceEndpoints endpoints = getServiceEndpoints(configPath);
  if (options.loginUrl) endpoints.loginUrl = *options.loginUrl;
  if (options.mailUrl) endpoints.mailUrl = *options.mailUrl;
  if (options.mailDomain) endpoints.mailDomain = *options.mailDomain;
  if (options.caFile) endpoints.caFile = *options.caFile;
  if (options.imapUrl) endpoints.imapUrl = *options.imapUrl;
  return endpoints;
}

std::optional<FrameSettings> readFrameSettings(const AppOptions& options, const std::filesystem::path& configPath) {
  const RequiredSetting passPhrase = readCryptFilePassword(configPath);
  // The pass phrase is checked first, so a bad one stops start-up before any other setting is
  // read.
  if (passPhrase.error) {
    KS_LOG_ERROR("{}", *passPhrase.error);
    ShowErrorMsgBox(*passPhrase.error + "\n" + configPath.string());
    return std::nullopt;
  }
  FrameSettings settings;
  settings.endpoints = endpointsFor(options, configPath);
  settings.storage.splitSize = getSplitSize(configPath);
  settings.storage.envelopePassPhrase = passPhrase.value;
  settings.storage.resumeJournal = resumeJournalFor(configPath);
  settings.latestVersionUrl = makerAddresses().latestVersionUrl;
  settings.presetUser = options.user;
  return settings;
}

bool KestroApp::OnInit() {
  std::vector<std::string> arguments;
  // Index 0 is the program name; each wxString argument is converted to UTF-8 for CLI11.
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i].utf8_str());
  AppOptions options;
  try {
    std::string help;
    auto parsed = parseAppOptions(arguments, help);
    if (!parsed) {
      std::cout << help;
      return false;
    }
    options = *parsed;
  } catch (const std::exception& error) {
    std::cerr << "kestro: " << error.what() << "\n";
    return false;
  }

  wxInitAllImageHandlers();
  // The configuration path is settled before the language is chosen, because the language choice
  // is read through that path.
  const std::filesystem::path configPath = options.config ? *options.config : getConfigPath();
  chooseStartupLanguageFromSettings(configPath, programDataDir() / "lang_res");

  config_ = std::make_unique<Configger>(openProgramConfig(configPath));
  getLogger();  // "KS": console and kestro.log in the program folder
  KS_LOG_DEBUG("===================================App started.===================================");

  std::optional<FrameSettings> settings = readFrameSettings(options, configPath);
  if (!settings) return false;

  auto* frame = new KestroMainFrame(nullptr, "Kestro", *config_, std::move(*settings));
  SetTopWindow(frame);
  frame->SetSize(678, 480);
  frame->Centre();
  frame->Show(true);
  // The first turn of the event loop comes once the shown window is on its way to the screen.
  CallAfter([] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - processStart);
    KS_LOG_DEBUG("window shown {} ms after the program started", ms.count());
  });
  return true;
}

int KestroApp::OnExit() {
  // Released before the toolkit's own exit handling runs.
  config_.reset();
  return wxApp::OnExit();
}

}  // namespace kestro

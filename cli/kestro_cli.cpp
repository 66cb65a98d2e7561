/*
 * Builds the kestro-cli command line, registers the global options and every subcommand, parses
 * the arguments, and maps each outcome to an exit status. Parse errors give 2 and other exceptions
 * give 1, each as a one-line message on err; help output exits through CLI11. A successful parse
 * returns storeStatus, which is handed by reference to the store subcommands.
 */
#include "cli/kestro_cli.h"

#include <CLI/CLI.hpp>

#include "cli/cli_context.h"
#include "cli/store_subcommands.h"
#include "foundation/app_folders.h"
#include "foundation/language_startup.h"

namespace kestro {
namespace {

// Keeps an error message on one line: newlines and carriage returns become spaces and trailing
// spaces are dropped, so "bad value\n" becomes "bad value".
std::string oneLine(std::string text) {
  for (auto& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

int runKestroCli(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  CliContext context{{}, out, err};
  CLI::App app("Kestro: files kept in a mailbox", "kestro-cli");
  addGlobalOptions(app, context);
  addEncodeCommand(app, context);
  addSplitCommand(app, context);
  addRecoverCommand(app, context);
  // Returned after a successful parse; it stays 0 unless a store subcommand sets it.
  int storeStatus = 0;
  addStoreSubcommands(app, context, storeStatus);
  app.require_subcommand(1);
  // The language is chosen as the window chooses it, once --config is known and before
  // any subcommand writes a line.
  app.parse_complete_callback(
      [&context] { chooseStartupLanguageFromSettings(context.configPath(), getLanguageResDir(), false); });

  // CLI11 expects the program name in argv[0]. The char pointers point into ownedArguments, which
  // must stay alive until parse returns.
  std::vector<std::string> ownedArguments{"kestro-cli"};
  ownedArguments.insert(ownedArguments.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : ownedArguments) argv.push_back(argument.data());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
    return storeStatus;
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help, out, err);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help, out, err);
  } catch (const CLI::ParseError& error) {
    err << "kestro-cli: " << oneLine(error.what()) << " (see kestro-cli --help)\n";
    return 2;  // a usage error, whichever rule of the command line it broke
  } catch (const std::exception& error) {
    err << "kestro-cli: " << oneLine(error.what()) << "\n";
    return 1;
  }
}

}  // namespace kestro

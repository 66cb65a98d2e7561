/*
 * Registers the options shared by every subcommand; parsed values go straight into context.global,
 * where the subcommands read them when their callbacks run.
 */
#include <CLI/CLI.hpp>

#include "cli/cli_context.h"
#include "cli/kestro_cli.h"

namespace kestro {

void addGlobalOptions(CLI::App& app, CliContext& context) {
  GlobalOptions& global = context.global;
  app.add_option("--config", global.config, "kestro.ini to read settings from (default: beside the program)");
  app.add_option("--login-url", global.loginUrl, "login address of the mail service");
  app.add_option("--mail-url", global.mailUrl, "mail pages address of the mail service");
  app.add_option("--mail-domain", global.mailDomain, "mail domain of the accounts");
  // The ExistingFile check turns a missing certificate file into a parse error, which runKestroCli
  // reports with exit status 2.
  app.add_option("--ca-file", global.caFile, "extra certificate authority to trust")->check(CLI::ExistingFile);
  app.add_option("--imap-url", global.imapUrl,
                 "keep the store in an IMAP account: imaps://HOST[:PORT][/FOLDER] (imap:// upgrades with STARTTLS; "
                 "folder \"Kestro\" by default); \"\" uses the web service");
  // Global options may also follow the subcommand's name.
  app.fallthrough();
}

}  // namespace kestro

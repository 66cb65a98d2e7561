/*
 * Registers the "recover" subcommand, which joins saved part files and decodes them into OUT using
 * the context's crypt-file password.
 */
#include <CLI/CLI.hpp>

#include "cli/cli_context.h"
#include "cli/kestro_cli.h"
#include "tools/recover_core.h"

namespace kestro {

void addRecoverCommand(CLI::App& app, CliContext& context) {
  auto* command = app.add_subcommand("recover", "join the part files in the order given and decode them into OUT");
  auto out = std::make_shared<std::filesystem::path>();
  auto parts = std::make_shared<std::vector<std::filesystem::path>>();
  command->add_option("OUT", *out, "file to write")->required();
  // Takes every remaining argument as a part; they are joined in the order given, not sorted.
  command->add_option("PART", *parts, "saved part files, in part order")->required();
  command->callback([&context, out, parts] { recoverFromPartsOrThrow(*parts, *out, context.cryptFilePassword()); });
}

}  // namespace kestro

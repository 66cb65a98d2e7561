/*
 * Registers the "encode" subcommand, which writes the attachment envelope of FILE to OUT using the
 * context's crypt-file password.
 */
#include <CLI/CLI.hpp>

#include "cli/cli_context.h"
#include "cli/kestro_cli.h"
#include "ostrel/envelope.h"

namespace kestro {

void addEncodeCommand(CLI::App& app, CliContext& context) {
  auto* command = app.add_subcommand("encode", "write the attachment envelope of FILE to OUT");
  // The option values live in shared_ptrs so they outlive this function and are read only when the
  // callback runs after parsing.
  auto file = std::make_shared<std::filesystem::path>();
  auto out = std::make_shared<std::filesystem::path>();
  command->add_option("FILE", *file, "file to encode")->required();
  command->add_option("OUT", *out, "envelope file to write")->required();
  command->callback([&context, file, out] { EncodeAttachementOrThrow(*file, *out, context.cryptFilePassword()); });
}

}  // namespace kestro

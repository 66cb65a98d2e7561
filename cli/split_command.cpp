/*
 * Registers the "split" subcommand. It encodes FILE into a temporary envelope inside OUTDIR, cuts
 * that envelope into upload part files there, and prints each part's path on its own line. The
 * part size comes from --split-size or, when that is absent, from the split-size setting in the
 * configuration.
 */
#include <CLI/CLI.hpp>

#include <optional>
#include <system_error>

#include "cli/cli_context.h"
#include "cli/kestro_cli.h"
#include "foundation/startup_settings.h"
#include "ostrel/envelope.h"
#include "storage/part_files.h"
#include "storage/storage_settings.h"
#include "storage/temporary_file.h"

namespace kestro {
namespace {

// The envelope of `file` cut into the part files of a data upload, written to `folder`.
// On failure no part file and no temporary file is left there.
std::vector<std::filesystem::path> splitIntoParts(const std::filesystem::path& file,
                                                  const std::filesystem::path& folder, int splitSizeMiB,
                                                  const std::string& passPhrase) {
  if (!std::filesystem::is_directory(folder)) throw CliError("output folder " + folder.string() + " does not exist");
  TemporaryFile envelope(".kestro_envelope_", ".tmp", folder);
  // If encoding fails, it throws before any part file exists.
  EncodeAttachementOrThrow(file, envelope.path(), passPhrase);
  std::vector<std::filesystem::path> written;
  try {
    StorageSettings upload;
    // The MiB value is stored in the settings, and the part size is taken from maxAttachSize()
    // rather than computed here.
    upload.splitSize = splitSizeMiB;
    // Each part's path is recorded as soon as it is kept, so the catch block knows exactly which
    // files to remove.
    cutIntoParts(envelope.path(), upload.maxAttachSize(), folder,
                 [&](EnvelopePart& part) { written.push_back(part.file.keep()); });
  } catch (...) {
    for (const auto& path : written) {
      std::error_code ignored;  // best effort: the failure itself is what gets reported
      std::filesystem::remove(path, ignored);
    }
    // The original exception is rethrown after the cleanup.
    throw;
  }
  return written;
}

}  // namespace

void addSplitCommand(CLI::App& app, CliContext& context) {
  auto* command = app.add_subcommand(
      "split", "write the envelope of FILE to OUTDIR cut into the part files of a data upload");
  auto file = std::make_shared<std::filesystem::path>();
  auto folder = std::make_shared<std::filesystem::path>();
  auto splitSize = std::make_shared<std::optional<int>>();
  command->add_option("FILE", *file, "file to encode")->required();
  command->add_option("OUTDIR", *folder, "folder for the part files")->required();
  command->add_option("--split-size", *splitSize, "MiB per part (default: the split-size setting)")
      ->check(CLI::Range(MIN_SPLIT_SIZE, MAX_SPLIT_SIZE));
  command->callback([&context, file, folder, splitSize] {
    // value_or evaluates its argument in every case, so the configuration is read even when
    // --split-size is given.
    const int mib = splitSize->value_or(getSplitSize(context.configPath()));
    for (const auto& part : splitIntoParts(*file, *folder, mib, context.cryptFilePassword())) {
      context.out << part.string() << "\n";
    }
  });
}

}  // namespace kestro

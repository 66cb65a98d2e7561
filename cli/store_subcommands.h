#pragma once
// Registers kestro-cli's mailbox subcommands (ls, mkdir, put, get, get-folder, rm,
// rmdir, mv, rename, doctor) and the global options they use (--user, --proxy) on the
// program's CLI11 application. When a subcommand runs it logs in, does its work and
// stores its exit status (0 all done, 1 some items failed, 2 usage or login error) in
// `exitStatus`.

namespace CLI {
class App;
}

namespace kestro {

struct CliContext;

// The config path and the service endpoints come from `context` once the command line
// is parsed; listings and the doctor's report go to its output stream. `context` and
// `exitStatus` must outlive the parse.
void addStoreSubcommands(CLI::App& app, CliContext& context, int& exitStatus);

}  // namespace kestro

#pragma once
// Registers kestro-cli's mailbox subcommands (ls, mkdir, put, get, get-folder, rm,
// rmdir, mv, rename, doctor) and the global options they use (--user, --proxy) on the
// program's CLI11 application. When a subcommand runs it logs in, does its work and
// stores its exit status (0 all done, 1 some items failed, 2 usage or login error) in
// `exitStatus`.

#include <functional>

#include "cli/cli_session.h"

namespace CLI {
class App;
}

namespace kestro {

// `baseSettings` gives the config path and the service endpoints once the command line
// is parsed; user and proxy are filled in from the options added here.
void addStoreSubcommands(CLI::App& app, std::function<SessionSettings()> baseSettings, int& exitStatus);

}  // namespace kestro

#pragma once
// kestro-cli as a function: parses `arguments` (without the program name), runs the
// chosen subcommand and gives the exit status: 0 on success; on failure one line
// "kestro-cli: <what failed>" on `err` and a non-zero status. Results go to `out`.
// Subcommands: encode, split, recover (each in its own <name>_command.cpp) and the
// mailbox subcommands of store_subcommands.h, whose own exit status is passed on.

#include <ostream>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kestro {

struct CliContext;

int runKestroCli(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// Registration of one subcommand on the application; the subcommand runs (and
// throws on failure) from its callback, after the whole command line is parsed.
void addGlobalOptions(CLI::App& app, CliContext& context);
void addEncodeCommand(CLI::App& app, CliContext& context);
void addSplitCommand(CLI::App& app, CliContext& context);
void addRecoverCommand(CLI::App& app, CliContext& context);

}  // namespace kestro

#include <iostream>

#include "cli/kestro_cli.h"
#include "foundation/app_folders.h"
#include "foundation/diagnostic_logger.h"
#include "ostrel/interrupt_cleanup.h"

int main(int argc, char** argv) {
  // Ctrl-C and SIGTERM remove half-written downloads before the process ends.
  kestro::installInterruptCleanup();
  // Standard output carries results only: diagnostics go to kestro.log alone.
  kestro::getLogger("KS", kestro::DiagnosticOutputs{false, kestro::getProgramFile("kestro.log")});
  return kestro::runKestroCli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}

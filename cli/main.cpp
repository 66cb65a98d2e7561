#include <iostream>

#include "cli/kestro_cli.h"
#include "foundation/app_folders.h"
#include "foundation/diagnostic_logger.h"

int main(int argc, char** argv) {
  // Standard output carries results only: diagnostics go to kestro.log alone.
  kestro::getLogger("KS", kestro::DiagnosticOutputs{false, kestro::getProgramFile("kestro.log")});
  return kestro::runKestroCli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}

// The kestro program: the window. Start-up lives in kestro_app.cpp.
#include <wx/app.h>

#include <iostream>
#include <string>
#include <string_view>

#include "app/kestro_app.h"

wxIMPLEMENT_APP_NO_MAIN(kestro::KestroApp);

int main(int argc, char** argv) {
  // Help is answered before the toolkit starts: a start-up that ends in OnInit always
  // exits with a failure status, and asking for help is not a failure.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      std::string help;
      kestro::parseAppOptions({"--help"}, help);
      std::cout << help;
      return 0;
    }
  }
  return wxEntry(argc, argv);
}

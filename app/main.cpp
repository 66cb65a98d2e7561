// The kestro program: the window. Start-up lives in kestro_app.cpp.
#include <wx/app.h>

#include "app/kestro_app.h"

wxIMPLEMENT_APP(kestro::KestroApp);

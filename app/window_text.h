#pragma once
// Text as the window's rooms pass it around: the engine speaks UTF-8 std::string, wx
// speaks wxString, and every text shown goes through the translation lookup first.

#include <wx/string.h>

#include <string>

#include "foundation/translation.h"

namespace kestro {

inline wxString toWx(const std::string& text) { return wxString::FromUTF8(text); }
inline std::string fromWx(const wxString& text) { return std::string(text.utf8_str()); }
// The current language's text for an English text of the program.
inline std::string tr(const char* english) { return get_translate_text(english); }

}  // namespace kestro

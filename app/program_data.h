#pragma once
// Where the window finds the data files that ship beside the program (toolbar images
// in resource_wdr/, the window icon, lang_res/, help/): the folder of the running
// executable itself, whatever the working folder and however the program was started.

#include <filesystem>

namespace kestro {

inline constexpr const char* WINDOW_ICON_FILE = "cang32x32.ico";

// The folder of the running executable (resolved through /proc/self/exe).
std::filesystem::path programDataDir();

}  // namespace kestro

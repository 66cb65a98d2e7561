#pragma once
// Drawing a window into a PNG of docs/screenshots, as a user would see it: run by
// scripts/screenshots.sh, which sets KESTRO_SCREENSHOT_DIR. GTK draws the window's
// widget tree into an image of its own (reading the screen back gives stale pixels on a
// display without a compositor); the few GTK and cairo calls are found in the toolkit
// the process has already loaded, so no GTK development headers are needed.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/window.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "tests/gui/gui_harness.h"

namespace kestro::testing {

inline std::filesystem::path screenshotDir() {
  const char* dir = std::getenv("KESTRO_SCREENSHOT_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

// Lets the window finish painting: everything pending, then a few timer ticks.
inline void settleForPicture(wxWindow& window) {
  window.Refresh();
  window.Update();
  int ticks = 0;
  pumpUntil([&] { return ++ticks > 30; });
  window.Update();
}

template <class Function>
Function* toolkitCall(const char* name) {
  void* symbol = dlsym(RTLD_DEFAULT, name);
  if (!symbol) throw std::runtime_error(std::string("the toolkit lacks ") + name);
  return reinterpret_cast<Function*>(symbol);
}

inline void capturePicture(wxWindow& window, const std::string& name) {
  constexpr int CAIRO_FORMAT_RGB24 = 1;
  void* widget = window.GetHandle();
  const int width = toolkitCall<int(void*)>("gtk_widget_get_allocated_width")(widget);
  const int height = toolkitCall<int(void*)>("gtk_widget_get_allocated_height")(widget);
  void* surface = toolkitCall<void*(int, int, int)>("cairo_image_surface_create")(CAIRO_FORMAT_RGB24, width, height);
  void* cr = toolkitCall<void*(void*)>("cairo_create")(surface);
  toolkitCall<void(void*, void*)>("gtk_widget_draw")(widget, cr);
  toolkitCall<void(void*)>("cairo_destroy")(cr);
  const auto path = screenshotDir() / name;
  const int written = toolkitCall<int(void*, const char*)>("cairo_surface_write_to_png")(surface, path.string().c_str());
  toolkitCall<void(void*)>("cairo_surface_destroy")(surface);
  ASSERT_EQ(written, 0) << path;
  std::cout << "wrote " << path.string() << " (" << width << " x " << height << ")\n";
}

}  // namespace kestro::testing

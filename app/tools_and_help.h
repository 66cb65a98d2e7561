#pragma once
// ToolsAndHelp: the Tools and Help menus of the main window (the file system doctor,
// the recover tool, setup, the help pages, the maker's pages, the message to the maker,
// the about box) and the notice of a newer version found at start-up.
//
// The frame owns one and hands it what it needs to know; everything here runs on the
// GUI thread. The menu commands are bound to the frame by the constructor.

#include <string>

#include "ostrel/configger.h"

namespace kestro {

class KestroMainFrame;
struct FrameSettings;
struct LatestVersionResult;

class ToolsAndHelp {
 public:
  ToolsAndHelp(KestroMainFrame& frame, Configger& config, const FrameSettings& settings);

  // The start-up version check answered (on the GUI thread).
  void latestVersionKnown(const LatestVersionResult& result);
  // The frame's timer found the worker idle.
  void whenIdle();

 private:
  KestroMainFrame& frame_;
  Configger& config_;
  const FrameSettings& settings_;
  bool newerVersionFound_ = false;
};

}  // namespace kestro

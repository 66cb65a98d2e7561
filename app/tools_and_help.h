#pragma once
// ToolsAndHelp: the Tools and Help menus of the main window (the file system doctor,
// the recover tool, setup, the help pages, the maker's pages, the message to the maker,
// the about box) and the notice of a newer version found at start-up.
//
// The frame owns one and hands it what it needs to know; everything here runs on the
// GUI thread. The menu commands are bound to the frame by the constructor. Every item
// but the message to the maker works in every state of the window (logged in or not,
// a command running or not); the doctor uses a session of its own.

#include <string>

#include "ostrel/configger.h"

namespace kestro {

class KestroMainFrame;
struct FrameSettings;
struct LatestVersionResult;

class ToolsAndHelp {
 public:
  ToolsAndHelp(KestroMainFrame& frame, Configger& config, const FrameSettings& settings);

  // The start-up version check answered (on the GUI thread): the log panel says whether
  // a newer version exists; a newer one is announced at the next idle moment.
  void latestVersionKnown(const LatestVersionResult& result);
  // The frame's timer found the worker idle: shows the new-version notice, once.
  void whenIdle();

 private:
  void OnMenuHelp();
  void OnMenuHomePage();
  void OnMenuGoogleGroup();
  void OnMenuAbout();
  void OnMenuWriteMsg2Author();
  void OnSystemSetup();
  void OnMenuRecoverFile();
  void OnMenuKSDoctor();
  void _showNewVersionDetectedDlg();

  KestroMainFrame& frame_;
  Configger& config_;
  const FrameSettings& settings_;
  bool _we_have_newversion = false;
};

}  // namespace kestro

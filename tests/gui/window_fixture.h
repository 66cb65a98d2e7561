#pragma once
// WindowTest: one real KestroMainFrame per test against a kestro-mailservice that the
// suite starts once (account alice, a few folders and files stored beforehand), with
// scripted prompts, a fresh kestro.ini in a scratch folder, and a gate in front of the
// account so a test can hold a command in the middle of its work.

#include <gtest/gtest.h>
#include <wx/weakref.h>

#include <functional>
#include <memory>
#include <string>

#include "app/kestro_main_frame.h"
#include "dialogs/window_ids.h"
#include "ostrel/configger.h"
#include "tests/gui/gate_mailbox.h"
#include "tests/gui/gui_harness.h"
#include "tests/support/local_service.h"
#include "tests/support/scratch_folder.h"

namespace kestro::testing {

inline constexpr const char* ALICE = "alice";
inline constexpr const char* ALICE_PASSWORD = "alice-password";

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // A new frame on the test's kestro.ini (the previous one must be closed).
  void openFrame();
  // Closes the frame as the user would and waits until it is gone.
  void closeFrame();
  // Login through the dialog: user name, password, "Remember me".
  void loginThroughDialog(const std::string& user, const std::string& password, bool remember = false);
  // Logs alice in and waits for the root folder's first listing.
  void loginAlice();
  // Waits until the worker is idle and the timer has left STATE_RUNNING_CMD.
  bool waitIdle();

  // A fresh store on the test's kestro.ini, read from the file as it is now.
  Configger storedConfig() const;
  std::vector<std::string> log() const { return logLines(*frame->logPanel()); }
  std::string lastLogText() const;  // the last line without its time stamp
  // Labels of the folder tree, depth first, children indented by two blanks.
  std::vector<std::string> treeLabels() const;
  std::vector<std::string> listNames() const;

  static LocalService* service;
  int splitSize = 1;  // MiB per data part of uploads
  std::filesystem::path resumeJournal;  // the uploads' resume journal; empty: none, as by default
  std::optional<std::string> presetUser;  // as --user hands it in
  // Wraps each account the frame builds (after the gate), for faults of a test's own;
  // read at login time.
  std::function<std::unique_ptr<Mailbox>(std::unique_ptr<Mailbox>)> wrapMailbox;
  ScratchFolder scratch;
  ScriptedPrompts prompts;
  Gate gate;
  std::unique_ptr<Configger> config;
  KestroMainFrame* frame = nullptr;
  wxWeakRef<KestroMainFrame> alive;
};

}  // namespace kestro::testing

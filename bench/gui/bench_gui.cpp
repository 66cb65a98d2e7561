// bench_gui: the window's figures, measured on a private Xvfb display.
//
//   bench_gui                 refill times of the file list for folders of 1,000 and
//                             10,000 files (an in-process mailbox holds the entries),
//                             and of a plain list control filled a row at a time
//   bench_gui transfer [MiB] [busy]
//                             upload and download of one file (default 256 MiB) through
//                             the window and through kestro-cli put / get, in turns,
//                             against one local kestro-mailservice; medians and ratios.
//                             "busy" pumps the window's events with 1 ms polls instead of
//                             waiting for them, as an earlier version of this bench did
//
// A refill is the selection of an enumerated folder until the list has painted: the
// handler clears the list and adds a row per file. The window's transfer time runs from
// the drop (upload) or the menu command (download) until the worker is idle again; the
// command line's from its start to its exit, so it also pays for its start and login.

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/treectrl.h>
#include <wx/wupdlock.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/kestro_main_frame.h"
#include "cli/size_text.h"
#include "dialogs/prompts.h"
#include "dialogs/window_ids.h"
#include "foundation/startup_settings.h"
#include "ostrel/configger.h"
#include "storage/dir_node.h"
#include "storage/file_node.h"
#include "storage/gmail_account_factory.h"
#include "storage/node_id.h"
#include "storage/node_manager.h"
#include "storage/node_names.h"
#include "storage/node_subject.h"
#include "tests/gui/xvfb_display.h"
#include "tests/support/local_service.h"
#include "tests/support/memory_mailbox.h"

namespace {

using namespace kestro;
using Clock = std::chrono::steady_clock;

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// Every confirmation is answered yes; a folder chooser gives `directory`.
class AnsweringPrompts : public Prompts {
 public:
  std::string directory;
  int messageBox(const BoxRequest&) override { return ANSWER_YES; }
  std::optional<std::string> chooseFile(wxWindow*, const std::string&, bool, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> chooseFiles(wxWindow*, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> chooseDir(wxWindow*, const std::string&) override { return directory; }
  std::optional<std::string> inputText(wxWindow*, const std::string&, const std::string&,
                                       const std::string&) override {
    return std::nullopt;
  }
  int showModal(wxDialog&) override { return wxID_CANCEL; }
};

// How long one wait of the event loop may last when nothing arrives. The loop wakes for
// every event, queued call and timer tick (the frame's 100 ms timer ends a command), so a
// long wait delays nothing; 1 ms (the "busy" option) polls a thousand times a second.
int pollMilliseconds = 50;

bool pumpUntil(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(600)) {
  const auto deadline = Clock::now() + bound;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    wxTheApp->ProcessPendingEvents();
    if (condition()) break;
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
      while (loop->Pending()) loop->Dispatch();
      loop->DispatchTimeout(pollMilliseconds);
    }
  }
  return true;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Window {
  Window(const std::filesystem::path& folder, FrameSettings settings)
      : config(openProgramConfig(folder / "kestro.ini")) {
    frame = new KestroMainFrame(nullptr, "Kestro", config, std::move(settings));
    frame->SetSize(900, 600);
    frame->Show();
    pumpUntil([&] { return !frame->isWorkerBusy(); });
  }
  ~Window() {
    frame->Close();
    pumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(30));
  }
  bool idle() const { return !frame->isWorkerBusy() && frame->getState() != KestroMainFrame::STATE_RUNNING_CMD; }
  bool login() {
    frame->_login("alice", "alice-password", std::nullopt);
    return pumpUntil([&] { return idle(); }) && frame->isLogined();
  }
  wxTreeItemId child(const std::string& label) const {
    wxTreeCtrl* tree = frame->dirTree();
    wxTreeItemIdValue cookie;
    for (auto item = tree->GetFirstChild(frame->rootItem(), cookie); item.IsOk();
         item = tree->GetNextChild(frame->rootItem(), cookie)) {
      if (tree->GetItemText(item) == label) return item;
    }
    return {};
  }

  Configger config;
  KestroMainFrame* frame;
};

std::filesystem::path scratchFolder(const char* name) {
  auto folder = std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  return folder;
}

// ---- list refills ----

// Lays out and paints what a refill left pending: the list control recomputes its rows'
// positions on idle and paints after that.
void paintNow(wxListCtrl* list) {
  wxTheApp->ProcessIdle();
  list->Update();
  wxTheApp->ProcessPendingEvents();
}

void printTimes(const char* what, int size, const std::vector<double>& times) {
  std::cout << "  " << std::left << std::setw(17) << what << std::right << std::setw(6) << size
            << " files: median " << std::fixed << std::setprecision(1) << median(times) * 1000 << " ms (min "
            << *std::min_element(times.begin(), times.end()) * 1000 << ", max "
            << *std::max_element(times.begin(), times.end()) * 1000 << ")\n";
}

// A plain report list in a frame of its own, filled a toolkit row per file with the
// window's columns, size texts and row map.
struct PlainList {
  PlainList() : images(16, 16, true, 3) {
    frame = new wxFrame(nullptr, wxID_ANY, "plain list", wxDefaultPosition, wxSize(900, 600));
    list = new wxListCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_EDIT_LABELS);
    for (int i = 0; i < 3; ++i) images.Add(wxArtProvider::GetBitmap(wxART_NORMAL_FILE, wxART_OTHER, wxSize(16, 16)));
    list->SetImageList(&images, wxIMAGE_LIST_SMALL);
    list->InsertColumn(0, "File name");
    list->InsertColumn(1, "Size");
    list->InsertColumn(2, "Modify date");
    frame->Show();
  }
  ~PlainList() {
    list->SetImageList(nullptr, wxIMAGE_LIST_SMALL);
    frame->Destroy();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
  }
  void clear() {
    rows.clear();
    list->DeleteAllItems();
  }
  void fill(const std::vector<std::shared_ptr<FileNode>>& files) {
    wxWindowUpdateLocker noRepaints(list);
    clear();
    for (const auto& file : files) {
      const long row = list->InsertItem(list->GetItemCount(), wxString::FromUTF8(file->getName()), 2);
      list->SetItem(row, 1, wxString::FromUTF8(FormatSize2Text(file->getSize()) + "B"));
      if (!file->getDate().empty()) list->SetItem(row, 2, wxString::FromUTF8(file->getDate()));
      rows[row] = file;
    }
  }

  wxImageList images;
  wxFrame* frame = nullptr;
  wxListCtrl* list = nullptr;
  std::map<long, std::shared_ptr<FileNode>> rows;
};

int refills() {
  const std::vector<int> sizes{1000, 10000};
  testing::MemoryMailbox store;
  {
    NodeManager seeding([&](const std::string& user, const std::string& password, const std::optional<std::string>&) {
      return store.openAs(user, password);
    });
    if (!seeding.login("alice", "alice-password", std::nullopt)) return 1;
    seeding.getRootNode()->getSubDirs();
    for (const int size : sizes) {
      auto folder = seeding.getRootNode()->makeSubDir(std::to_string(size) + " files");
      for (int i = 0; i < size; ++i) {
        const std::string name = "photo " + std::to_string(i) + ".jpg";
        store.addThread(buildSubject(folder->getNodeId(), generateNodeID(), NODE_TYPE_FILE, encode_name(name),
                                     1000 + 37 * static_cast<std::uint64_t>(i), generateNodeID()));
      }
    }
  }
  const auto folder = scratchFolder("bench-gui-refill");
  FrameSettings settings;
  settings.mailboxFactory = [&](const std::string& user, const std::string& password,
                                const std::optional<std::string>&) { return store.openAs(user, password); };
  {
    Window window(folder, std::move(settings));
    if (!window.login()) return 1;
    wxTreeCtrl* tree = window.frame->dirTree();
    wxListCtrl* list = window.frame->fileList();
    std::cout << "list refill (select an enumerated folder, rows added, laid out and painted), 7 runs each:\n";
    for (const int size : sizes) {
      const wxTreeItemId item = window.child(std::to_string(size) + " files");
      tree->SelectItem(item);  // the first selection enumerates the folder on the worker
      if (!pumpUntil([&] { return window.idle(); }) || list->GetItemCount() != size) return 1;
      std::vector<double> times;
      for (int run = 0; run < 7; ++run) {
        tree->SelectItem(window.frame->rootItem());
        pumpUntil([&] { return window.idle(); });
        const auto start = Clock::now();
        tree->SelectItem(item);
        paintNow(list);
        times.push_back(secondsSince(start));
        if (list->GetItemCount() != size) return 1;
      }
      printTimes("window", size, times);

      // The same rows in a plain (non-virtual) list control, a toolkit row per file, as
      // the window filled its list before: what the virtual list saves.
      std::vector<std::shared_ptr<FileNode>> files;
      for (const auto& dir : window.frame->nodeManager().getRootNode()->getSubDirs()) {
        if (dir->getName() == std::to_string(size) + " files") files = dir->getSubFiles();
      }
      if (static_cast<int>(files.size()) != size) return 1;
      PlainList plain;
      std::vector<double> plainTimes;
      for (int run = 0; run < 7; ++run) {
        plain.clear();
        paintNow(plain.list);
        const auto start = Clock::now();
        plain.fill(files);
        paintNow(plain.list);
        plainTimes.push_back(secondsSince(start));
      }
      printTimes("plain wxListCtrl", size, plainTimes);
    }
  }
  std::filesystem::remove_all(folder);
  return 0;
}

// ---- transfers: window against kestro-cli ----

int runCli(const ServiceEndpoints& endpoints, const std::vector<std::string>& arguments) {
  std::vector<std::string> all{KESTRO_CLI_BIN,  "--login-url",   endpoints.loginUrl, "--mail-url",
                               endpoints.mailUrl, "--mail-domain", endpoints.mailDomain, "--ca-file",
                               endpoints.caFile,  "--user",        "alice"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    setenv("KESTRO_PASSWORD", "alice-password", 1);
    freopen("/dev/null", "w", stderr);
    freopen("/dev/null", "w", stdout);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool sameContent(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(first), {}, std::istreambuf_iterator<char>(second), {});
}

int transfers(int mebibytes) {
  testing::LocalService service;
  const ServiceEndpoints endpoints = service.endpoints();
  const auto folder = scratchFolder("bench-gui-transfer");
  const auto file = folder / "big.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 random(256);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (int i = 0; i < mebibytes; ++i) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  AnsweringPrompts answers;
  setPrompts(&answers);
  FrameSettings settings;
  settings.endpoints = endpoints;
  Window window(folder, std::move(settings));
  if (!window.login()) return 1;
  wxTreeCtrl* tree = window.frame->dirTree();
  wxListCtrl* list = window.frame->fileList();

  std::vector<double> windowUp, cliUp, windowDown, cliDown;
  constexpr int RUNS = 3;
  for (int run = 0; run < RUNS; ++run) {
    // Upload: the window's drop on the list (into the selected root), then kestro-cli put.
    tree->SelectItem(window.frame->rootItem());
    pumpUntil([&] { return window.idle(); });
    auto start = Clock::now();
    if (!window.frame->_uploadDroppedFiles({file.string()})) return 1;
    if (!pumpUntil([&] { return window.idle(); })) return 1;
    windowUp.push_back(secondsSince(start));
    start = Clock::now();
    if (runCli(endpoints, {"put", file.string()}) != 0) return 1;
    cliUp.push_back(secondsSince(start));

    // Download of the first "big.bin": the window's menu command, then kestro-cli get.
    const auto windowInto = folder / ("window-" + std::to_string(run));
    const auto cliInto = folder / ("cli-" + std::to_string(run));
    std::filesystem::create_directories(windowInto);
    std::filesystem::create_directories(cliInto);
    const long row = list->FindItem(-1, "big.bin");
    if (row < 0) return 1;
    list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    answers.directory = windowInto.string();
    start = Clock::now();
    window.frame->ProcessCommand(ID_MENU_DOWNLOADFILE);
    if (!pumpUntil([&] { return window.idle(); })) return 1;
    windowDown.push_back(secondsSince(start));
    start = Clock::now();
    if (runCli(endpoints, {"get", "big.bin", "--to", cliInto.string()}) != 0) return 1;
    cliDown.push_back(secondsSince(start));
    if (!sameContent(file, windowInto / "big.bin") || !sameContent(file, cliInto / "big.bin")) {
      std::cerr << "a downloaded file differs\n";
      return 1;
    }
    std::filesystem::remove_all(windowInto);
    std::filesystem::remove_all(cliInto);
  }
  setPrompts(nullptr);
  std::cout << std::fixed << std::setprecision(2) << mebibytes << " MiB, " << RUNS
            << " runs each in turns, medians:\n"
            << "  upload   window " << median(windowUp) << " s, kestro-cli put " << median(cliUp)
            << " s, window / cli " << median(windowUp) / median(cliUp) << "\n"
            << "  download window " << median(windowDown) << " s, kestro-cli get " << median(cliDown)
            << " s, window / cli " << median(windowDown) / median(cliDown) << "\n";
  std::filesystem::remove_all(folder);
  return 0;
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GTK_A11Y", "none", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  kestro::testing::XvfbDisplay display;
  int toolkitArgc = 1;
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(toolkitArgc, argv) || !wxTheApp->CallOnInit()) {
    std::cerr << "the toolkit did not start\n";
    return 1;
  }
  wxInitAllImageHandlers();
  int result = 0;
  {
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    const std::string mode = argc > 1 ? argv[1] : "refill";
    if (mode == "transfer") {
      if (argc > 3 && std::string(argv[3]) == "busy") pollMilliseconds = 1;
      result = transfers(argc > 2 ? std::atoi(argv[2]) : 256);
    } else {
      result = refills();
    }
    wxTheApp->ProcessPendingEvents();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  if (result != 0) std::cerr << "bench_gui failed\n";
  return result;
}

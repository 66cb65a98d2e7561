#pragma once
// KestroMainFrame: the program's one window. It owns the node manager, the command
// queue and the one command worker, the folder tree, the file list, the log panel and
// the status bar, and runs a small state machine (not logged in / idle / command
// running) that a 100 ms timer drives from the worker's busy flag; menu items, tools,
// the tree and the list are enabled from that state.
//
// Threads: every handler runs on the GUI thread. Command callbacks and storage log
// lines arrive on the worker and are handed over through a GuiDispatcher: in issue
// order, the worker waiting for each callback. A callback made for an earlier login
// (the login generation changed since it was queued) is dropped, so it never touches
// tree items or rows a logout removed; after the window closed everything is dropped
// and a waiting worker is released.
//
// This file holds construction, the state machine, the timer, the log panel, login,
// logout and closing; the folder view lives in folder_view.cpp, the folder operations
// (new, delete, rename, download) in folder_operations.cpp, uploads, downloads and
// deletions of files in file_transfers.cpp, renames and moves of files in
// renames_and_moves.cpp; the Tools and Help menus in tools_and_help.cpp.

#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/treebase.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/closable_mailbox.h"
#include "app/gui_dispatcher.h"
#include "app/transfer_status.h"
#include "app/tools_and_help.h"
#include "commands/command_processer_thread.h"
#include "commands/command_queue.h"
#include "commands/folder_commands.h"
#include "commands/maker_addresses.h"
#include "commands/move_commands.h"
#include "commands/params_cmd.h"
#include "foundation/service_endpoints.h"
#include "ostrel/basic_logger.h"
#include "ostrel/configger.h"
#include "storage/node_manager.h"
#include "storage/storage_settings.h"

class wxImageList;
class wxListCtrl;
class wxListEvent;
class wxMenu;
class wxMenuBar;
class wxTextCtrl;
class wxTreeCtrl;
class wxTreeEvent;

namespace kestro {

class DirNode;
class FileListCtrl;
class FileNode;
struct LoginParams;
struct LoadSubNodesParams;
struct UploadFileParams;
struct LatestVersionResult;

inline constexpr const char* KS_CURRENT_VERSION = "0.99.2";

// What a dropped callback lets go of: by default nothing; for a command that works on
// a folder, the folder's subtree (DirNode::_releaseSubtree).
template <class T>
void releaseDroppedNodes(const T&) {}
void releaseDroppedNodes(const LoadSubNodesParams& params);
void releaseDroppedNodes(const UploadFileParams& params);

// One entry of an upload: a local file or folder and its name relative to the target
// folder (it may hold "/" for entries inside an uploaded folder).
struct UploadTriple {
  std::filesystem::path localPath;
  std::string remoteName;
  bool isDirectory = false;
};

// One file move: the row, the name it is to have, the folder item it is in and the one
// it goes to (the same item for a rename).
struct FileMove {
  long row = -1;
  std::string newName;
  wxTreeItemId currentParentItem;
  wxTreeItemId newParentItem;
};

// What start-up hands the frame besides the store.
struct FrameSettings {
  ServiceEndpoints endpoints;
  StorageSettings storage;
  std::string latestVersionUrl;  // empty: the maker's address of the build
  MakerAddresses maker = makerAddresses();  // update, home and group pages, contact address
  std::optional<std::string> presetUser;  // put into an empty user name field of the login dialog
  // Builds the account of a login; empty: GmailAccount for `endpoints`. The frame wraps
  // whatever it builds so closing the window stops its traffic.
  MailboxFactory mailboxFactory;
};

class KestroMainFrame : public wxFrame, public BasicLogger, public CommandHandler {
 public:
  enum State { STATE_NONE = 0, STATE_RUNNING_CMD = 1, STATE_NOLOGINED = 2 };
  enum DragState { DRAG_STATE_NONE = 0, DRAG_STATE_DRAGGING = 1 };
  static const std::array<const char*, 4> RUNNING_INDICATOR;
  // The log panel keeps at most this many lines; older ones are dropped in blocks.
  static constexpr int MAX_LOG_LINES = 2000;

  KestroMainFrame(wxWindow* parent, const wxString& title, Configger& config, FrameSettings settings);
  ~KestroMainFrame() override;

  State getState() const { return state; }
  bool isLogined() const { return _isLogined; }
  const std::string& statusText() const { return _status_text; }
  wxTreeCtrl* dirTree() const { return dir_tree; }
  wxListCtrl* fileList() const;
  wxTextCtrl* logPanel() const { return log_panel; }
  wxMenu* fileListMenu() const { return fileListPopupMenu; }
  const wxTreeItemId& rootItem() const { return trRoot; }
  bool isWorkerBusy() const { return _cmdprocessthread->isProcessing(); }
  NodeManager& nodeManager() { return *node_manager; }

  // Files and folders dropped onto the file list (the list's drop target): asks, then
  // uploads them into the selected folder. False when the window took nothing.
  bool _uploadDroppedFiles(const std::vector<std::string>& paths);

  // Rows dragged onto the folder tree (renames_and_moves.cpp; the tree's drop target
  // calls these). A row drag is under way from _startDraggingMode, which remembers the
  // selected folder as the one the rows come from, to _endRowsDrag.
  void _startDraggingMode();
  void _endRowsDrag() { rowsDragUnderWay_ = false; }
  // Selects the folder the drag began in again, which lists its files.
  void _stopDraggingMode();
  // The folder item under `point` (tree client coordinates, on a label or an icon) that
  // a row drag under way may drop on; invalid elsewhere, on a placeholder, or when no
  // row drag of this window is under way in the idle window.
  wxTreeItemId _dropFolderAt(const wxPoint& point) const;
  // Selects the hovered folder without touching the list, which keeps the dragged rows.
  void _hoverDropFolder(const wxTreeItemId& folder);
  // Moves the rows into `folder`, confirmed; false when nothing was queued, in which
  // case the folder the rows come from is selected again.
  bool _dropRowsOnFolder(const wxTreeItemId& folder, const std::vector<long>& rows);

  // Appends a command to the queue (GUI thread).
  void queueCommand(std::shared_ptr<ParamsCmd> command);

  // A command callback whose body runs on the GUI thread, the worker waiting for it.
  // Bound to the current login: after a logout (or a new login) it is dropped. A
  // dropped callback (stale, or the window closed) releases the node tree its command
  // worked on (releaseDroppedNodes), while the worker is still held, so that children
  // a command loaded after the logout do not keep their folder alive in a cycle.
  template <class T>
  std::function<void(CommandHandler*, const T&)> onGui(std::function<void(const T&)> body, bool bindToLogin = true) {
    const unsigned generation = loginGeneration_;
    return [this, generation, bindToLogin, body = std::move(body)](CommandHandler*, const T& value) {
      dispatcher_->runAndWait(
          [this, generation, bindToLogin, body, value] {
            if (!bindToLogin || generation == loginGeneration_) {
              body(value);
            } else {
              releaseDroppedNodes(value);
            }
          },
          [value] { releaseDroppedNodes(value); });
    };
  }

  // The status text (already translated and filled in): kept, shown in the status bar
  // and written to the log panel with `flag` (none: information).
  void _SetStatusText(const std::string& text, std::optional<LogFlag> flag = std::nullopt);
  void _switchToRunningCmd() { _switchState(STATE_RUNNING_CMD); }
  void _switchToNoneRunning() { _switchState(STATE_NONE); }
  void _switchToNoLogined() { _switchState(STATE_NOLOGINED); }
  void EnableControls(bool enable);
  void _login(const std::string& user, const std::string& password, const std::optional<std::string>& proxy);
  void _logout();

 protected:
  // Any thread: the line reaches the log panel on the GUI thread, in order.
  void _writeLogImp(const std::string& line, std::optional<LogFlag> flag) override;

 private:
  void _switchState(State newState);
  void _appendLogLine(const std::string& line, std::optional<LogFlag> flag);
  void _trimLogPanel();

  void OnMenuLogin(wxCommandEvent& event);
  void OnMenuLogout(wxCommandEvent& event);
  void OnMenuExit(wxCommandEvent& event);
  void OnCloseWindow(wxCloseEvent& event);
  void OnUpdateUIRange(wxUpdateUIEvent& event);
  void OnTimer(wxTimerEvent& event);

  void _loginSuccess(const LoginParams& params);
  void _loginFail(const LoginParams& params);

  // Folder view (folder_view.cpp).
  void _initDirTreeCtrl();
  void _initFileListCtrl();
  void _resizeFileListCtrl();
  void _loadDirTree();
  wxTreeItemId _addDirNode(const wxTreeItemId& parent, const std::shared_ptr<DirNode>& node, bool withPlaceholder);
  void _markAsNeverLoadchildren(const wxTreeItemId& item, bool flag);
  bool _isNodeNeverBeenExpanded(const wxTreeItemId& item) const;
  void _loadNodeNextLevelDirs(const wxTreeItemId& item);
  void _loadChildrenDirs(const wxTreeItemId& item);
  void _loadFilesOfDir(const wxTreeItemId& item);
  void _addFileNode(const std::shared_ptr<FileNode>& node);
  void _clearFileList();
  void _markFileListLoading();
  void _loadChildrenDirsSuccess(const LoadSubNodesParams& params);
  void _loadChildrenDirsFail(const LoadSubNodesParams& params);
  std::shared_ptr<DirNode> _dirNodeOf(const wxTreeItemId& item) const;
  void OnFileListCtrlSize(wxSizeEvent& event);
  void OnFolderExpanded(wxTreeEvent& event);
  void OnFolderItemSelChange(wxTreeEvent& event);
  void OnFilelistItemRightClick(wxListEvent& event);
  void _showFolder(const wxTreeItemId& item);
  void _setDirNodeOf(const wxTreeItemId& item, std::shared_ptr<DirNode> node);
  void _installUploadDropTarget();

  // Folder operations (folder_operations.cpp).
  void _bindFolderOperations();
  void OnMenuNewFolder(wxCommandEvent& event);
  void OnMenuDeleteFolder(wxCommandEvent& event);
  void OnMenuRenameFolder(wxCommandEvent& event);
  void OnMenuDownloadFolder(wxCommandEvent& event);
  void OnFolderTreeBeginLabelEdit(wxTreeEvent& event);
  void OnFolderTreeEndLabelEdit(wxTreeEvent& event);
  void _createNewFolder(const wxTreeItemId& parentItem, const std::string& name);
  void _createNewFolderSuccess(const MakeSubDirResult& result);
  // A new-folder command whose callbacks are the two above.
  std::shared_ptr<MakeSubDirCmd> _makeSubDirCommand(MakeSubDirParams params);
  void _createNewFolderFail(const MakeSubDirResult& result);
  void _deleteFolder(const wxTreeItemId& item);
  void _deleteFolderSuccess(const DeleteFolderResult& result);
  void _deleteFolderFail(const DeleteFolderResult& result);
  // Queues the move (a rename when both parents are the same item); false when it
  // queued nothing because a node is missing.
  bool _moveFolder(const wxTreeItemId& item, const std::string& newName, const wxTreeItemId& currentParentItem,
                   const wxTreeItemId& newParentItem);
  void _moveFolderStart(const MoveFolderParams& params);
  void _moveFolderSuccess(const MoveFolderResult& result);
  void _moveFolderFail(const MoveFolderResult& result);
  void _downloadWholeFolder(const std::shared_ptr<DirNode>& node, const std::filesystem::path& target);
  void _downloadWholeFolderStart(const DownloadFolderParams& params);
  void _downloadWholeFolderSuccess(const DownloadFolderResult& result);
  void _downloadWholeFolderFail(const DownloadFolderResult& result);

  // File transfers (file_transfers.cpp).
  void _bindFileTransfers();
  void OnMenuUploadFiles(wxCommandEvent& event);
  void OnMenuUploadFileWithTimeStamp(wxCommandEvent& event);
  void OnMenuDownloadFile(wxCommandEvent& event);
  void OnMenuDeleteFiles(wxCommandEvent& event);
  // Each uploaded folder followed by its sub-folders and files, top-down.
  static std::vector<UploadTriple> _RefineFilesToList(const std::vector<UploadTriple>& triples);
  void _uploadFilesToFolder(const wxTreeItemId& item, const std::vector<UploadTriple>& triples);
  void _uploadFileToFolderStart(const UploadFileParams& params);
  void _uploadFileToFolderSuccess(const UploadFileParams& params);
  void _uploadFileToFolderFail(const UploadFileParams& params);
  void _downloadFiles(const std::vector<long>& rows, const std::filesystem::path& directory);
  void _deleteFiles(const std::vector<long>& rows);

  // Renames and moves of files (renames_and_moves.cpp).
  void _bindRenamesAndMoves();
  void OnMenuRenameFile(wxCommandEvent& event);
  void OnFileListEndLabelEdit(wxListEvent& event);
  void OnFileListBeginDrag(wxListEvent& event);
  // Confirms, checks each move and queues one batch; false when it queued nothing.
  bool _moveFiles(const std::vector<FileMove>& moves);

  Configger& config;
  FrameSettings settings_;
  BasicLogger* status_logger;
  bool firstLog = true;
  std::mutex thread_cond;  // held while a line is appended to the log panel
  int logLines_ = 0;
  CloseSwitch closeSwitch_;
  std::unique_ptr<NodeManager> node_manager;
  bool _isLogined = false;
  unsigned loginGeneration_ = 0;  // GUI thread only; bumped by every logout
  std::shared_ptr<GuiDispatcher> dispatcher_;
  std::shared_ptr<DirNode> _root_node;
  wxTreeItemId trRoot;
  std::unique_ptr<CommandQueue> _cmdqueue;
  std::unique_ptr<CommandProcesserThread> _cmdprocessthread;
  wxTreeCtrl* dir_tree = nullptr;
  FileListCtrl* file_list = nullptr;
  wxTextCtrl* log_panel = nullptr;
  std::map<long, std::shared_ptr<FileNode>> file_list_data;  // row index -> file node
  std::unique_ptr<wxImageList> imgList;
  int imgfldridx = 0;
  int imgfldropenidx = 1;
  int imgfileidx = 2;
  std::vector<wxWindow*> enableControls;
  std::vector<int> actionItems;
  std::vector<int> rootDisableActionItems;
  wxTimer timer;
  State state = STATE_NOLOGINED;
  int running_counter = 0;
  std::string _status_text;
  std::unique_ptr<wxMenuBar> popupmenus;
  wxMenu* fileListPopupMenu = nullptr;
  std::unique_ptr<ToolsAndHelp> toolsAndHelp_;
  // The current file's progress, shown in status bar field 0 by the timer.
  std::shared_ptr<TransferStatus> transferStatus_ = std::make_shared<TransferStatus>();
  std::string progressShown_;
  DragState _drag_state = DRAG_STATE_NONE;  // DRAGGING only while a hover selects an item
  wxTreeItemId _drag_from_tree_node;        // the folder selected when the last row drag began
  bool rowsDragUnderWay_ = false;
};

}  // namespace kestro

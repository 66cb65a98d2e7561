// File transfers of KestroMainFrame: uploads into the selected folder (chosen files,
// one file with a time stamp), downloads and deletions of the selected rows. Name
// clashes are settled here before anything is queued; each operation queues one batch,
// so the log shows a start line, an indented line per file and an end line.

#include <wx/dnd.h>
#include <wx/listctrl.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <set>

#include "app/kestro_main_frame.h"
#include "app/file_list_ctrl.h"
#include "app/transfer_names.h"
#include "app/tree_item_ref.h"
#include "app/window_text.h"
#include "commands/file_commands.h"
#include "commands/multi_cmds_cmd.h"
#include "dialogs/message_catalogue.h"
#include "dialogs/prompts.h"
#include "dialogs/window_ids.h"
#include "foundation/translation.h"
#include "ostrel/file_helpers.h"
#include "ostrel/list_helpers.h"
#include "storage/dir_node.h"
#include "storage/file_node.h"

namespace kestro {

namespace {

// The translated template with its "%d" replaced by `count`.
std::string fillCount(const char* englishTemplate, std::size_t count) {
  // Only the first "%d" is replaced, and a translation without it comes back unchanged. Example:
  // "Start to upload %d file(s) ..." with 3 gives "Start to upload 3 file(s) ...".
  std::string text = get_translate_text(englishTemplate);
  const std::size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(count));
  return text;
}

// Files and folders dropped from the desktop onto the file list go into the selected
// folder; where in the list they land does not matter.
class UploadFileDropTarget : public wxFileDropTarget {
 public:
  explicit UploadFileDropTarget(KestroMainFrame& frame) : frame_(frame) {}

  // Names arrive as toolkit strings and are passed on as UTF-8. The return value tells the toolkit
  // whether the drop was accepted, and here it follows the frame's answer.
  bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override {
    std::vector<std::string> paths;
    for (const wxString& name : names) paths.push_back(std::string(name.utf8_str()));
    return frame_._uploadDroppedFiles(paths);
  }

 private:
  KestroMainFrame& frame_;
};

}  // namespace

// The list window takes ownership of the drop target and deletes it along with itself.
void KestroMainFrame::_installUploadDropTarget() { file_list->SetDropTarget(new UploadFileDropTarget(*this)); }

bool KestroMainFrame::_uploadDroppedFiles(const std::vector<std::string>& paths) {
  // Only an idle window takes a drop: the list is disabled while a command runs, but a
  // drop does not ask the control whether it is enabled.
  if (!_isLogined || state != STATE_NONE) return false;
  const wxTreeItemId selected = dir_tree->GetSelection();
  if (!selected.IsOk() || paths.empty()) return false;
  // Anything but a yes cancels the whole drop before any path is inspected.
  if (showMSG_Confirm_UPLOAD_FILES(paths) != ANSWER_YES) return false;
  std::vector<UploadTriple> triples;
  for (const auto& path : paths) {
    const std::filesystem::path local(path);
    std::error_code error;
    // If the type cannot be read, the error code makes is_directory return false, so the path is
    // uploaded as a plain file; its remote name is its last path component.
    triples.push_back({local, local.filename().string(), std::filesystem::is_directory(local, error)});
  }
  _uploadFilesToFolder(selected, triples);
  return true;
}

void KestroMainFrame::_bindFileTransfers() {
  Bind(wxEVT_MENU, &KestroMainFrame::OnMenuUploadFiles, this, ID_MENU_UPLOADFILE);
  Bind(wxEVT_MENU, &KestroMainFrame::OnMenuUploadFileWithTimeStamp, this, ID_MENU_UPLOADFILE_WITHTIMESTAMP);
  Bind(wxEVT_MENU, &KestroMainFrame::OnMenuDownloadFile, this, ID_MENU_DOWNLOADFILE);
  Bind(wxEVT_MENU, &KestroMainFrame::OnMenuDeleteFiles, this, ID_MENU_DELETEFILE);
}

// ---- uploads ----

void KestroMainFrame::OnMenuUploadFiles(wxCommandEvent&) {
  const wxTreeItemId selected = dir_tree->GetSelection();
  if (!selected.IsOk()) {
    showMSG_Info_SELECT_A_FOLDER();
    return;
  }
  // A cancelled dialog or an empty choice ends here without asking.
  const auto paths = showDLG_ChooseFiles_UPLOAD(this);
  if (!paths || paths->empty()) return;
  if (showMSG_Confirm_UPLOAD_FILES(*paths) != ANSWER_YES) return;
  std::vector<UploadTriple> triples;
  for (const auto& path : *paths) {
    // The file dialog yields files only, so no entry is a directory and nothing gets walked.
    triples.push_back({path, std::filesystem::path(path).filename().string(), false});
  }
  _uploadFilesToFolder(selected, triples);
}

void KestroMainFrame::OnMenuUploadFileWithTimeStamp(wxCommandEvent&) {
  const wxTreeItemId selected = dir_tree->GetSelection();
  if (!selected.IsOk()) {
    showMSG_Info_SELECT_A_FOLDER();
    return;
  }
  const auto path = showDLG_ChooseFile_UPLOAD_WITH_TIMESTAMP(this);
  if (!path) return;
  const std::string baseName = std::filesystem::path(*path).filename().string();
  // The single file skips the confirmation but still gets the clash check in _uploadFilesToFolder.
  // Its remote name adds the upload time stamp to the base name.
  _uploadFilesToFolder(selected, {{*path, timestampedRemoteName(baseName, uploadTimeStamp()), false}});
}

// Expands each directory triple into itself plus everything under it, and keeps each non-directory
// triple as given.
std::vector<UploadTriple> KestroMainFrame::_RefineFilesToList(const std::vector<UploadTriple>& triples) {
  namespace fs = std::filesystem;
  std::vector<UploadTriple> refined;
  for (const UploadTriple& triple : triples) {
    refined.push_back(triple);
    if (!triple.isDirectory) continue;
    // Top-down: a directory's sub-folders, then its files, when the walk visits it, so
    // every folder comes before the entries inside it. Names are sorted for a stable order.
    std::vector<fs::path> pending{triple.localPath};
    // Sub-directories are put at the front of pending, so the walk is depth-first, and each
    // directory's entries are emitted after the directory itself. Example: dropping a with a/x.txt
    // and a/b/y.txt gives a, a/b, a/x.txt, a/b/y.txt.
    while (!pending.empty()) {
      const fs::path directory = pending.front();
      pending.erase(pending.begin());
      std::vector<fs::path> subDirs;
      std::vector<fs::path> files;
      std::error_code error;
      // An unreadable directory sets error and yields no entries, so it stays in the list with
      // nothing under it rather than stopping the batch.
      for (const auto& entry : fs::directory_iterator(directory, error)) {
        (entry.is_directory(error) ? subDirs : files).push_back(entry.path());
      }
      std::sort(subDirs.begin(), subDirs.end());
      std::sort(files.begin(), files.end());
      const auto remoteOf = [&](const fs::path& local) {
        // A remote name is the top triple's remote name plus the path relative to the dropped
        // directory, in generic form. Example: local a/b/y.txt under dropped a becomes a/b/y.txt
        // remotely on any platform.
        return triple.remoteName + "/" + local.lexically_relative(triple.localPath).generic_string();
      };
      for (const auto& sub : subDirs) refined.push_back({sub, remoteOf(sub), true});
      for (const auto& file : files) refined.push_back({file, remoteOf(file), false});
      pending.insert(pending.begin(), subDirs.begin(), subDirs.end());
    }
  }
  return refined;
}

void KestroMainFrame::_uploadFilesToFolder(const wxTreeItemId& item, const std::vector<UploadTriple>& triples) {
  const std::shared_ptr<DirNode> folder = _dirNodeOf(item);
  if (!folder) return;
  // The clash checks look at cached children; a remote folder that a dropped folder maps
  // onto and that was never listed is listed here, on this thread, under a busy cursor.
  wxBusyCursor busy;
  std::vector<std::shared_ptr<ParamsCmd>> commands;
  // Every entry becomes one command in walk order, so folder commands run before the uploads into
  // them.
  for (const UploadTriple& triple : _RefineFilesToList(triples)) {
    if (triple.isDirectory) {
      // An existing folder of that name receives the entries; no numbered folder is made.
      if (folder->findChildNodeByPath(triple.remoteName)) continue;
      // The folder command carries an empty tree reference; the tree picks up the new folders when
      // the batch's success reloads the target's sub-folders.
      commands.push_back(_makeSubDirCommand(MakeSubDirParams{folder, TreeItemRef(), triple.remoteName}));
      continue;
    }
    std::string remoteName = triple.remoteName;
    // A clashing file is not overwritten. The helper supplies a name unused among the cached
    // children, and a warning is logged.
    if (folder->findChildNodeByPath(remoteName)) {
      remoteName = firstFreeRemoteName(
          remoteName, [&folder](const std::string& candidate) { return folder->findChildNodeByPath(candidate) != nullptr; });
      _SetStatusText(fillTemplate("Remote file <%s> exists, rename to <%s>.", triple.remoteName, remoteName), LOG_FLAG_WARN);
    }
    UploadFileCmd::Callbacks callbacks;
    callbacks.handler = this;
    callbacks.onStart =
        onGui<UploadFileParams>([this](const UploadFileParams& params) { _uploadFileToFolderStart(params); });
    callbacks.onSuccess =
        onGui<UploadFileParams>([this](const UploadFileParams& params) { _uploadFileToFolderSuccess(params); });
    callbacks.onFailure =
        onGui<UploadFileParams>([this](const UploadFileParams& params) { _uploadFileToFolderFail(params); });
    // Each upload keeps the tree item of the target folder so its success can refresh that
    // folder's file list.
    commands.push_back(std::make_shared<UploadFileCmd>(
        UploadFileParams{folder, triple.localPath, remoteName, TreeItemRef(item)}, callbacks));
  }
  // When every entry was an already existing folder, there is no batch, no log line and no switch
  // to the running state.
  if (commands.empty()) return;
  MultiCmdsCmd::Callbacks callbacks;
  callbacks.handler = this;
  callbacks.onStart = onGui<MultiCmdsParams>([this](const MultiCmdsParams& params) {
    _SetStatusText(fillCount("Start to upload %d file(s) ...", params.commands.size()));
  });
  callbacks.onSuccess = onGui<MultiCmdsParams>([this](const MultiCmdsParams& params) {
    transferStatus_->end();
    _SetStatusText(tr("Upload file(s) completely."));
    // The target item travels in the batch's further values; an empty list or an item that no
    // longer resolves skips the reload.
    const wxTreeItemId target = params.furtherValues.empty() ? wxTreeItemId() : treeItemOf(params.furtherValues.front());
    if (target.IsOk()) _loadNodeNextLevelDirs(target);  // folders the batch made appear
  });
  callbacks.onFailure = onGui<MultiCmdsParams>([this](const MultiCmdsParams&) {
    transferStatus_->end();
    _SetStatusText(tr("Failed to upload file(s)."), LOG_FLAG_ERROR);
  });
  // The batch wraps the commands and the target tree item, so one queued command gives one start
  // and one end line in the log.
  queueCommand(std::make_shared<MultiCmdsCmd>(MultiCmdsParams{std::move(commands), {std::any(item)}}, callbacks));
  _switchToRunningCmd();
}

void KestroMainFrame::_uploadFileToFolderStart(const UploadFileParams& params) {
  // The transfer meter is started for each file with its local size and ended once by the batch
  // callbacks.
  transferStatus_->begin(get_file_size(params.localPath));
  _SetStatusText(fillTemplate("    Uploading file <%s> -> <%s> ...", params.localPath.string(),
                          params.remoteName.value_or(params.localPath.filename().string())));
}

void KestroMainFrame::_uploadFileToFolderSuccess(const UploadFileParams& params) {
  // The reference may no longer resolve to an item if the tree changed meanwhile; then only the
  // message is logged.
  const wxTreeItemId item = treeItemOf(params.item);
  if (item.IsOk()) _loadFilesOfDir(item);
  _SetStatusText(tr("    Uploaded file successfully."));
}

void KestroMainFrame::_uploadFileToFolderFail(const UploadFileParams&) {
  _SetStatusText(tr("    Failed to upload file."), LOG_FLAG_ERROR);
}

// ---- downloads ----

void KestroMainFrame::OnMenuDownloadFile(wxCommandEvent&) {
  // Rows are list indexes, and file_list_data maps them to file nodes.
  const std::vector<long> rows = getAllSelectedItems4ListCtrl(*file_list);
  if (rows.empty()) {
    showMSG_Info_SELECT_A_FILE();
    return;
  }
  const auto directory = showDLG_ChooseDir_DOWNLOAD(this);
  if (!directory) return;
  _downloadFiles(rows, *directory);
}

void KestroMainFrame::_downloadFiles(const std::vector<long>& rows, const std::filesystem::path& directory) {
  std::vector<std::shared_ptr<ParamsCmd>> commands;
  std::set<std::filesystem::path> chosen;  // two rows of one name must not land on one path
  for (const long row : rows) {
    const auto found = file_list_data.find(row);
    // Rows without a mapped file node are skipped, not reported.
    if (found == file_list_data.end() || !found->second) continue;
    const std::shared_ptr<FileNode>& file = found->second;
    const std::filesystem::path wanted = directory / file->getName();
    std::filesystem::path path = wanted;
    while (is_file_exists(path) || chosen.count(path)) path += ".1";
    chosen.insert(path);
    if (path != wanted) _SetStatusText(fillTemplate("Local file <%s> exists, rename to <%s>.", wanted.string(), path.string()));
    DownloadFileCmd::Callbacks callbacks;
    callbacks.handler = this;
    callbacks.onStart = onGui<DownloadFileParams>([this](const DownloadFileParams& params) {
      // The meter starts with the remote size recorded in the node.
      transferStatus_->begin(params.file->getSize());
      _SetStatusText(fillTemplate("    Downloading file <%s> to <%s> ...", params.file->getName(),
                              params.localFolder.string()));
    });
    // Per-file success and failure only log; the batch ends the meter.
    callbacks.onSuccess = onGui<bool>([this](const bool&) { _SetStatusText(tr("    Downloaded file successfully.")); });
    callbacks.onFailure =
        onGui<bool>([this](const bool&) { _SetStatusText(tr("    Failed to download file."), LOG_FLAG_ERROR); });
    commands.push_back(std::make_shared<DownloadFileCmd>(DownloadFileParams{file, path, directory, true}, callbacks));
  }
  if (commands.empty()) return;
  MultiCmdsCmd::Callbacks callbacks;
  callbacks.handler = this;
  callbacks.onStart = onGui<MultiCmdsParams>([this](const MultiCmdsParams& params) {
    _SetStatusText(fillCount("Start to download %d file(s) ...", params.commands.size()));
  });
  callbacks.onSuccess = onGui<MultiCmdsParams>([this](const MultiCmdsParams&) {
    transferStatus_->end();
    _SetStatusText(tr("Downloaded file(s) completely."));
  });
  callbacks.onFailure = onGui<MultiCmdsParams>([this](const MultiCmdsParams&) {
    transferStatus_->end();
    _SetStatusText(tr("Failed to download file(s)."), LOG_FLAG_ERROR);
  });
  // There are no further values, since downloads change nothing in the tree.
  queueCommand(std::make_shared<MultiCmdsCmd>(MultiCmdsParams{std::move(commands), {}}, callbacks));
  _switchToRunningCmd();
}

// ---- deletions ----

void KestroMainFrame::OnMenuDeleteFiles(wxCommandEvent&) {
  const std::vector<long> rows = getAllSelectedItems4ListCtrl(*file_list);
  if (rows.empty()) {
    showMSG_Info_SELECT_A_FILE();
    return;
  }
  // The confirmation lists the rows' texts as the list shows them.
  if (showMSG_Confirm_DELETE_FILES(getItemTexts4ListCtrl(*file_list, rows)) != ANSWER_YES) return;
  _deleteFiles(rows);
}

void KestroMainFrame::_deleteFiles(const std::vector<long>& rows) {
  std::vector<std::shared_ptr<ParamsCmd>> commands;
  for (const long row : rows) {
    const auto found = file_list_data.find(row);
    if (found == file_list_data.end() || !found->second) continue;
    DeleteNodeCmd::Callbacks callbacks;
    callbacks.handler = this;
    callbacks.onStart = onGui<DeleteNodeParams>([this](const DeleteNodeParams& params) {
      _SetStatusText(fillTemplate("    Deleting file <%s> ...", params.node->getName()));
    });
    callbacks.onSuccess = onGui<DeleteNodeParams>([this](const DeleteNodeParams&) {
      // Each success reloads the file list of whatever folder is selected when the callback runs.
      _loadFilesOfDir(dir_tree->GetSelection());
      _SetStatusText(tr("    Deleted file successfully"));
    });
    callbacks.onFailure = onGui<DeleteNodeParams>(
        [this](const DeleteNodeParams&) { _SetStatusText(tr("    Failed to delete file."), LOG_FLAG_ERROR); });
    // The node is taken from the row map at queue time, so the command holds the file even if the
    // list is refilled before it runs.
    commands.push_back(std::make_shared<DeleteNodeCmd>(DeleteNodeParams{found->second, {}}, callbacks));
  }
  if (commands.empty()) return;
  MultiCmdsCmd::Callbacks callbacks;
  callbacks.handler = this;
  callbacks.onStart = onGui<MultiCmdsParams>([this](const MultiCmdsParams& params) {
    _SetStatusText(fillCount("Start to delete %d file(s) ...", params.commands.size()));
  });
  callbacks.onSuccess =
      onGui<MultiCmdsParams>([this](const MultiCmdsParams&) { _SetStatusText(tr("Deleted file(s) completely.")); });
  callbacks.onFailure = onGui<MultiCmdsParams>(
      [this](const MultiCmdsParams&) { _SetStatusText(tr("Failed to delete file(s)."), LOG_FLAG_ERROR); });
  queueCommand(std::make_shared<MultiCmdsCmd>(MultiCmdsParams{std::move(commands), {}}, callbacks));
  _switchToRunningCmd();
}

}  // namespace kestro

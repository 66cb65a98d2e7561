#include "commands/file_commands.h"

#include <iostream>
#include <optional>
#include <system_error>

#include "commands/required_argument.h"
#include "foundation/translation.h"
#include "storage/dir_node.h"
#include "storage/file_node.h"
#include "storage/free_remote_name.h"
#include "storage/node_manager.h"
#include "storage/upload_target_lock.h"

namespace kestro {

namespace {

// The translated status text with its two "%s" places filled in order.
std::string renameText(const std::string& wanted, const std::string& chosen) {
  std::string text = get_translate_text("Remote file <%s> exists, rename to <%s>.");
  std::size_t place = 0;
  for (const std::string* value : {&wanted, &chosen}) {
    place = text.find("%s", place);
    if (place == std::string::npos) break;
    text.replace(place, 2, *value);
    place += value->size();  // a name holding "%s" is not filled in turn
  }
  return text;
}

}  // namespace

DeleteNodeCmd::DeleteNodeCmd(DeleteNodeParams params, Callbacks callbacks)
    : TypedCmd(params, params, std::move(callbacks)) {}

bool DeleteNodeCmd::_ExecuteImp() { return requireArgument(params_.node, "node").unlink(); }

UploadFileCmd::UploadFileCmd(UploadFileParams params, Callbacks callbacks)
    : TypedCmd(params, params, std::move(callbacks)) {}

bool UploadFileCmd::_ExecuteImp() {
  DirNode& base = requireArgument(params_.folder, "folder");
  const auto upload = [&] {
    result_ = params_;
    return base.uploadSubFile(params_.localPath, params_.remoteName) != nullptr;
  };
  NodeManager* manager = base.getNodeManager();
  if (!manager || manager->getSettings().resumeJournal.empty() || !params_.remoteName) return upload();
  const std::filesystem::path journal = manager->getSettings().resumeJournal;

  const std::string path = *params_.remoteName;
  const std::size_t slash = path.find_last_of("/\\");
  const std::string above = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string wanted = path.substr(above.size());
  const std::shared_ptr<DirNode> folder =
      above.empty() ? params_.folder : std::dynamic_pointer_cast<DirNode>(base.findChildNodeByPath(path.substr(0, slash)));
  if (!folder) return upload();  // uploadSubFile gives the usual answer

  std::string name = wanted;
  for (;;) {
    std::optional<UploadTargetLock> lock;
    try {
      lock.emplace(journal, UploadTarget{manager->accountAddress(), folder->getNodeId(), name});
    } catch (const std::system_error& error) {
      // Without the lock the upload goes on as it did before there was one.
      std::cerr << "upload lock: " << error.what() << '\n';
      return upload();
    }
    // A folder listed since the last entry any journal-sharing run stored is current.
    const std::optional<std::uint64_t> entryCount = storedEntryCount(journal);
    if (!entryCount || !folder->isCurrentAtEntryCount(*entryCount)) folder->refreshChildren();
    const std::string free =
        freeRemoteName(name, [&folder](const std::string& taken) { return !folder->findChildrenByName(taken).empty(); });
    if (free == name) {
      if (name != wanted) {
        params_.remoteName = above + name;
        if (BasicLogger* log = folder->getLogSink()) log->writeTextLog(renameText(above + wanted, above + name), LOG_FLAG_WARN);
      }
      return upload();
    }
    name = free;  // stored by another upload meanwhile: lock the free name and look again
  }
}

DownloadFileCmd::DownloadFileCmd(DownloadFileParams params, Callbacks callbacks)
    : TypedCmd(params, false, std::move(callbacks)) {}

bool DownloadFileCmd::_ExecuteImp() {
  result_ = requireArgument(params_.file, "file entry").download(params_.localPath, params_.overwrite);
  return result_;
}

}  // namespace kestro

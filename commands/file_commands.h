#pragma once
// The commands on one entry: delete a node, upload a file into a folder, download a
// file entry. Every error of the work (GmailException from the node layer, a missing
// node) makes the command fail with the result layout below.

#include <any>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_references.h"
#include "commands/params_cmd.h"

namespace kestro {

class Node;
class DirNode;
class FileNode;

// unlink of the node (a file entry deletes its data first). Succeeds when unlink gave
// true. The result is the parameters.
struct DeleteNodeParams {
  std::shared_ptr<Node> node;
  std::vector<std::any> furtherValues;  // chosen by the caller
};

class DeleteNodeCmd : public TypedCmd<DeleteNodeParams> {
 public:
  DeleteNodeCmd(DeleteNodeParams params, Callbacks callbacks);
  std::string name() const override { return "DeleteNodeCmd"; }

 protected:
  bool _ExecuteImp() override;
};

// uploadSubFile of the folder; succeeds when an entry was made. The result is the
// parameters.
//
// With a resume journal (the manager's settings) and a remote name, the upload holds its
// target's UploadTargetLock while it runs, so that no other upload sharing the journal
// (the window's, another kestro-cli run's) uploads to the same target at once. Under the
// lock the containing folder is listed again: when the name was stored meanwhile, the
// upload takes the next free name (storage/free_remote_name.h), says so in the log
// ("Remote file <%s> exists, rename to <%s>.") and carries the new name in the
// parameters, so the success and failure callbacks see it.
struct UploadFileParams {
  std::shared_ptr<DirNode> folder;
  std::filesystem::path localPath;
  std::optional<std::string> remoteName;  // name or relative path; nothing: the local name
  TreeItemRef item;
};

class UploadFileCmd : public TypedCmd<UploadFileParams> {
 public:
  UploadFileCmd(UploadFileParams params, Callbacks callbacks);
  std::string name() const override { return "UploadFileCmd"; }

 protected:
  bool _ExecuteImp() override;
};

// download of the entry to the local path with the overwrite flag. The result is the
// download's outcome.
struct DownloadFileParams {
  std::shared_ptr<FileNode> file;
  std::filesystem::path localPath;
  std::filesystem::path localFolder;  // carried for the callbacks
  bool overwrite = false;
};

class DownloadFileCmd : public TypedCmd<DownloadFileParams, bool> {
 public:
  DownloadFileCmd(DownloadFileParams params, Callbacks callbacks);
  std::string name() const override { return "DownloadFileCmd"; }

 protected:
  bool _ExecuteImp() override;
};

}  // namespace kestro

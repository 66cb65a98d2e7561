#pragma once
// The commands on one folder: list it, make a sub-folder, download it, delete it.
// Every error of the work (GmailException from the node layer, a missing node) makes
// the command fail with the result layout below: a node that was not made is nothing
// and an outcome is false.

#include <filesystem>
#include <memory>
#include <string>

#include "commands/command_references.h"
#include "commands/params_cmd.h"

namespace kestro {

class DirNode;

// Lists the folder unless it is loaded. Succeeds unless the listing raises.
struct LoadSubNodesParams {
  std::shared_ptr<DirNode> folder;
  TreeItemRef item;
};

class LoadSubNodesCmd : public TypedCmd<LoadSubNodesParams> {
 public:
  LoadSubNodesCmd(LoadSubNodesParams params, Callbacks callbacks);
  std::string name() const override { return "LoadSubNodesCmd"; }

 protected:
  bool _ExecuteImp() override;
};

// makeSubDir of the folder; succeeds when a folder was made.
struct MakeSubDirParams {
  std::shared_ptr<DirNode> folder;
  TreeItemRef item;  // may be empty
  std::string nameOrPath;
};

struct MakeSubDirResult {
  std::shared_ptr<DirNode> newFolder;  // nothing when none was made
  TreeItemRef item;
  std::string name;  // the name or relative path as given
};

class MakeSubDirCmd : public TypedCmd<MakeSubDirParams, MakeSubDirResult> {
 public:
  MakeSubDirCmd(MakeSubDirParams params, Callbacks callbacks);
  std::string name() const override { return "MakeSubDirCmd"; }

 protected:
  bool _ExecuteImp() override;
};

// Downloads the folder into a new local folder named after it inside `localFolder`
// (overwrite off). Fails without writing anything when the folder's name could lead
// out of `localFolder` (empty, ".", "..", or holding a path separator or NUL).
struct DownloadFolderParams {
  std::shared_ptr<DirNode> folder;
  std::filesystem::path localFolder;
};

struct DownloadFolderResult {
  std::shared_ptr<DirNode> folder;
  std::filesystem::path localFolder;
  bool outcome = false;
};

class DownloadFolderCmd : public TypedCmd<DownloadFolderParams, DownloadFolderResult> {
 public:
  DownloadFolderCmd(DownloadFolderParams params, Callbacks callbacks);
  std::string name() const override { return "DownloadFolderCmd"; }

 protected:
  bool _ExecuteImp() override;
};

// Takes the folder's children (listing it if needed); with deleteContents off it goes
// on only when there are none; then unlink of the folder. Succeeds when unlink gave true.
struct DeleteFolderParams {
  std::shared_ptr<DirNode> folder;
  TreeItemRef item;
  bool deleteContents = false;
};

struct DeleteFolderResult {
  std::shared_ptr<DirNode> folder;
  TreeItemRef item;
  bool outcome = false;
};

class DeleteFolderCmd : public TypedCmd<DeleteFolderParams, DeleteFolderResult> {
 public:
  DeleteFolderCmd(DeleteFolderParams params, Callbacks callbacks);
  std::string name() const override { return "DeleteFolderCmd"; }

 protected:
  bool _ExecuteImp() override;
};

}  // namespace kestro

#include "tools/fs_doctor.h"

#include <algorithm>

#include "storage/data_node.h"
#include "storage/dir_node.h"
#include "storage/file_node.h"
#include "storage/mailbox_operations.h"
#include "storage/node_id.h"
#include "storage/node_manager.h"

namespace kestro {

namespace {

Mailbox& sessionOf(NodeManager& manager) {
  Mailbox* session = manager.getGmailAccount();
  if (!session) throw std::logic_error("the file system doctor needs a logged-in node manager");
  return *session;
}

}  // namespace

FsDoctor::FsDoctor(NodeManager& manager) : manager_(manager) {}

void FsDoctor::startAnalyze() {
  analysis_.ResetAll();
  try {
    loadAllMsgs();
  } catch (...) {
    analysis_.ResetAll();
    throw;
  }
  analysis_.analyseAllMsgs();
}

void FsDoctor::loadAllMsgs() {
  GmailSearchResult found =
      getMessagesByQuerySubject(sessionOf(manager_), DOCTOR_SEARCH_SUBJECT, "loadAllMsgs failed!");
  // The service lists newest first; parents are mostly older than their children.
  std::vector<GmailThread>& threads = found.threads();
  for (auto thread = threads.rbegin(); thread != threads.rend(); ++thread) {
    std::optional<SubjectNode> node = _parseNodeFromSubject(thread->subject);
    if (!node) {
      if (GmailMessage* first = thread->message(0)) node = _parseNodeFromSubject(first->subject);
    }
    if (!node) continue;
    node->body = snippetAsUtf8(thread->snippet);
    analysis_.addNode(std::move(*node));
  }
}

std::size_t FsDoctor::deleteAllInvalid() {
  const std::vector<SubjectNode> entries = analysis_.invalidEntries();
  std::size_t handled = 0;
  try {
    for (const SubjectNode& entry : entries) {
      trashMessageByQuerySubject(sessionOf(manager_), entry.subject, "delete invalid entry failed!");
      ++handled;
    }
  } catch (...) {
    analysis_.forgetInvalidEntries(handled);
    throw;
  }
  analysis_.forgetInvalidEntries(handled);
  return handled;
}

std::string restoredFileBaseName(const std::string& uploadPath) {
  const std::size_t cut = uploadPath.find_last_of("\\/");
  return cut == std::string::npos ? uploadPath : uploadPath.substr(cut + 1);
}

std::shared_ptr<FileNode> FsDoctor::CreateFileNode4Data(const SubjectNode& firstPart) {
  std::shared_ptr<DirNode> root = manager_.getRootNode();
  if (!root) throw std::logic_error("the file system doctor needs a logged-in node manager");
  const std::string name = restoredFileBaseName(firstPart.body.value_or("")) + "_" + generateNodeID();
  auto data = std::make_shared<DataNode>(&manager_, manager_.getLogSink(), manager_.getSession(),
                                         firstPart.node_id, firstPart.size);
  auto entry = std::make_shared<FileNode>(&manager_, manager_.getLogSink(), manager_.getSession(), root,
                                          generateNodeID(), name, firstPart.size, data);
  entry->create();
  return entry;
}

std::vector<std::shared_ptr<FileNode>> FsDoctor::restoreAllData() {
  std::vector<std::shared_ptr<FileNode>> restored;
  for (const std::vector<SubjectNode>& group : analysis_.orphanedData()) {
    restored.push_back(CreateFileNode4Data(group.front()));
    analysis_.forgetOrphanedData(group.front().node_id);
  }
  analysis_.ResetDataLists();
  return restored;
}

}  // namespace kestro

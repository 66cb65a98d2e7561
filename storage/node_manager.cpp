#include "storage/node_manager.h"

#include <iostream>

#include "storage/dir_node.h"
#include "storage/gmail_account_factory.h"
#include "storage/mailbox_operations.h"
#include "storage/move_errors.h"
#include "storage/node.h"
#include "storage/node_subject.h"
#include "storage/remote_path.h"
#include "storage/upload_journal.h"

namespace kestro {

NodeManager::NodeManager(MailboxFactory mailboxFactory, StorageSettings settings, BasicLogger* logSink)
    : mailboxFactory_(mailboxFactory ? std::move(mailboxFactory) : gmailAccountFactory()),
      settings_(std::move(settings)),
      logSink_(logSink) {
  std::cerr << "MAX_ATTACH_SIZE " << settings_.maxAttachSize() << '\n';
}

NodeManager::~NodeManager() { logout(); }

UploadJournal* NodeManager::uploadJournal() {
  if (journalTried_) return journal_.get();
  journalTried_ = true;
  if (settings_.resumeJournal.empty()) return nullptr;
  try {
    journal_ = std::make_unique<UploadJournal>(settings_.resumeJournal);
  } catch (const UploadJournalError& error) {
    std::cerr << "uploads will not be resumable: " << error.what() << '\n';
  }
  return journal_.get();
}

void NodeManager::setResumeJournal(const std::filesystem::path& file) {
  settings_.resumeJournal = file;
  journal_.reset();
  journalTried_ = false;
}

std::string NodeManager::accountAddress() const {
  return session_ ? session_->name() + "@" + session_->mailDomain() : std::string();
}

std::vector<JournalUpload> NodeManager::pendingUploads() {
  if (!session_) return {};
  UploadJournal* journal = uploadJournal();
  if (!journal) {
    // A journal that exists but cannot be opened may list uploads under way; taking it
    // for empty would offer their data as damage.
    std::error_code ignored;
    if (!settings_.resumeJournal.empty() && std::filesystem::exists(settings_.resumeJournal, ignored)) {
      throw UploadJournalError("cannot open the upload journal " + settings_.resumeJournal.string());
    }
    return {};
  }
  return journal->uploads(accountAddress());
}

bool NodeManager::login(const std::string& user, const std::string& password,
                        const std::optional<std::string>& proxy) {
  std::shared_ptr<Mailbox> session = mailboxFactory_(user, password, proxy);
  try {
    session->login();
  } catch (const GmailLoginFailure&) {
    return false;
  }
  logout();
  session_ = std::move(session);
  root_ = std::make_shared<DirNode>(this, logSink_, session_, nullptr, std::string(ROOT_NODE_ID), ROOT_NAME, false);
  return true;
}

void NodeManager::logout() {
  if (root_) root_->_releaseSubtree();
  root_.reset();
  session_.reset();
}

bool NodeManager::createNodeInGmail(const Node& node, const std::string& errorText, std::optional<std::string> subject,
                                    std::optional<std::string> body,
                                    const std::vector<std::filesystem::path>& filenames) {
  Mailbox& session = *node.getSession();
  GmailComposedMessage message;
  message.to = session.ownAddress();
  message.subject = subject ? std::move(*subject) : node.getSubjectB64();
  message.body = body ? std::move(*body) : _path_to_body(node.getFullPathStr());
  message.filenames = filenames;
  return sendMessage(session, message, errorText);
}

bool NodeManager::createNodeInGmail(const Node& node, const std::string& errorText, std::string subject,
                                    std::string body, std::vector<GmailAttachmentPart>& files) {
  Mailbox& session = *node.getSession();
  GmailComposedMessage message;
  message.to = session.ownAddress();
  message.subject = std::move(subject);
  message.body = std::move(body);
  message.files = std::move(files);
  struct HandBack {
    std::vector<GmailAttachmentPart>& to;
    std::vector<GmailAttachmentPart>& from;
    ~HandBack() { to = std::move(from); }
  } handBack{files, message.files};
  return sendMessage(session, message, errorText);
}

bool NodeManager::deleteNodeInGmail(const Node& node, const std::string& errorText, std::optional<std::string> subject) {
  return trashMessageByQuerySubject(*node.getSession(), subject ? *subject : node.getSubjectIDOnly(), errorText);
}

std::shared_ptr<Node> NodeManager::moveNode(const std::shared_ptr<Node>& node, const std::shared_ptr<Node>& /*oldParent*/,
                                            const std::shared_ptr<DirNode>& newParent, const std::string& newName) {
  // A folder moved into itself or below itself would hang off its own subtree, out of
  // reach of the root and of every later listing.
  for (std::shared_ptr<Node> at = newParent; at; at = at->getParent()) {
    if (at == node) return nullptr;
  }
  if (!newParent->findChildrenByName(newName).empty()) return nullptr;

  // The old entry must still be there: a run that listed the folder before another run
  // moved or deleted the node would otherwise send a second entry for the same node.
  const std::string oldPath = node->getFullPathStr();
  if (getMessagesByQuerySubject(*node->getSession(), node->getSubjectIDOnly(), "move node <" + oldPath + "> failed.")
          .empty()) {
    node->log("    Not moved: <" + oldPath + "> is no longer there (moved or deleted by another run).", LOG_FLAG_ERROR);
    throw NodeGoneError("node <" + oldPath + "> is no longer in the mailbox");
  }

  std::shared_ptr<Node> copy = node->clone();
  if (!copy) return nullptr;
  copy->setParent(newParent);
  copy->setName(newName);
  try {
    deleteNodeInGmail(*node, "move node <" + oldPath + "> failed.");
  } catch (...) {
    // Nothing changed in the mailbox: give the children back to the node still in the tree.
    if (auto folder = std::dynamic_pointer_cast<DirNode>(node)) folder->_takeOverChildren(static_cast<DirNode&>(*copy));
    throw;
  }
  node->DropRelationWithParent();
  try {
    copy->create();
  } catch (const GmailException& error) {
    // The copy keeps the node's id, so its data parts or children still name it. It is in
    // no tree now, and its children point back at it: let go of them.
    if (auto folder = std::dynamic_pointer_cast<DirNode>(copy)) folder->_releaseSubtree();
    node->log("    Moved out but not in: <" + oldPath + "> left its folder, but its new entry <" + copy->getFullPathStr() +
            "> could not be sent; run the doctor.",
        LOG_FLAG_ERROR);
    throw MoveBrokenOffError(error.value() + " moved out but not in: run the doctor");
  }
  return copy;
}

void NodeManager::noteOwnEntryStored(std::uint64_t countAfter) {
  if (!(ownEntriesFrom_ && ownEntriesTo_ + 1 == countAfter)) ownEntriesFrom_ = countAfter - 1;
  ownEntriesTo_ = countAfter;
}

bool NodeManager::onlyOwnEntriesBetween(std::uint64_t listedAt, std::uint64_t now) const {
  if (listedAt == now) return true;
  return ownEntriesFrom_ && *ownEntriesFrom_ <= listedAt && listedAt <= now && now == ownEntriesTo_;
}

}  // namespace kestro

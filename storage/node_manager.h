#pragma once
// NodeManager: the logged-in mailbox session and the root of the stored tree, and the
// two operations that turn a node into mailbox traffic (create and delete its messages)
// plus moves. Owned by the front end for its whole life; not thread-safe (the command
// worker uses it, the window reads the tree only while no command runs).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/basic_logger.h"
#include "storage/storage_settings.h"
#include "webmail/mailbox.h"

namespace kestro {

class Node;
class DirNode;
class UploadJournal;
struct JournalUpload;

// Builds the account of a login from user name, password and proxy ("host:port", or
// nothing for a direct connection). May throw; nothing is sent to the service.
using MailboxFactory = std::function<std::unique_ptr<Mailbox>(
    const std::string& user, const std::string& password, const std::optional<std::string>& proxy)>;

class NodeManager {
 public:
  // An empty `mailboxFactory` means GmailAccount with the default service endpoints.
  // `logSink` may be null and must outlive the manager and its nodes.
  // Writes the console diagnostic "MAX_ATTACH_SIZE <bytes>".
  explicit NodeManager(MailboxFactory mailboxFactory, StorageSettings settings = {}, BasicLogger* logSink = nullptr);
  ~NodeManager();
  NodeManager(const NodeManager&) = delete;
  NodeManager& operator=(const NodeManager&) = delete;

  // Builds a new account and logs in. True with a new root folder (id "0", not loaded);
  // false when the service refuses the login (the previous session and root stay). Any
  // other error passes on.
  bool login(const std::string& user, const std::string& password, const std::optional<std::string>& proxy);
  // Drops the session and the root.
  void logout();
  bool isLogined() const { return session_ != nullptr; }
  std::shared_ptr<DirNode> getRootNode() const { return root_; }
  Mailbox* getGmailAccount() const { return session_.get(); }
  const std::shared_ptr<Mailbox>& getSession() const { return session_; }

  const StorageSettings& getSettings() const { return settings_; }

  // The upload resume journal (settings' resumeJournal), opened at the first call.
  // Nothing when resuming is off, or when the file cannot be
  // opened (a console diagnostic says why, once; uploads then run without it).
  UploadJournal* uploadJournal();
  // Another journal file from now on; an empty path turns resuming and journaling off.
  void setResumeJournal(const std::filesystem::path& file);
  // Off: uploads are still journaled, but one that broke off earlier is not resumed:
  // its stored parts are discarded and the file is sent whole. On by default.
  void setResumeUploads(bool resume) { resumeUploads_ = resume; }
  bool resumeUploads() const { return resumeUploads_; }
  // The account's own address (user@domain), the journal's account key; empty when
  // logged out.
  std::string accountAddress() const;
  // The uploads this machine's journal still expects for the logged-in account, with
  // their acknowledged parts; empty when there are none, when logged out or without a
  // journal. Throws UploadJournalError when a journal file exists but cannot be read:
  // the data of its uploads must not pass for damage.
  std::vector<JournalUpload> pendingUploads();
  BasicLogger* getLogSink() const { return logSink_; }

  // The entries stored by runs sharing the resume journal are counted
  // (storage/upload_target_lock.h). This manager notes the count after each entry it
  // stores, and tells whether every entry counted after `listedAt` up to `now` was its
  // own: then a folder listed at `listedAt` has missed nothing, its own entries being in
  // this tree already.
  void noteOwnEntryStored(std::uint64_t countAfter);
  bool onlyOwnEntriesBetween(std::uint64_t listedAt, std::uint64_t now) const;
  void setLogSink(BasicLogger* logSink) { logSink_ = logSink; }

  // Sends a message to the account's own address: `subject` (default the node's full
  // subject), `body` (default the node's full path), the given attachments. True, or
  // throws GmailException with `errorText`.
  bool createNodeInGmail(const Node& node, const std::string& errorText,
                         std::optional<std::string> subject = std::nullopt,
                         std::optional<std::string> body = std::nullopt,
                         const std::vector<std::filesystem::path>& filenames = {});
  // As above with the attachments in memory. Their payloads are sent from where they
  // are and `files` is handed back as it was, also when the send throws.
  bool createNodeInGmail(const Node& node, const std::string& errorText, std::string subject, std::string body,
                         std::vector<GmailAttachmentPart>& files);
  // Trashes every thread found by `subject` (default the node's id-only prefix). True, or throws.
  bool deleteNodeInGmail(const Node& node, const std::string& errorText,
                         std::optional<std::string> subject = std::nullopt);

  // Moves or renames `node` under `newParent` as `newName`, keeping its id: the old
  // entry message is trashed and the copy's sent; data parts and children stay. Gives
  // the copy that replaces `node` in the tree, or nothing (and sends nothing) when
  // `newParent` already has a child of that name or is `node` itself or lies inside it.
  // `oldParent` is not used. Not atomic, so each broken half is told apart (and written
  // to the log sink as an error line):
  //  - NodeGoneError: the old entry was no longer in the mailbox (another run moved or
  //    deleted it); nothing sent, the tree unchanged.
  //  - GmailException from the trash: nothing changed in the mailbox or the tree.
  //  - MoveBrokenOffError: the old entry was trashed, the new one not sent ("moved out
  //    but not in"). `node` has left its old parent's list and the copy is in no list;
  //    the node's data parts or children keep its id for the file system doctor.
  std::shared_ptr<Node> moveNode(const std::shared_ptr<Node>& node, const std::shared_ptr<Node>& oldParent,
                                 const std::shared_ptr<DirNode>& newParent, const std::string& newName);

 private:
  MailboxFactory mailboxFactory_;
  StorageSettings settings_;
  BasicLogger* logSink_;
  std::shared_ptr<Mailbox> session_;
  std::shared_ptr<DirNode> root_;
  std::unique_ptr<UploadJournal> journal_;
  bool journalTried_ = false;
  // The latest unbroken run of counts this manager's own entries made: (from, to].
  std::optional<std::uint64_t> ownEntriesFrom_;
  std::uint64_t ownEntriesTo_ = 0;
  bool resumeUploads_ = true;
};

}  // namespace kestro

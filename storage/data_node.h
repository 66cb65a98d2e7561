#pragma once
// DataNode: a file's content, stored as the envelope of the local file cut into parts of
// MAX_ATTACH_SIZE bytes, one self-addressed part message per part (type "a", parent
// id "1", name "data", the file's size, the part's 1-based index as extra field), each
// with the part as its single attachment. Progress lines, each indented by six blanks,
// go to the log sink.
//
// Streaming: on upload each part is sent as soon as the encoding has filled it, while a
// second thread encodes the next part (two part buffers in memory); on download each part
// is deciphered as it arrives, the next part's conversation is fetched on a companion
// session (Mailbox::openCompanion) while the current attachment downloads, and the
// decoded file reaches the target path only once it is whole and of the stored size. No
// envelope, part or join file is written; the decoded file's own temporary file is
// removed on every path that does not end in success.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "storage/node.h"
#include "storage/upload_journal.h"

namespace kestro {

class DataNode : public Node {
 public:
  // Its parent is a data root of its own (id "1", no message). `manager` must not be
  // null: it gives the part size, the pass phrase and the temporary folder.
  DataNode(NodeManager* manager, BasicLogger* logSink, std::shared_ptr<Mailbox> session,
           std::optional<std::string> nodeId, std::uint64_t size);

  // The file that create() uploads.
  void setLocalPath(std::filesystem::path localPath) { localPath_ = std::move(localPath); }
  const std::filesystem::path& getLocalPath() const { return localPath_; }

  // Where the entry naming this data will go. With a target (and the manager's upload
  // journal), create() journals every acknowledged part and resumes a broken-off upload
  // of the same local file to the same target; without one it uploads as always.
  void setUploadTarget(std::string folderId, std::string remoteName);

  // Uploads every part; log lines and sends come from the calling thread, in the order
  // the parts are encoded. True when all were sent; false when the local file cannot be
  // encoded (read error, or it shrank meanwhile): the parts sent until then are trashed
  // again. GmailException when a part's send fails (the parts sent before it stay in the
  // mailbox, and the journal keeps them for a resume).
  //
  // Resuming: when the journal holds a row for the target, made from the same local
  // file (path, size, modification time) with the same part size, the node takes the
  // row's data id, finds the parts the mailbox holds (search by the id-only prefix;
  // index and file size must agree with the journal), trashes stored parts the journal
  // does not know, and encodes the file again with the row's envelope stamp. A part
  // that is stored is not sent again, but its re-encoded bytes must hash as journaled:
  // when one does not, every old part is trashed and the upload starts afresh under a
  // new data id, as it does at once when the local file or the part size changed, or
  // when the manager's resumeUploads() is off.
  bool create() override;

  // Once the entry naming this data is stored: the journal forgets the upload.
  void uploadStored();

  // Of the last create(): parts found stored and not sent again, and parts sent.
  std::size_t partsAlreadyStored() const { return partsAlreadyStored_; }
  std::size_t partsSent() const { return partsSent_; }

  // Searches the part threads and keeps them for later downloads. True, or throws GmailException.
  bool connectToGmail();

  // Joins the parts into `localPath`. True when the file there holds the content and has
  // the stored size. False when something exists at the path and may not be replaced
  // (no log line), when no part is found, when parts of another file share this data
  // id (two copies of one part index differ in size), or when the decode, a local write, the size check or
  // the final rename fails; the target is then untouched. A fetch that still fails
  // after its retries throws GmailException, with the same guarantee. One temporary
  // file beside the target holds the content meanwhile.
  bool download(const std::filesystem::path& localPath, bool overwrite) override;

  // The thread positions of one part's copies in the search result, first copy first.
  using PartCopies = std::vector<std::size_t>;

  // What an upload run starts from (see create()).
  struct UploadPlan;

 private:
  std::optional<std::vector<PartCopies>> _partOrder();
  void _trashSentParts(std::size_t sent);
  UploadPlan _planUpload();
  UploadPlan _freshPlan(UploadJournal* journal, const std::optional<LocalFileStamp>& local);
  void _resumeFromMailbox(UploadPlan& plan, const JournalUpload& row);
  void _discard(const std::string& dataId, std::int64_t rowId, UploadJournal* journal);
  void _forgetJournalRow(std::int64_t rowId, UploadJournal* journal);
  bool _sendParts(UploadPlan& plan);

  std::filesystem::path localPath_;
  std::optional<UploadTarget> target_;
  std::optional<std::int64_t> journalRow_;
  std::size_t partsAlreadyStored_ = 0;
  std::size_t partsSent_ = 0;
  std::optional<GmailSearchResult> foundThreads_;
};

}  // namespace kestro

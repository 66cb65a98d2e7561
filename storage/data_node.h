#pragma once
// DataNode: a file's content, stored as the envelope of the local file cut into parts of
// MAX_ATTACH_SIZE bytes, one self-addressed part message per part (type "a", parent
// id "1", name "data", the file's size, the part's 1-based index as extra field), each
// with the part as its single attachment. Progress lines, each indented by six blanks,
// go to the log sink.
//
// Streaming: on upload each part is sent as soon as the encoding has filled it, from one
// part buffer in memory; on download each part is deciphered as it arrives, and the
// decoded file reaches the target path only once it is whole and of the stored size. No
// envelope, part or join file is written; the decoded file's own temporary file is
// removed on every path that does not end in success.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "storage/node.h"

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

  // Uploads every part. True when all were sent; false when the local file cannot be
  // encoded (read error, or it shrank meanwhile): the parts sent until then are trashed
  // again. GmailException when a part's send fails (the parts sent before it stay in the
  // mailbox).
  bool create() override;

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

 private:
  std::optional<std::vector<PartCopies>> _partOrder();
  void _trashSentParts(std::size_t sent);

  std::filesystem::path localPath_;
  std::optional<GmailSearchResult> foundThreads_;
};

}  // namespace kestro

#include "storage/data_node.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iostream>
#include <system_error>

#include "ostrel/envelope.h"
#include "ostrel/file_helpers.h"
#include "storage/mailbox_operations.h"
#include "storage/node_manager.h"
#include "storage/node_subject.h"
#include "storage/part_files.h"
#include "storage/remote_path.h"
#include "webmail/escape_decoding.h"
#include "webmail/mime_types.h"

namespace kestro {

namespace {

std::shared_ptr<Node> makeDataRoot(NodeManager* manager, BasicLogger* logSink, const std::shared_ptr<Mailbox>& session) {
  return std::make_shared<Node>(manager, logSink, session, nullptr, std::string(DATA_ROOT_NODE_ID), NODE_TYPE_DATA,
                                ROOT_NAME);
}

// What a part thread's subject says, when the subject is one of `nodeId`'s parts.
struct PartSubject {
  std::size_t index = 0;  // 1-based
  std::uint64_t size = 0; // the size of the file the part belongs to
};

std::optional<PartSubject> partSubjectOf(const std::string& subject, const std::string& nodeId) {
  try {
    std::optional<ParsedSubject> parsed = parseSubject(unquote(subject));
    if (!parsed || parsed->nodeid != nodeId || parsed->nodetype != std::string(1, NODE_TYPE_DATA)) return std::nullopt;
    PartSubject part;
    const std::string& index = parsed->extrainfo;
    const auto [end, error] = std::from_chars(index.data(), index.data() + index.size(), part.index);
    if (error != std::errc() || end != index.data() + index.size() || part.index == 0) return std::nullopt;
    const std::string& size = parsed->nodesize;
    const auto [sizeEnd, sizeError] = std::from_chars(size.data(), size.data() + size.size(), part.size);
    if (sizeError != std::errc() || sizeEnd != size.data() + size.size()) return std::nullopt;
    return part;
  } catch (const EscapeDecodingError&) {
    return std::nullopt;
  }
}

}  // namespace

DataNode::DataNode(NodeManager* manager, BasicLogger* logSink, std::shared_ptr<Mailbox> session,
                   std::optional<std::string> nodeId, std::uint64_t size)
    : Node(manager, logSink, session, makeDataRoot(manager, logSink, session), std::move(nodeId), NODE_TYPE_DATA,
           "data", size) {
  setExtraInfo(std::nullopt);
}

namespace {

// Gathers the envelope's bytes into parts and sends each part once the next byte after it
// arrives, so the last part is still at hand when the encoding ends: the envelope's size
// and part count are then logged before it, as they are when the envelope is cut from a
// finished file. One part buffer, reused: the next part fills it again after its send.
class PartSender {
 public:
  PartSender(DataNode& node, NodeManager& manager, std::uint64_t partSize, std::string body)
      : node_(node), manager_(manager), partSize_(partSize), body_(std::move(body)) {
    files_.push_back(GmailAttachmentPart{{}, guessMimeType(PART_FILE_SUFFIX), {}});
    files_.front().payload.reserve(partSize_);
  }

  void take(const std::uint8_t* data, std::size_t length) {
    envelopeSize_ += length;
    while (length > 0) {
      std::string& part = files_.front().payload;
      if (part.size() == partSize_) send();
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, partSize_ - part.size()));
      part.append(reinterpret_cast<const char*>(data), piece);
      data += piece;
      length -= piece;
    }
  }

  // Sends the part at hand, if any.
  void finish() {
    if (!files_.front().payload.empty()) send();
  }

  std::uint64_t envelopeSize() const { return envelopeSize_; }
  // Parts sent so far.
  std::size_t sent() const { return sent_; }

 private:
  void send() {
    GmailAttachmentPart& part = files_.front();
    part.filename = partAttachmentName(++sent_);
    node_.log("      Uploading part " + std::to_string(sent_) + ". Size: " + std::to_string(part.payload.size()));
    std::cerr << "part attachment " << part.filename << '\n';
    try {
      manager_.createNodeInGmail(node_, "upload data failed!", node_.getSubjectB64(std::to_string(sent_)), body_,
                                 files_);
    } catch (...) {
      node_.log("      Uploaded part failed.", LOG_FLAG_ERROR);
      throw;
    }
    files_.front().payload.clear();
    node_.log("      Successfully.");
  }

  DataNode& node_;
  NodeManager& manager_;
  const std::uint64_t partSize_;
  const std::string body_;
  std::vector<GmailAttachmentPart> files_;  // the one part, in the form the send takes
  std::size_t sent_ = 0;
  std::uint64_t envelopeSize_ = 0;
};

}  // namespace

bool DataNode::create() {
  const StorageSettings& settings = manager_->getSettings();
  log("      Start to compress file <" + localPath_.string() + "> original size: " +
      std::to_string(get_file_size(localPath_)));
  const std::uint64_t partSize = settings.maxAttachSize();
  // Parts go out while the file is still being encoded; the envelope never lands on disk.
  PartSender sender(*this, *manager_, partSize, _path_to_body(localPath_.string()));
  try {
    EncodeAttachementToSink(
        localPath_, [&sender](const std::uint8_t* data, std::size_t length) { sender.take(data, length); },
        settings.envelopePassPhrase);
  } catch (const EnvelopeError& error) {
    std::cerr << "encode of " << localPath_.string() << " failed: " << error.what() << '\n';
    log("      Failed to compress file.", LOG_FLAG_ERROR);
    _trashSentParts(sender.sent());
    return false;
  }
  log("      Compress successfully. Result size: " + std::to_string(sender.envelopeSize()));
  log("      File will be splitted into " + std::to_string(countParts(sender.envelopeSize(), partSize)) + " part(s)");
  sender.finish();
  log("      All part(s) was uploaded successfully.");
  return true;
}

// A file that shrank or became unreadable while it was encoded fails after some of its
// parts went out. No entry will point at them and they are not a whole file: take them
// back, as if the encode had failed before the first send. If even that fails, the
// parts stay for the file system doctor to find.
void DataNode::_trashSentParts(std::size_t sent) {
  if (sent == 0) return;
  try {
    trashMessageByQuerySubject(*session_, getSubjectIDOnly(), "discard data parts of a failed upload failed!");
  } catch (const std::exception& error) {
    std::cerr << "the " << sent << " part(s) sent of " << localPath_.string() << " stay in the mailbox: " << error.what()
              << '\n';
  }
}

bool DataNode::connectToGmail() {
  foundThreads_ = getMessagesByQuerySubject(*session_, getSubjectIDOnly(), "connectToGmail failed!");
  return true;
}

// Parts are joined in the order of the index each part's subject carries. A send
// retried after its reply was lost stores a part twice: the copies of one index are
// kept together and only the first is joined. When a subject does not carry an index,
// the threads are taken oldest first (the service lists newest first), as the parts
// were sent. Nothing when two copies of one index name different file sizes: another
// file's data shares this id (two uploads were given one id), and joining either copy
// could hand the user the wrong bytes.
std::optional<std::vector<DataNode::PartCopies>> DataNode::_partOrder() {
  GmailSearchResult& threads = *foundThreads_;
  struct Indexed {
    PartSubject part;
    std::size_t position;
  };
  std::vector<Indexed> indexed;
  for (std::size_t position = threads.size(); position-- > 0;) {
    std::optional<PartSubject> part = partSubjectOf(threads[position].subject, getNodeId());
    if (!part) {
      indexed.clear();
      break;
    }
    indexed.push_back({*part, position});
  }
  std::vector<PartCopies> order;
  if (indexed.empty()) {
    for (std::size_t position = threads.size(); position-- > 0;) order.push_back({position});
    return order;
  }
  std::stable_sort(indexed.begin(), indexed.end(),
                   [](const Indexed& a, const Indexed& b) { return a.part.index < b.part.index; });
  for (std::size_t i = 0; i < indexed.size(); ++i) {
    if (i > 0 && indexed[i].part.index == indexed[i - 1].part.index) {
      if (indexed[i].part.size != indexed[i - 1].part.size) {
        std::cerr << "data " << getNodeId() << ": part " << indexed[i].part.index << " is stored for files of "
                  << indexed[i - 1].part.size << " and " << indexed[i].part.size << " bytes\n";
        return std::nullopt;
      }
      order.back().push_back(indexed[i].position);
    } else {
      order.push_back({indexed[i].position});
    }
  }
  return order;
}

namespace {

constexpr const char* DOWNLOAD_ERROR_TEXT = "download data failed!";

// Fetches the parts in join order and hands their bytes on in order, to the decoder while
// the download runs: fetching and deciphering overlap, and no part waits on disk.
class PartFetcher {
 public:
  // Two copies of one part differ: they are parts of two files that share the data id.
  struct Conflict {};

  PartFetcher(DataNode& node, GmailSearchResult& threads, std::vector<DataNode::PartCopies> order, Mailbox& session)
      : node_(node), threads_(threads), order_(std::move(order)), session_(session) {}

  // The next bytes of the joined parts; 0 once every part is in. Throws Conflict, or
  // GmailException when a fetch still fails after its retries.
  std::size_t pull(std::uint8_t* buffer, std::size_t length) {
    while (offset_ == part_.size()) {
      if (!fetchNext()) return 0;
    }
    const std::size_t piece = std::min(length, part_.size() - offset_);
    std::memcpy(buffer, part_.data() + offset_, piece);
    offset_ += piece;
    return piece;
  }

  std::size_t fetched() const { return fetched_; }

 private:
  // The first message of the thread at `position`, fetched with retries; a fetch that
  // still fails is the part's failure.
  GmailMessage* firstMessageOf(std::size_t position) {
    try {
      std::vector<GmailMessage>& messages = getThreadMessages(session_, threads_[position], DOWNLOAD_ERROR_TEXT);
      return messages.empty() ? nullptr : &messages.front();
    } catch (...) {
      node_.log("      Failed.", LOG_FLAG_ERROR);
      throw;
    }
  }

  // The one attachment of a part thread's first message, or nothing when it has not exactly one.
  GmailAttachment* partAttachmentOf(std::size_t position) {
    GmailMessage* first = firstMessageOf(position);
    if (!first || first->attachments.size() != 1) return nullptr;
    return &first->attachments.front();
  }

  bool fetchNext() {
    part_.clear();
    offset_ = 0;
    while (next_ < order_.size()) {
      const std::size_t number = ++next_;
      const DataNode::PartCopies& copies = order_[number - 1];
      GmailAttachment* attachment = partAttachmentOf(copies.front());
      if (!attachment) continue;
      // Copies left by a retried send are the same part byte for byte; copies of
      // another size are another file's part.
      for (std::size_t copy = 1; copy < copies.size(); ++copy) {
        GmailAttachment* other = partAttachmentOf(copies[copy]);
        if (other && other->filesize != attachment->filesize) throw Conflict{};
      }
      node_.log("      Downloading part " + std::to_string(number) + ". Size: " + std::to_string(attachment->filesize));
      try {
        // Fetched straight from the session so the bytes are not kept in the thread: one part in memory at a time.
        part_ = getAttachmentContent(session_, *attachment, DOWNLOAD_ERROR_TEXT);
      } catch (...) {
        node_.log("      Failed.", LOG_FLAG_ERROR);
        throw;
      }
      ++fetched_;
      node_.log("      Successfully.");
      return true;
    }
    if (!ended_ && fetched_ > 0) {
      ended_ = true;
      node_.log("      All part(s) was download successfully.");
      node_.log("      Start to uncompress file.");
    }
    return false;
  }

  DataNode& node_;
  GmailSearchResult& threads_;
  const std::vector<DataNode::PartCopies> order_;
  Mailbox& session_;
  std::size_t next_ = 0;  // parts of `order_` taken so far
  std::size_t fetched_ = 0;
  bool ended_ = false;
  std::string part_;
  std::size_t offset_ = 0;
};

constexpr const char* CONFLICT_LINE = "      Parts of another file carry this file's data id; download refused.";

}  // namespace

bool DataNode::download(const std::filesystem::path& localPath, bool overwrite) {
  if (!foundThreads_) connectToGmail();
  if (is_file_exists(localPath) && !(overwrite && is_file_can_overwrite(localPath))) return false;
  if (foundThreads_->empty()) return false;

  std::optional<std::vector<PartCopies>> order = _partOrder();
  if (!order) {
    log(CONFLICT_LINE, LOG_FLAG_ERROR);
    return false;
  }
  log("      File have " + std::to_string(order->size()) + " part(s)");

  // The one file this download writes: the decoded content, renamed over the target
  // only once it is whole and of the stored size.
  std::optional<PendingFile> target;
  try {
    target.emplace(localPath);
  } catch (const std::system_error& error) {
    std::cerr << "download to " << localPath.string() << ": " << error.what() << '\n';
    log("      Failed.", LOG_FLAG_ERROR);
    return false;
  }

  PartFetcher fetcher(*this, *foundThreads_, std::move(*order), *session_);
  std::uint64_t written = 0;
  try {
    const int fd = target->fd();
    DecodeAttachementToSink(
        [&fetcher](std::uint8_t* buffer, std::size_t length) { return fetcher.pull(buffer, length); },
        [fd, &written](const std::uint8_t* data, std::size_t length) {
          writeFully(fd, data, length);
          written += length;
        },
        manager_->getSettings().envelopePassPhrase);
  } catch (const PartFetcher::Conflict&) {
    std::cerr << "data " << getNodeId() << ": two copies of one part differ in size\n";
    log(CONFLICT_LINE, LOG_FLAG_ERROR);
    return false;
  } catch (const EnvelopeError& error) {
    // Without a single part there was nothing to decode, and nothing more to say.
    if (fetcher.fetched() == 0) return false;
    std::cerr << "decode of the downloaded parts failed: " << error.what() << '\n';
    log("      Failed.", LOG_FLAG_ERROR);
    return false;
  } catch (const std::system_error& error) {
    // The local file could not be written (disk full, quota, I/O error).
    std::cerr << "writing " << target->temporaryPath().string() << " failed: " << error.what() << '\n';
    log("      Failed.", LOG_FLAG_ERROR);
    return false;
  }
  log("      Successfully.");

  log("      Verifing file.");
  if (written != getSize()) {
    log("      File is broken, download failed.", LOG_FLAG_ERROR);
    return false;
  }
  if (!target->commit()) {
    log("      Failed.", LOG_FLAG_ERROR);
    return false;
  }
  log("      Successfully.");
  return true;
}

}  // namespace kestro

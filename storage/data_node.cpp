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

// The part index a part thread's subject carries, when the subject is one of `nodeId`'s parts.
std::optional<std::size_t> partIndexOf(const std::string& subject, const std::string& nodeId) {
  try {
    std::optional<ParsedSubject> parsed = parseSubject(unquote(subject));
    if (!parsed || parsed->nodeid != nodeId || parsed->nodetype != std::string(1, NODE_TYPE_DATA)) return std::nullopt;
    std::size_t index = 0;
    const std::string& text = parsed->extrainfo;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (error != std::errc() || end != text.data() + text.size() || index == 0) return std::nullopt;
    return index;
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
    return false;
  }
  log("      Compress successfully. Result size: " + std::to_string(sender.envelopeSize()));
  log("      File will be splitted into " + std::to_string(countParts(sender.envelopeSize(), partSize)) + " part(s)");
  sender.finish();
  log("      All part(s) was uploaded successfully.");
  return true;
}

bool DataNode::connectToGmail() {
  foundThreads_ = getMessagesByQuerySubject(*session_, getSubjectIDOnly(), "connectToGmail failed!");
  return true;
}

// Parts are joined in the order of the index each part's subject carries, each index
// once: a send retried after its reply was lost stores a part twice, and joining both
// copies would corrupt the file. When a subject does not carry an index, the threads are
// taken oldest first (the service lists newest first), as the parts were sent.
std::vector<std::size_t> DataNode::_partOrder() {
  GmailSearchResult& threads = *foundThreads_;
  std::vector<std::pair<std::size_t, std::size_t>> indexed;  // (part index, thread position)
  for (std::size_t position = threads.size(); position-- > 0;) {
    std::optional<std::size_t> index = partIndexOf(threads[position].subject, getNodeId());
    if (!index) {
      indexed.clear();
      break;
    }
    indexed.emplace_back(*index, position);
  }
  std::vector<std::size_t> order;
  if (indexed.empty()) {
    for (std::size_t position = threads.size(); position-- > 0;) order.push_back(position);
    return order;
  }
  std::stable_sort(indexed.begin(), indexed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < indexed.size(); ++i) {
    if (i == 0 || indexed[i].first != indexed[i - 1].first) order.push_back(indexed[i].second);
  }
  return order;
}

namespace {

// Fetches the parts in join order and hands their bytes on in order, to the decoder while
// the download runs: fetching and deciphering overlap, and no part waits on disk.
class PartFetcher {
 public:
  // A part has no content.
  struct Broken {};

  PartFetcher(DataNode& node, GmailSearchResult& threads, std::vector<std::size_t> order, Mailbox& session)
      : node_(node), threads_(threads), order_(std::move(order)), session_(session) {}

  // The next bytes of the joined parts; 0 once every part is in. Throws Broken, or the
  // mailbox's exception when a fetch fails.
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
  bool fetchNext() {
    part_.clear();
    offset_ = 0;
    while (next_ < order_.size()) {
      const std::size_t number = ++next_;
      GmailThread& thread = threads_[order_[number - 1]];
      GmailMessage* first = thread.message(0);
      if (!first || first->attachments.size() != 1) continue;
      GmailAttachment& attachment = first->attachments.front();
      node_.log("      Downloading part " + std::to_string(number) + ". Size: " + std::to_string(attachment.filesize));
      std::optional<std::string> content;
      try {
        // Fetched straight from the session so the bytes are not kept in the thread: one part in memory at a time.
        content = session_.fetchAttachment(attachment);
      } catch (...) {
        node_.log("      Failed.", LOG_FLAG_ERROR);
        throw;
      }
      if (!content || content->empty()) {
        node_.log("      Failed.", LOG_FLAG_ERROR);
        throw Broken{};
      }
      ++fetched_;
      node_.log("      Successfully.");
      part_ = std::move(*content);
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
  const std::vector<std::size_t> order_;
  Mailbox& session_;
  std::size_t next_ = 0;  // parts of `order_` taken so far
  std::size_t fetched_ = 0;
  bool ended_ = false;
  std::string part_;
  std::size_t offset_ = 0;
};

}  // namespace

bool DataNode::download(const std::filesystem::path& localPath, bool overwrite) {
  if (!foundThreads_) connectToGmail();
  if (is_file_exists(localPath) && !(overwrite && is_file_can_overwrite(localPath))) return false;
  if (foundThreads_->empty()) return false;

  const std::vector<std::size_t> order = _partOrder();
  log("      File have " + std::to_string(order.size()) + " part(s)");

  std::optional<PendingFile> target;
  try {
    target.emplace(localPath);
  } catch (const std::system_error&) {
    log("      Failed.", LOG_FLAG_ERROR);
    return false;
  }

  PartFetcher fetcher(*this, *foundThreads_, order, *session_);
  try {
    DecodeAttachementFromStream(
        [&fetcher](std::uint8_t* buffer, std::size_t length) { return fetcher.pull(buffer, length); },
        target->temporaryPath(), manager_->getSettings().envelopePassPhrase);
  } catch (const PartFetcher::Broken&) {
    return false;
  } catch (const EnvelopeError& error) {
    // Without a single part there was nothing to decode, and nothing more to say.
    if (fetcher.fetched() == 0) return false;
    std::cerr << "decode of the downloaded parts failed: " << error.what() << '\n';
    log("      Failed.", LOG_FLAG_ERROR);
    return false;
  }
  log("      Successfully.");

  log("      Verifing file.");
  if (get_file_size(target->temporaryPath()) != getSize()) {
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

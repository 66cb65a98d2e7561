#include "storage/data_node.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <system_error>

#include "ostrel/envelope.h"
#include "ostrel/file_helpers.h"
#include "storage/mailbox_operations.h"
#include "storage/node_manager.h"
#include "storage/node_subject.h"
#include "storage/part_files.h"
#include "storage/remote_path.h"
#include "storage/temporary_file.h"
#include "webmail/escape_decoding.h"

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

bool DataNode::create() {
  const StorageSettings& settings = manager_->getSettings();
  TemporaryFile envelope("kestro-envelope-", ".zip", settings.temporaryFolder);
  log("      Start to compress file <" + localPath_.string() + "> original size: " +
      std::to_string(get_file_size(localPath_)));
  if (!EncodeAttachement(localPath_, envelope.path(), settings.envelopePassPhrase)) {
    log("      Failed to compress file.", LOG_FLAG_ERROR);
    return false;
  }
  const std::uint64_t envelopeSize = get_file_size(envelope.path());
  log("      Compress successfully. Result size: " + std::to_string(envelopeSize));
  const std::uint64_t partSize = settings.maxAttachSize();
  log("      File will be splitted into " + std::to_string(countParts(envelopeSize, partSize)) + " part(s)");

  const std::string body = _path_to_body(localPath_.string());
  try {
    cutIntoParts(envelope.path(), partSize, settings.temporaryFolder, [&](EnvelopePart& part) {
      log("      Uploading part " + std::to_string(part.index) + ". Size: " + std::to_string(part.size));
      std::cerr << "part file " << part.file.path().string() << '\n';
      try {
        manager_->createNodeInGmail(*this, "upload data failed!", getSubjectB64(std::to_string(part.index)), body,
                                    {part.file.path()});
      } catch (...) {
        log("      Uploaded part failed.", LOG_FLAG_ERROR);
        throw;
      }
      log("      Successfully.");
    });
  } catch (const std::filesystem::filesystem_error& error) {
    log(std::string("      Failed to read the compressed file: ") + error.what(), LOG_FLAG_ERROR);
    return false;
  }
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

bool DataNode::download(const std::filesystem::path& localPath, bool overwrite) {
  if (!foundThreads_) connectToGmail();
  if (is_file_exists(localPath) && !(overwrite && is_file_can_overwrite(localPath))) return false;
  if (foundThreads_->empty()) return false;

  const std::vector<std::size_t> order = _partOrder();
  const StorageSettings& settings = manager_->getSettings();
  TemporaryFile join("kestro-join-", ".zip", settings.temporaryFolder);
  log("      File have " + std::to_string(order.size()) + " part(s)");

  std::size_t appended = 0;
  bool joined = true;
  {
    UniqueFd joinFd(::open(join.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!joinFd) joined = false;
    for (std::size_t k = 0; joined && k < order.size(); ++k) {
      GmailThread& thread = (*foundThreads_)[order[k]];
      GmailMessage* first = thread.message(0);
      if (!first || first->attachments.size() != 1) continue;
      GmailAttachment& attachment = first->attachments.front();
      log("      Downloading part " + std::to_string(k + 1) + ". Size: " + std::to_string(attachment.filesize));
      std::optional<std::string> content;
      try {
        // Fetched straight from the session so the bytes are not kept in the thread: one part in memory at a time.
        content = session_->fetchAttachment(attachment);
        if (content && !content->empty()) writeFully(joinFd.get(), content->data(), content->size());
      } catch (...) {
        log("      Failed.", LOG_FLAG_ERROR);
        throw;
      }
      if (!content || content->empty()) {
        log("      Failed.", LOG_FLAG_ERROR);
        joined = false;
        break;
      }
      ++appended;
      log("      Successfully.");
    }
    if (joinFd && !joinFd.close()) joined = false;
  }
  if (!joined || appended == 0) return false;

  log("      All part(s) was download successfully.");
  log("      Start to uncompress file.");
  std::optional<PendingFile> target;
  try {
    target.emplace(localPath);
  } catch (const std::system_error&) {
    log("      Failed.", LOG_FLAG_ERROR);
    return false;
  }
  if (!DecodeAttachement(join.path(), target->temporaryPath(), settings.envelopePassPhrase)) {
    log("      Failed.", LOG_FLAG_ERROR);
    return false;
  }
  log("      Successfully.");
  join.remove();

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

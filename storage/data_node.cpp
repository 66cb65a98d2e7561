#include "storage/data_node.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <system_error>

#include "ostrel/envelope.h"
#include "ostrel/file_helpers.h"
#include "storage/mailbox_operations.h"
#include "storage/node_id.h"
#include "storage/node_manager.h"
#include "storage/node_subject.h"
#include "storage/part_encoder.h"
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

struct DataNode::UploadPlan {
  EnvelopeStamp stamp;
  UploadJournal* journal = nullptr;  // nothing: the parts are not journaled
  std::int64_t rowId = 0;
  bool resumed = false;
  // The parts the mailbox holds and the journal knows: not sent again once their
  // re-encoded bytes hash as journaled.
  std::map<std::uint64_t, JournalPart> stored;
};

namespace {

// A stored part whose re-encoded bytes differ from what the journal says was sent.
struct StoredPartDiffers {
  std::size_t index = 0;
};

// Sends the parts of an envelope in order, as a PartEncoder hands them over. A part the
// plan lists as stored is checked against the journal instead of sent, and every part
// sent is journaled once the service acknowledged it.
class PartSender {
 public:
  PartSender(DataNode& node, NodeManager& manager, std::string body, DataNode::UploadPlan& plan)
      : node_(node), manager_(manager), body_(std::move(body)), plan_(plan) {
    files_.push_back(GmailAttachmentPart{{}, guessMimeType(PART_FILE_SUFFIX), {}});
  }

  // Whether the parts' digests are needed (to journal them, or to check stored ones).
  bool needsDigests() const { return plan_.journal != nullptr || !plan_.stored.empty(); }

  // Parts taken so far (stored ones included), parts sent, parts found stored.
  std::size_t parts() const { return parts_; }
  std::size_t sent() const { return sent_; }
  std::size_t alreadyStored() const { return alreadyStored_; }

  // Sends `part` (its bytes are handed back in it, also when the send throws).
  void send(PartEncoder::Part& part) {
    const std::size_t index = ++parts_;
    if (auto stored = plan_.stored.find(index); stored != plan_.stored.end()) {
      if (stored->second.size != part.bytes.size() || stored->second.sha256 != part.sha256) {
        throw StoredPartDiffers{index};
      }
      ++alreadyStored_;
      node_.log("      Part " + std::to_string(index) + " is stored already.");
      return;
    }
    GmailAttachmentPart& attachment = files_.front();
    attachment.filename = partAttachmentName(index);
    node_.log("      Uploading part " + std::to_string(index) + ". Size: " + std::to_string(part.bytes.size()));
    std::cerr << "part attachment " << attachment.filename << '\n';
    attachment.payload.swap(part.bytes);
    try {
      manager_.createNodeInGmail(node_, "upload data failed!", node_.getSubjectB64(std::to_string(index)), body_,
                                 files_);
    } catch (...) {
      attachment.payload.swap(part.bytes);
      node_.log("      Uploaded part failed.", LOG_FLAG_ERROR);
      throw;
    }
    attachment.payload.swap(part.bytes);
    ++sent_;
    _journal(JournalPart{index, part.bytes.size(), part.sha256});
    node_.log("      Successfully.");
  }

 private:
  void _journal(const JournalPart& part) {
    if (!plan_.journal) return;
    try {
      plan_.journal->partStored(plan_.rowId, part);
    } catch (const UploadJournalError& error) {
      // The upload goes on; a later run cannot resume it and starts afresh.
      std::cerr << "upload journal: " << error.what() << '\n';
      plan_.journal = nullptr;
    }
  }

  DataNode& node_;
  NodeManager& manager_;
  const std::string body_;
  DataNode::UploadPlan& plan_;
  std::vector<GmailAttachmentPart> files_;  // the one part, in the form the send takes
  std::size_t parts_ = 0;
  std::size_t sent_ = 0;
  std::size_t alreadyStored_ = 0;
};

}  // namespace

void DataNode::setUploadTarget(std::string folderId, std::string remoteName) {
  target_ = UploadTarget{session_ ? session_->name() + "@" + session_->mailDomain() : std::string(),
                         std::move(folderId), std::move(remoteName)};
}

bool DataNode::create() {
  log("      Start to compress file <" + localPath_.string() + "> original size: " +
      std::to_string(get_file_size(localPath_)));
  partsAlreadyStored_ = 0;
  partsSent_ = 0;
  journalRow_.reset();
  UploadPlan plan = _planUpload();
  for (;;) {
    try {
      return _sendParts(plan);
    } catch (const StoredPartDiffers& differs) {
      std::cerr << "data " << getNodeId() << ": stored part " << differs.index << " differs from its new encoding\n";
      log("      The stored parts do not match the file; they are discarded and the upload starts afresh.",
          LOG_FLAG_WARN);
      _discard(getNodeId(), plan.rowId, plan.journal);
      setNodeId(generateNodeID());
      partsAlreadyStored_ = 0;
      partsSent_ = 0;
      plan = _freshPlan(manager_->uploadJournal(), stampOfLocalFile(localPath_));
    }
  }
}

bool DataNode::_sendParts(UploadPlan& plan) {
  const StorageSettings& settings = manager_->getSettings();
  const std::uint64_t partSize = settings.maxAttachSize();
  journalRow_ = plan.journal ? std::optional<std::int64_t>(plan.rowId) : std::nullopt;
  // Parts go out while the file is still being encoded, the next part being encoded
  // while the one before it is on the wire; the envelope never lands on disk.
  PartSender sender(*this, *manager_, _path_to_body(localPath_.string()), plan);
  try {
    PartEncoder encoder(localPath_, settings.envelopePassPhrase, plan.stamp, partSize, sender.needsDigests());
    PartEncoder::Part part;
    while (encoder.next(part)) {
      if (part.last) {
        // The last part is still at hand when the encoding ends: the envelope's size and
        // part count are logged before it, as when the envelope is cut from a finished file.
        log("      Compress successfully. Result size: " + std::to_string(part.envelopeSize));
        log("      File will be splitted into " + std::to_string(countParts(part.envelopeSize, partSize)) +
            " part(s)");
      }
      if (!part.bytes.empty()) sender.send(part);
    }
  } catch (const EnvelopeError& error) {
    std::cerr << "encode of " << localPath_.string() << " failed: " << error.what() << '\n';
    log("      Failed to compress file.", LOG_FLAG_ERROR);
    partsSent_ = sender.sent();
    // The parts are not a whole file of what the journal describes: take back every
    // part of this data, the ones stored by an earlier run too.
    if (plan.resumed) {
      try {
        _discard(getNodeId(), plan.rowId, plan.journal);
      } catch (const std::exception& failure) {
        std::cerr << "the parts of " << localPath_.string() << " stay in the mailbox: " << failure.what() << '\n';
      }
    } else {
      _trashSentParts(sender.sent());
      _forgetJournalRow(plan.rowId, plan.journal);
    }
    journalRow_.reset();
    return false;
  } catch (...) {
    partsSent_ = sender.sent();
    partsAlreadyStored_ = sender.alreadyStored();
    throw;
  }
  partsSent_ = sender.sent();
  partsAlreadyStored_ = sender.alreadyStored();
  log("      All part(s) was uploaded successfully.");
  if (plan.resumed) {
    log("      " + std::to_string(partsAlreadyStored_) + " part(s) were stored already, " + std::to_string(partsSent_) +
        " sent now.");
  }
  return true;
}

DataNode::UploadPlan DataNode::_planUpload() {
  UploadJournal* journal = target_ ? manager_->uploadJournal() : nullptr;
  const std::optional<LocalFileStamp> local = stampOfLocalFile(localPath_);
  if (!journal || !local) return _freshPlan(nullptr, local);
  std::optional<JournalUpload> row;
  try {
    row = journal->find(*target_);
  } catch (const UploadJournalError& error) {
    std::cerr << "upload journal: " << error.what() << '\n';
    return _freshPlan(nullptr, local);
  }
  if (!row) return _freshPlan(journal, local);
  if (!manager_->resumeUploads()) {
    log("      Resuming is off; the part(s) stored by the broken-off upload are discarded.", LOG_FLAG_WARN);
    _discard(row->dataId, row->rowId, journal);
    return _freshPlan(journal, local);
  }
  if (row->local == *local && row->partSize == manager_->getSettings().maxAttachSize()) {
    UploadPlan plan;
    plan.stamp = row->stamp;
    plan.journal = journal;
    plan.rowId = row->rowId;
    plan.resumed = true;
    setNodeId(row->dataId);
    _resumeFromMailbox(plan, *row);
    return plan;
  }
  log("      The file changed since its upload broke off; the part(s) stored then are discarded.", LOG_FLAG_WARN);
  _discard(row->dataId, row->rowId, journal);
  return _freshPlan(journal, local);
}

DataNode::UploadPlan DataNode::_freshPlan(UploadJournal* journal, const std::optional<LocalFileStamp>& local) {
  UploadPlan plan;
  plan.stamp = newEnvelopeStamp();
  if (!journal || !local || !target_) return plan;
  JournalUpload row;
  row.target = *target_;
  row.local = *local;
  row.dataId = getNodeId();
  row.partSize = manager_->getSettings().maxAttachSize();
  row.stamp = plan.stamp;
  try {
    plan.rowId = journal->begin(row);
    plan.journal = journal;
  } catch (const UploadJournalError& error) {
    std::cerr << "upload journal: " << error.what() << '\n';
  }
  return plan;
}

// The parts the journal lists count as stored when the mailbox holds them under the
// same index for a file of the journaled size. Parts the mailbox holds but the journal
// does not know (sent, but the acknowledgement never arrived) are trashed: they are
// sent again, and exactly one copy of each part remains.
void DataNode::_resumeFromMailbox(UploadPlan& plan, const JournalUpload& row) {
  GmailSearchResult found = getMessagesByQuerySubject(*session_, getSubjectIDOnly(), "resume upload failed!");
  std::set<std::uint64_t> inMailbox;
  std::set<std::string> unknown;
  for (GmailThread& thread : found) {
    std::optional<PartSubject> part = partSubjectOf(thread.subject, getNodeId());
    if (!part) continue;
    if (part->size == row.local.size && row.parts.count(part->index)) {
      inMailbox.insert(part->index);
    } else {
      unknown.insert(buildSubject(getParentId(), getNodeId(), NODE_TYPE_DATA, getNameB64(), part->size,
                                  std::to_string(part->index)));
    }
  }
  for (const std::string& subject : unknown) {
    trashMessageByQuerySubject(*session_, subject, "discard an unjournaled part failed!");
  }
  for (const auto& [index, part] : row.parts) {
    if (inMailbox.count(index)) plan.stored.emplace(index, part);
  }
  log("      Resuming the broken-off upload: " + std::to_string(plan.stored.size()) + " part(s) are stored already.");
}

// Trashes every part of data `dataId` and drops its journal row. When the trash fails
// the row stays (a later run tries again) and the failure passes on.
void DataNode::_discard(const std::string& dataId, std::int64_t rowId, UploadJournal* journal) {
  trashMessageByQuerySubject(*session_, buildSubjectIdOnly(getParentId(), dataId, NODE_TYPE_DATA),
                             "discard data parts of a broken-off upload failed!");
  _forgetJournalRow(rowId, journal);
}

void DataNode::_forgetJournalRow(std::int64_t rowId, UploadJournal* journal) {
  if (!journal) return;
  try {
    journal->forget(rowId);
  } catch (const UploadJournalError& error) {
    std::cerr << "upload journal: " << error.what() << '\n';
  }
}

void DataNode::uploadStored() {
  if (!journalRow_) return;
  _forgetJournalRow(*journalRow_, manager_->uploadJournal());
  journalRow_.reset();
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

// What comes before a part's attachment fetch: the conversations of the part's copies.
// The first copy's is always fetched; the others only when the first has its one
// attachment, to check that they are the same part.
struct PartLookup {
  std::vector<std::vector<GmailMessage>> conversations;  // one per copy looked up, in copy order

  // The one attachment of a copy's first message, or nothing when it has not exactly one.
  const GmailAttachment* attachmentOf(std::size_t copy) const {
    if (copy >= conversations.size() || conversations[copy].empty()) return nullptr;
    const GmailMessage& first = conversations[copy].front();
    return first.attachments.size() == 1 ? &first.attachments.front() : nullptr;
  }
};

// Fetches the parts in join order and hands their bytes on in order, to the decoder while
// the download runs: fetching and deciphering overlap, and no part waits on disk. When
// the session offers a companion, the next part's lookup goes out on it while the
// current attachment downloads, so the line does not idle for a round trip between
// parts; a lookup's failure is still reported when its part's turn comes, as it would be
// without the companion.
class PartFetcher {
 public:
  // Two copies of one part differ: they are parts of two files that share the data id.
  struct Conflict {};

  PartFetcher(DataNode& node, GmailSearchResult& threads, std::vector<DataNode::PartCopies> order, Mailbox& session)
      : node_(node), threads_(threads), order_(std::move(order)), session_(session) {
    if (order_.size() > 1) {
      try {
        companion_ = session_.openCompanion();
      } catch (const std::exception& error) {
        std::cerr << "no second session for the part lookups: " << error.what() << '\n';
      }
    }
  }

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
  // The lookup of part `number` (1-based) on `session`: through the search result's
  // threads (which keep the messages) on the download's own session, by thread id on
  // the companion. Thread ids are copied first: the companion's thread reads nothing
  // the download's thread writes.
  static PartLookup lookUp(Mailbox& session, std::vector<std::string> threadIds, GmailSearchResult* threads,
                           const DataNode::PartCopies* positions) {
    PartLookup lookup;
    for (std::size_t copy = 0; copy < threadIds.size(); ++copy) {
      if (threads) {
        lookup.conversations.push_back(getThreadMessages(session, (*threads)[(*positions)[copy]], DOWNLOAD_ERROR_TEXT));
      } else {
        lookup.conversations.push_back(fetchThreadMessages(session, threadIds[copy], DOWNLOAD_ERROR_TEXT));
      }
      if (copy == 0 && !lookup.attachmentOf(0)) break;
    }
    return lookup;
  }

  std::vector<std::string> threadIdsOf(std::size_t number) {
    std::vector<std::string> ids;
    for (std::size_t position : order_[number - 1]) ids.push_back(threads_[position].id);
    return ids;
  }

  // Part `number`'s lookup: the one the companion made ahead, else made now.
  PartLookup lookupOf(std::size_t number) {
    try {
      if (ahead_.valid() && aheadNumber_ == number) return ahead_.get();
      return lookUp(session_, threadIdsOf(number), &threads_, &order_[number - 1]);
    } catch (...) {
      node_.log("      Failed.", LOG_FLAG_ERROR);
      throw;
    }
  }

  // Starts part `number`'s lookup on the companion, when there is one and such a part.
  void lookAhead(std::size_t number) {
    if (!companion_ || number > order_.size()) return;
    aheadNumber_ = number;
    ahead_ = std::async(std::launch::async, [&companion = *companion_, ids = threadIdsOf(number)] {
      return lookUp(companion, ids, nullptr, nullptr);
    });
  }

  bool fetchNext() {
    part_.clear();
    offset_ = 0;
    while (next_ < order_.size()) {
      const std::size_t number = ++next_;
      const PartLookup lookup = lookupOf(number);
      lookAhead(number + 1);
      const GmailAttachment* attachment = lookup.attachmentOf(0);
      if (!attachment) continue;
      // Copies left by a retried send are the same part byte for byte; copies of
      // another size are another file's part.
      for (std::size_t copy = 1; copy < order_[number - 1].size(); ++copy) {
        const GmailAttachment* other = lookup.attachmentOf(copy);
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
  std::unique_ptr<Mailbox> companion_;
  // Declared after the companion: destroying the fetcher waits for the lookup before
  // the companion goes.
  std::future<PartLookup> ahead_;
  std::size_t aheadNumber_ = 0;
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

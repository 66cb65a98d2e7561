#include "mailservice/content_spool.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <system_error>

namespace kestro::mailservice {

namespace {

// The header block of a multipart part ends with an empty line; the guess only needs to
// be right for the clients that matter, as the strict parse has the last word.
constexpr std::string_view FILE_PART_MARK = "; filename";
constexpr std::string_view HEADER_END = "\r\n\r\n";
// A file part's headers come within this many bytes of the body's start, or not at all.
constexpr std::size_t GUESS_WINDOW = 256 * 1024;
constexpr std::size_t WRITE_STEP = 1 << 20;
constexpr std::size_t WAKE_STEP = 256 * 1024;

}  // namespace

ContentSpool::ContentSpool(MailStore& store, const std::string& body)
    : body_(body), bodyData_(body.data()), file_(store.newContentFile()),
      fd_(::open(file_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)) {
  if (!fd_) {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
    throw StoreError("cannot open the content file " + file_.string());
  }
  writer_ = std::thread([this] { writeLoop(); });
}

ContentSpool::~ContentSpool() {
  giveUp();
  if (writer_.joinable()) writer_.join();
  if (!handedOver_) {
    fd_.close();
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }
}

void ContentSpool::giveUp() {
  std::lock_guard lock(mutex_);
  failed_ = true;
  changed_.notify_all();
}

void ContentSpool::grown() {
  std::lock_guard lock(mutex_);
  if (failed_) return;
  if (!start_) {
    const std::string_view seen(body_.data(), std::min(body_.size(), GUESS_WINDOW));
    const std::size_t mark = seen.find(FILE_PART_MARK, scanned_ > FILE_PART_MARK.size() ? scanned_ - FILE_PART_MARK.size() : 0);
    const std::size_t end = mark == std::string_view::npos ? mark : seen.find(HEADER_END, mark);
    if (end != std::string_view::npos) {
      start_ = end + HEADER_END.size();
      written_ = *start_;
    } else if (body_.size() >= GUESS_WINDOW) {
      failed_ = true;
    } else {
      // Keep the unfinished mark's first bytes in view for the next look.
      scanned_ = mark == std::string_view::npos ? seen.size() : mark;
    }
  }
  available_ = body_.size();
  // The body grows a few kilobytes at a time; waking the writer for each would cost more
  // than the writes.
  if (start_ && available_ - written_ >= WAKE_STEP) changed_.notify_all();
}

void ContentSpool::finish() {
  {
    std::lock_guard lock(mutex_);
    receiving_ = false;
    changed_.notify_all();
  }
  if (writer_.joinable()) writer_.join();
}

std::optional<std::filesystem::path> ContentSpool::take(std::size_t offset, std::size_t length) {
  std::lock_guard lock(mutex_);
  if (failed_ || receiving_ || handedOver_ || !start_ || offset != *start_ || written_ < offset + length)
    return std::nullopt;
  // The file also holds what followed the part (the closing delimiter at least).
  if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0 || !fd_.close()) {
    spdlog::warn("content file {} could not be finished; the attachment is written again", file_.string());
    return std::nullopt;
  }
  handedOver_ = true;
  return file_;
}

void ContentSpool::writeLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return failed_ || !receiving_ || (start_ && available_ > written_); });
    if (failed_) return;
    if (!start_ || available_ <= written_) return;  // received all, written all
    const std::size_t from = written_;
    const std::size_t to = std::min(available_, from + WRITE_STEP);
    lock.unlock();
    bool ok = true;
    try {
      writeFully(fd_.get(), bodyData_ + from, to - from);
    } catch (const std::system_error& error) {
      spdlog::warn("content file {}: {}", file_.string(), error.what());
      ok = false;
    }
    lock.lock();
    if (!ok) {
      failed_ = true;
      return;
    }
    written_ = to;
  }
}

}  // namespace kestro::mailservice

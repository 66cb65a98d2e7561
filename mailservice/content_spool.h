#pragma once
// ContentSpool: stores the attachment of a large send while its body is still arriving.
// Writing megabytes into a file costs about as much as receiving them over TLS; done
// after the body is whole, it doubles the time a send takes. The spool guesses where the
// first file part's bytes begin (after the header block of the first part that names a
// filename), and a thread of its own writes everything from there into a new content
// file of the store as the body grows. Once the strict parse has found the real parts,
// take() hands the file over cut to the part's length, if the guess was right; otherwise
// the file is dropped and the attachment is written from memory as usual.
//
// The receiving thread owns the spool: it calls grown() after each append, finish() after
// the last, then take(). The body string must not reallocate while the spool lives: the
// caller reserves its full length first, and ends the spool before growing it further.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mailservice/mail_store.h"
#include "ostrel/file_helpers.h"

namespace kestro::mailservice {

class ContentSpool {
 public:
  ContentSpool(MailStore& store, const std::string& body);
  // Stops the writer and removes the file unless take() handed it over.
  ~ContentSpool();
  ContentSpool(const ContentSpool&) = delete;
  ContentSpool& operator=(const ContentSpool&) = delete;

  void grown();
  // Waits until everything received is written (or the writer failed).
  void finish();
  // The file holding the `length` bytes at `offset` of the body, when that is where the
  // spool began and all of them were written; nothing otherwise. The caller delivers or
  // removes the file.
  std::optional<std::filesystem::path> take(std::size_t offset, std::size_t length);

 private:
  void writeLoop();
  void giveUp();

  const std::string& body_;
  const char* const bodyData_;
  std::filesystem::path file_;
  UniqueFd fd_;
  std::size_t scanned_ = 0;                // the guess looked at body bytes before this
  std::optional<std::size_t> start_;       // where the spooled bytes begin in the body
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t available_ = 0;              // body bytes the writer may read
  std::size_t written_ = 0;                // body offset up to which the file is written
  bool receiving_ = true;
  bool failed_ = false;
  bool handedOver_ = false;
  std::thread writer_;
};

}  // namespace kestro::mailservice

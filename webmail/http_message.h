#pragma once
// The requests and answers that travel between the account and its transport.
// Plain data, no libcurl: the transport (webmail/http_transport.h) does the wire work.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro {

// Header lines in the order set; names compare without regard to case.
class HeaderList {
 public:
  // Replaces every earlier header of that name, keeping the position of the first.
  void set(std::string name, std::string value);
  void add(std::string name, std::string value);
  void remove(std::string_view name);
  // Appends to the value of the last header (a folded continuation line).
  void extendLast(std::string_view more);
  std::optional<std::string> get(std::string_view name) const;  // the first of that name
  std::vector<std::string> getAll(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// A request body made of in-memory bytes and stretches of files, sent in order. File
// stretches are read at send time, so a large attachment never sits in memory whole.
class RequestBody {
 public:
  struct Segment {
    std::string bytes;            // used when `file` is empty and nothing is borrowed
    std::string_view borrowed;    // bytes the caller keeps alive while the body is used
    std::filesystem::path file;   // a whole file of `fileSize` bytes
    std::uint64_t fileSize = 0;
    // The in-memory bytes of a segment that is not a file.
    std::string_view memory() const { return borrowed.data() ? borrowed : std::string_view(bytes); }
  };

  void appendBytes(std::string_view bytes);
  // Refers to `bytes` instead of copying them: megabytes of attachment go out without a
  // second copy. The caller keeps them unchanged until the body is no longer used.
  void appendBorrowed(std::string_view bytes);
  // Checks now that the file can be opened and notes its size.
  // Throws GmailError naming the file when it cannot be read.
  void appendFile(const std::filesystem::path& file);

  std::uint64_t size() const { return size_; }
  const std::vector<Segment>& segments() const { return segments_; }
  // The whole body in memory (files read now); for tests and small bodies.
  // Throws GmailError naming a file that cannot be read.
  std::string toBytes() const;

 private:
  std::vector<Segment> segments_;
  std::uint64_t size_ = 0;
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;             // absolute http or https address
  HeaderList headers;          // headers set explicitly; the transport adds its own
  std::shared_ptr<const RequestBody> body;  // set for POST
};

struct HttpResponse {
  int status = 0;
  std::string reason;
  HeaderList headers;
  std::string body;
  std::string url;  // the address that gave this answer
};

// The address as it may appear in a log line or an error text: without its query
// string (which can carry the action token) and without user information.
std::string addressForDisplay(std::string_view url);

}  // namespace kestro

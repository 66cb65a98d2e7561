/*
 * Supplies the header list, the request body and the address-masking helper used between the
 * account and its transport. Header names match case-insensitively, and the list keeps insertion
 * order, with repeated names allowed through add. A body is a sequence of segments: owned bytes,
 * which merge when appended back to back, borrowed views, or whole files. A file's size is
 * recorded when it is appended, but its content is read only when the body's bytes are produced.
 * size() is the running total of all segments.
 */
#include "webmail/http_message.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

#include "webmail/mailbox.h"

namespace kestro {

namespace {

// Compares byte by byte after std::tolower. The cast to unsigned char keeps std::tolower defined
// for bytes above 127.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// With entries Accept, X and accept, setting ACCEPT to v keeps the first entry's place and
// spelling and gives it v. It then removes the later accept, leaving Accept: v and X.
void HeaderList::set(std::string name, std::string value) {
  auto first = std::find_if(entries_.begin(), entries_.end(),
                            [&](const auto& entry) { return sameName(entry.first, name); });
  if (first == entries_.end()) {
    entries_.emplace_back(std::move(name), std::move(value));
    return;
  }
  first->second = std::move(value);
  // The kept entry is remembered by index, so the counting predicate below spares exactly that one
  // entry while erasing the rest of the same name.
  std::size_t keep = static_cast<std::size_t>(first - entries_.begin());
  std::size_t index = 0;
  std::erase_if(entries_, [&](const auto& entry) {
    bool drop = index != keep && sameName(entry.first, name);
    ++index;
    return drop;
  });
}

void HeaderList::add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

void HeaderList::remove(std::string_view name) {
  std::erase_if(entries_, [&](const auto& entry) { return sameName(entry.first, name); });
}

// Does nothing on an empty list, so a continuation line that comes before any header is dropped.
void HeaderList::extendLast(std::string_view more) {
  if (!entries_.empty()) entries_.back().second.append(more);
}

std::optional<std::string> HeaderList::get(std::string_view name) const {
  for (const auto& [key, value] : entries_)
    if (sameName(key, name)) return value;
  return std::nullopt;
}

std::vector<std::string> HeaderList::getAll(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : entries_)
    if (sameName(key, name)) values.push_back(value);
  return values;
}

// Consecutive owned byte runs share one segment. After a borrowed or file segment a new owned
// segment starts, so the order of the body is kept. Empty input adds nothing.
void RequestBody::appendBytes(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!segments_.empty() && segments_.back().file.empty() && !segments_.back().borrowed.data())
    segments_.back().bytes.append(bytes);
  else
    segments_.push_back(Segment{std::string(bytes), {}, {}, 0});
  size_ += bytes.size();
}

void RequestBody::appendBorrowed(std::string_view bytes) {
  if (bytes.empty()) return;
  segments_.push_back(Segment{{}, bytes, {}, 0});
  size_ += bytes.size();
}

// Opens the file once to confirm that it is readable and records its size now. Later, toBytes
// reads exactly that many bytes and throws when fewer are there.
void RequestBody::appendFile(const std::filesystem::path& file) {
  std::ifstream probe(file, std::ios::binary);
  std::error_code error;
  auto length = std::filesystem::file_size(file, error);
  if (!probe || error || std::filesystem::is_directory(file))
    throw GmailError("cannot read the file to attach: " + file.string());
  segments_.push_back(Segment{{}, {}, file, static_cast<std::uint64_t>(length)});
  size_ += length;
}

// Reserves the recorded total once. Each file is read whole into a buffer of its recorded size and
// then appended.
std::string RequestBody::toBytes() const {
  std::string all;
  all.reserve(size_);
  for (const Segment& segment : segments_) {
    if (segment.file.empty()) {
      all += segment.memory();
      continue;
    }
    std::ifstream in(segment.file, std::ios::binary);
    std::string content(segment.fileSize, '\0');
    if (!in.read(content.data(), static_cast<std::streamsize>(content.size())))
      throw GmailError("cannot read the file to attach: " + segment.file.string());
    all += content;
  }
  return all;
}

std::string addressForDisplay(std::string_view url) {
  std::string_view shown = url.substr(0, url.find_first_of("?#"));
  std::size_t schemeEnd = shown.find("://");
  std::size_t authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
  std::size_t authorityEnd = shown.find('/', authorityStart);
  std::size_t at = shown.substr(0, authorityEnd).rfind('@');
  if (at != std::string_view::npos && at >= authorityStart)
    return std::string(shown.substr(0, authorityStart)) + std::string(shown.substr(at + 1));
  return std::string(shown);
}

}  // namespace kestro

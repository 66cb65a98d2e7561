/*
 * Builds the send request's multipart/form-data body. Form fields become text parts, then disk
 * files and in-memory files become file parts named file0, file1, and so on, in that order. The
 * boundary starts from ten random digits and gains a counter until no line of a text part starts
 * with it. The parts are then written into a RequestBody, with in-memory payloads passed to
 * appendBorrowed and disk files passed by path to appendFile.
 */
#include "webmail/multipart_body.h"

#include <cstdio>
#include <random>

#include "webmail/mime_types.h"

namespace kestro {

namespace {

std::string quoteParameter(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// LF becomes CR LF; a line that starts with "From " gets ">" in front (mail stores
// treat such a line as the start of a new message).
std::string textValueOnWire(std::string_view value) {
  std::string out;
  out.reserve(value.size() + value.size() / 16);
  bool lineStart = true;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The check runs at each line start before the character is copied, so "From x" becomes ">From
    // x" and "Fromage" stays as it is.
    if (lineStart && value.substr(i, 5) == "From ") out.push_back('>');
    char c = value[i];
    if (c == '\n') {
      out += "\r\n";
      lineStart = true;
    } else {
      out.push_back(c);
      lineStart = false;
    }
  }
  return out;
}

struct Part {
  std::vector<std::string> headerLines;
  std::string textValue;           // for a text part
  bool isFile = false;
  std::filesystem::path file;      // a file part from disk
  const std::string* payload = nullptr;  // a file part from memory
};

bool collides(const std::vector<Part>& parts, const std::string& boundary) {
  std::string delimiter = "--" + boundary;
  auto check = [&](std::string_view text) {
    std::size_t start = 0;
    // Using <= means an empty text, or one ending in '\n', still has its final empty line checked.
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (line.substr(0, delimiter.size()) == delimiter) return true;
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return false;
  };
  for (const Part& part : parts) {
    for (const std::string& line : part.headerLines)
      if (check(line)) return true;
    // File contents are never scanned, so the boundary is unique only among header lines and text
    // values.
    if (!part.isFile && check(part.textValue)) return true;
  }
  return false;
}

std::uint64_t randomBoundaryNumber() {
  std::random_device device;
  std::uniform_int_distribution<std::uint64_t> pick(0, 9999999999ULL);
  return pick(device);
}

}  // namespace

std::string MultipartBody::contentType() const {
  return "multipart/form-data; boundary=\"" + boundary + "\"";
}

MultipartBody _paramsToMime(const FormParameters& fields,
                            const std::vector<std::filesystem::path>& filenames,
                            const std::vector<GmailAttachmentPart>& files,
                            const std::function<std::uint64_t()>& randomDigits) {
  std::vector<Part> parts;
  for (const auto& [name, value] : fields) {
    Part part;
    part.headerLines.push_back("Content-Disposition: form-data; name=\"" + quoteParameter(name) + "\"");
    part.textValue = value;
    parts.push_back(std::move(part));
  }
  std::size_t fileIndex = 0;
  auto filePart = [&](const std::string& filename, const std::string& type) {
    Part part;
    part.isFile = true;
    part.headerLines.push_back("Content-Type: " + type);
    // fileIndex counts across both loops below, so disk files take the lower numbers.
    std::string disposition =
        "Content-Disposition: form-data; name=\"file" + std::to_string(fileIndex++) + "\"; filename";
    // An empty filename leaves a bare "filename" parameter with no value.
    if (!filename.empty()) disposition += "=\"" + quoteParameter(filename) + "\"";
    part.headerLines.push_back(disposition);
    return part;
  };
  for (const auto& path : filenames) {
    Part part = filePart(path.string(), guessMimeType(path.string()));
    part.file = path;
    parts.push_back(std::move(part));
  }
  for (const auto& file : files) {
    Part part = filePart(file.filename, file.contentType.empty() ? "application/octet-stream" : file.contentType);
    part.payload = &file.payload;
    parts.push_back(std::move(part));
  }

  char digits[11];
  // Reducing modulo 10^10 and padding to ten digits keeps the width fixed, so 42 gives
  // "===============0000000042==". The buffer holds the ten digits plus the terminator.
  std::snprintf(digits, sizeof digits, "%010llu",
                static_cast<unsigned long long>((randomDigits ? randomDigits() : randomBoundaryNumber()) %
                                                10000000000ULL));
  std::string base = std::string(15, '=') + digits + "==";
  std::string boundary = base;
  // The counter starts at 0, so the first retry is base + ".0", then ".1", and so on until
  // collides finds nothing.
  for (unsigned counter = 0; collides(parts, boundary); ++counter)
    boundary = base + "." + std::to_string(counter);

  MultipartBody result{boundary, std::make_shared<RequestBody>()};
  RequestBody& body = *result.body;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Only the later delimiters get a leading CR LF, which ends the previous part's content.
    body.appendBytes(i == 0 ? "--" + boundary + "\r\n" : "\r\n--" + boundary + "\r\n");
    const Part& part = parts[i];
    for (const std::string& line : part.headerLines) body.appendBytes(line + "\r\n");
    body.appendBytes("\r\n");
    if (!part.isFile)
      body.appendBytes(textValueOnWire(part.textValue));
    else if (part.payload)
      body.appendBorrowed(*part.payload);
    else
      body.appendFile(part.file);
  }
  // The closing delimiter carries the trailing "--" that ends the multipart body.
  body.appendBytes("\r\n--" + boundary + "--\r\n");
  return result;
}

}  // namespace kestro

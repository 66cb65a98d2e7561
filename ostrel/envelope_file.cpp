// The envelope, streamed in chunks. Encode: read and encipher on a helper thread,
// deflate and hand on on the calling one. Decode: take in and inflate on the calling
// thread, decipher and write on a helper one. The file forms are the stream forms
// over a file.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <system_error>

#include "ostrel/chunk_channel.h"
#include "ostrel/des_cipher.h"
#include "ostrel/diagnostic_log.h"
#include "ostrel/envelope.h"
#include "ostrel/file_helpers.h"
#include "ostrel/zip_archive.h"

namespace kestro {
namespace {

// A multiple of ENVELOPE_ALIGNMENT, so every chunk but the last is whole cipher blocks.
constexpr std::size_t CHUNK_SIZE = 1 << 20;

// Fills the buffer fully unless the stream ends; 0 at the end.
using Pull = BytePull;
// Consumes a chunk and hands back a buffer for the next one.
using Emit = std::function<Chunk(Chunk&&)>;
using Write = ByteSink;

// The size is read once at open; the archive header and the size field are both built from it.
struct OpenedSource {
  UniqueFd fd;
  std::uint64_t size = 0;
};

OpenedSource openSource(const std::filesystem::path& path) {
  OpenedSource source{openForReading(path), 0};
  if (!source.fd) throw EnvelopeError("cannot read " + path.string());
  struct stat st;
  // fstat on the opened descriptor rejects directories, pipes and devices, whose size would not
  // describe their content.
  if (::fstat(source.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw EnvelopeError(path.string() + " is not a regular file");
  }
  source.size = static_cast<std::uint64_t>(st.st_size);
  return source;
}

// Local read and write errors are envelope failures like any other: callers of the
// stream forms tell them apart only from what their own pull or sink throws.
Pull pullFrom(int fd, const std::filesystem::path& path) {
  // The descriptor is captured but not owned: its OpenedSource or PendingFile must outlive every
  // call. The path is captured by value, for the error text only.
  return [fd, path](std::uint8_t* buffer, std::size_t length) {
    try {
      return readFully(fd, buffer, length);
    } catch (const std::system_error& error) {
      throw EnvelopeError("cannot read " + path.string() + ": " + error.code().message());
    }
  };
}

Write writeTo(int fd, const std::filesystem::path& path) {
  return [fd, path](const std::uint8_t* data, std::size_t length) {
    try {
      writeFully(fd, data, length);
    } catch (const std::system_error& error) {
      throw EnvelopeError("cannot write " + path.string() + ": " + error.code().message());
    }
  };
}

PendingFile pendingDestination(const std::filesystem::path& destination) {
  try {
    // Creating the pending file can throw std::system_error; that error is rethrown as
    // EnvelopeError so reportingFailure and stream callers see one error type.
    return PendingFile(destination);
  } catch (const std::system_error& error) {
    throw EnvelopeError("cannot write " + destination.string() + ": " + error.code().message());
  }
}

void commitDestination(PendingFile& file, const std::filesystem::path& destination) {
  // Reached only after every earlier step succeeded; an earlier throw skips the commit.
  if (!file.commit()) throw EnvelopeError("cannot write " + destination.string());
}

// The plaintext is size field | `size` data bytes | filler, enciphered chunk by chunk.
void encipherStream(std::uint64_t size, const Pull& pull, const DesEcbCipher& cipher, Chunk chunk,
                    const Emit& emit) {
  const auto field = envelopeSizeField(size);
  // The first chunk opens with the 20-byte size field, and data fills it up to CHUNK_SIZE.
  chunk.assign(field.begin(), field.end());
  std::uint64_t remaining = size;
  for (;;) {
    const std::size_t used = chunk.size();
    // Full chunks are CHUNK_SIZE, a multiple of 32, and the last one ends with the filler, so each
    // chunk passed to encrypt is whole blocks. For 1 MiB of data: chunk one holds 20 + 1048556
    // bytes, chunk two 20 data + 12 filler.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_SIZE - used, remaining));
    // data() is taken after resize, since resize may move the buffer.
    chunk.resize(used + want);
    // The length was fixed at open, so a shrinking file is an error; bytes added after the open
    // are not read.
    if (pull(chunk.data() + used, want) != want) throw EnvelopeError("the file became shorter while it was read");
    remaining -= want;
    if (remaining == 0) {
      const std::string_view filler = TAILPAD.substr(0, envelopeFillerLength(size));
      chunk.insert(chunk.end(), filler.begin(), filler.end());
    }
    cipher.encrypt(chunk.data(), chunk.size());
    // emit hands back a buffer, a channel's recycled one or the same one, reused after clear().
    chunk = emit(std::move(chunk));
    // An empty file runs the loop once and emits a single 32-byte chunk: size field plus 12
    // filler.
    if (remaining == 0) return;
    chunk.clear();
  }
}

// Deciphers the whole stream and writes the data bytes the size field announces
// (fewer when the plaintext ends sooner). Throws before writing anything when the
// size field is not a number.
void decipherStream(const Pull& pull, const DesEcbCipher& cipher, const Write& write) {
  Chunk buffer(CHUNK_SIZE);
  bool haveSize = false;
  std::uint64_t dataLeft = 0;
  for (;;) {
    // pull fills the whole buffer until the stream ends, so only the last piece can be short or
    // break the 8-byte rule.
    const std::size_t n = pull(buffer.data(), buffer.size());
    if (n == 0) break;
    if (n % DES_BLOCK != 0) throw EnvelopeError("ciphertext length is not a multiple of 8");
    cipher.decrypt(buffer.data(), n);
    std::size_t offset = 0;
    if (!haveSize) {
      // A stream shorter than 20 bytes offers only what it has as the field.
      offset = std::min(n, ENVELOPE_SIZE_FIELD);
      const auto size = parseEnvelopeSizeField(
          std::string_view(reinterpret_cast<const char*>(buffer.data()), offset));
      if (!size) throw EnvelopeError("size field is not a number (wrong pass phrase or damaged data)");
      dataLeft = *size;
      haveSize = true;
    }
    // dataLeft caps what is written: 128 ciphertext bytes with a field of 100 give 100 data bytes,
    // and the 8 filler bytes are dropped.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n - offset, dataLeft));
    if (take > 0) write(buffer.data() + offset, take);
    // Reading continues after dataLeft reaches 0, so the whole stream is consumed to its end.
    dataLeft -= take;
  }
  // An empty stream never reached the size field.
  if (!haveSize) throw EnvelopeError("ciphertext is empty");
}

// Pulls the bytes of a channel's chunks as one stream.
class ChannelPull {
 public:
  explicit ChannelPull(ChunkChannel& channel) : channel_(channel) {}
  std::size_t operator()(std::uint8_t* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
      // A used-up chunk goes back to the channel for the producer to refill; a pop giving nothing
      // ends the stream with a short count.
      if (!current_ || position_ == current_->size()) {
        if (current_) channel_.recycle(std::move(*current_));
        current_ = channel_.pop();
        position_ = 0;
        if (!current_) break;
        continue;
      }
      const std::size_t n = std::min(length - done, current_->size() - position_);
      std::copy_n(current_->data() + position_, n, buffer + done);
      position_ += n;
      done += n;
    }
    // Short only at the end of the channel, as the Pull contract requires.
    return done;
  }

 private:
  ChunkChannel& channel_;
  std::optional<Chunk> current_;
  std::size_t position_ = 0;
};

std::string entryNameForCiphertext() {
  // One generator per thread, seeded once, so threads share no generator state.
  static thread_local std::mt19937 random{std::random_device{}()};
  char name[32];
  // 7 + 8 + 4 characters and the terminator fit in 32 bytes.
  std::snprintf(name, sizeof name, "kestro_%08x.tmp", static_cast<unsigned>(random()));
  return name;
}

// The ZIP layer's failures reach envelope callers as EnvelopeError; others pass unchanged.
template <typename Operation>
void withZipFailuresAsEnvelopeErrors(Operation&& operation) {
  try {
    // Only ZipError is converted; other exceptions pass through unchanged.
    operation();
  } catch (const ZipError& error) {
    throw EnvelopeError(error.what());
  }
}

template <typename Operation>
bool reportingFailure(const char* what, Operation&& operation) {
  try {
    operation();
    return true;
  } catch (const std::exception& error) {
    KS_LOG_WARN("{} failed: {}", what, error.what());
    return false;
  }
}

}  // namespace

bool EncryptFileDES(const std::filesystem::path& source, const std::filesystem::path& destination,
                    std::string_view passPhrase) {
  return reportingFailure("EncryptFileDES", [&] {
    OpenedSource input = openSource(source);
    PendingFile output = pendingDestination(destination);
    const Write write = writeTo(output.fd(), destination);
    // The emit writes the chunk and hands the same buffer back, so one buffer serves the whole
    // file; this form does no ZIP packing.
    encipherStream(input.size, pullFrom(input.fd.get(), source), DesEcbCipher(passPhrase), Chunk(), [&](Chunk&& chunk) {
      write(chunk.data(), chunk.size());
      return std::move(chunk);
    });
    commitDestination(output, destination);
  });
}

bool DecryptFileDES(const std::filesystem::path& source, const std::filesystem::path& destination,
                    std::string_view passPhrase) {
  return reportingFailure("DecryptFileDES", [&] {
    OpenedSource input = openSource(source);
    // Checked before the destination is created, so a wrong-length source leaves no pending file.
    if (input.size % DES_BLOCK != 0) throw EnvelopeError("ciphertext length is not a multiple of 8");
    PendingFile output = pendingDestination(destination);
    decipherStream(pullFrom(input.fd.get(), source), DesEcbCipher(passPhrase), writeTo(output.fd(), destination));
    commitDestination(output, destination);
  });
}

bool CompressFileZIP(const std::filesystem::path& source, const std::filesystem::path& destination) {
  return reportingFailure("CompressFileZIP", [&] {
    OpenedSource input = openSource(source);
    PendingFile output = pendingDestination(destination);
    // The entry takes the source's bare file name, and its length is declared before any data is
    // written.
    ZipStreamWriter archive(writeTo(output.fd(), destination), source.filename().string(), input.size);
    const Pull read = pullFrom(input.fd.get(), source);
    Chunk buffer(CHUNK_SIZE);
    while (std::size_t n = read(buffer.data(), buffer.size())) archive.write(buffer.data(), n);
    archive.close();
    commitDestination(output, destination);
  });
}

bool DecompressFileZIP(const std::filesystem::path& archivePath, const std::filesystem::path& destination) {
  return reportingFailure("DecompressFileZIP", [&] {
    // This reads the archive through ZipEntryReader by path, unlike DecodeAttachementOrThrow,
    // which uses the stream reader.
    ZipEntryReader archive(archivePath);
    PendingFile output = pendingDestination(destination);
    const Write write = writeTo(output.fd(), destination);
    Chunk buffer(CHUNK_SIZE);
    while (std::size_t n = archive.read(buffer.data(), buffer.size())) write(buffer.data(), n);
    commitDestination(output, destination);
  });
}

// A fresh stamp per call; the overload that takes a stamp repeats an earlier encode byte for byte.
EnvelopeStamp newEnvelopeStamp() { return EnvelopeStamp{entryNameForCiphertext(), dosDateTimeNow()}; }

void EncodeAttachementToSink(const std::filesystem::path& localFile, const ByteSink& sink,
                             std::string_view passPhrase) {
  EncodeAttachementToSink(localFile, sink, passPhrase, newEnvelopeStamp());
}

void EncodeAttachementToSink(const std::filesystem::path& localFile, const ByteSink& sink, std::string_view passPhrase,
                             const EnvelopeStamp& stamp) {
  withZipFailuresAsEnvelopeErrors([&] {
    OpenedSource input = openSource(localFile);
    // The writer is told the full envelope length before any data, which is why the file's size is
    // fixed at open.
    ZipStreamWriter archive(sink, stamp.entryName, envelopeLength(input.size), stamp.dosDateTime);
    const DesEcbCipher cipher(passPhrase);
    runOverlapped(
        [&](ChunkChannel& channel) {
          // This side reads and enciphers and only pushes chunks; it never touches the archive.
          encipherStream(input.size, pullFrom(input.fd.get(), localFile), cipher, channel.takeBuffer(), [&](Chunk&& chunk) {
            // A refused push means the other side stopped, so enciphering stops too.
            if (!channel.push(std::move(chunk))) throw EnvelopeError("writing the archive stopped");
            return channel.takeBuffer();
          });
        },
        [&](ChunkChannel& channel) {
          // Each written chunk is recycled, so the enciphering side refills a bounded set of
          // buffers.
          while (auto chunk = channel.pop()) {
            archive.write(chunk->data(), chunk->size());
            channel.recycle(std::move(*chunk));
          }
          // The channel ended because enciphering failed, so the archive must not be closed as if
          // whole.
          if (channel.failed()) throw EnvelopeError("enciphering stopped");
        });
    // Reached only when both sides finished without error; this completes the archive.
    archive.close();
  });
}

void DecodeAttachementToSink(const BytePull& pull, const ByteSink& sink, std::string_view passPhrase) {
  withZipFailuresAsEnvelopeErrors([&] {
    // The reader pulls the packed bytes front to back; pull runs only here, on the calling thread.
    ZipStreamReader archive(pull);
    const DesEcbCipher cipher(passPhrase);
    runOverlappedProducingHere(
        [&](ChunkChannel& channel) {
          for (;;) {
            Chunk chunk = channel.takeBuffer();
            // A recycled buffer may have any size; it is grown to CHUNK_SIZE, then cut to what was
            // read.
            chunk.resize(CHUNK_SIZE);
            chunk.resize(archive.read(chunk.data(), chunk.size()));
            // Zero bytes read ends the entry and the producer.
            if (chunk.empty()) return;
            if (!channel.push(std::move(chunk))) throw EnvelopeError("deciphering stopped");
          }
        },
        [&](ChunkChannel& channel) {
          // decipherStream reads the channel through ChannelPull and writes to the sink on this
          // side.
          decipherStream(ChannelPull(channel), cipher, sink);
          // A failed channel means inflating stopped early, so output that looks complete is still
          // refused.
          if (channel.failed()) throw EnvelopeError("reading the archive stopped");
        });
  });
}

void DecodeAttachementFromStream(const BytePull& pull, const std::filesystem::path& destination,
                                 std::string_view passPhrase) {
  // The destination is created first; the decoded bytes go into it and it is committed only after
  // the decode returns.
  PendingFile output = pendingDestination(destination);
  DecodeAttachementToSink(pull, writeTo(output.fd(), destination), passPhrase);
  commitDestination(output, destination);
}

void EncodeAttachementOrThrow(const std::filesystem::path& localFile, const std::filesystem::path& destination,
                              std::string_view passPhrase) {
  // Same pattern as the decode: the archive goes into the pending file and is committed only when
  // whole.
  PendingFile output = pendingDestination(destination);
  EncodeAttachementToSink(localFile, writeTo(output.fd(), destination), passPhrase);
  commitDestination(output, destination);
}

// The stream reader rather than libzip: the file and the stream decode then accept and
// refuse exactly the same bytes, and a packed file is read once, front to back.
void DecodeAttachementOrThrow(const std::filesystem::path& packedFile, const std::filesystem::path& destination,
                              std::string_view passPhrase) {
  // input stays alive through the decode because the pull holds only its raw descriptor.
  const OpenedSource input = openSource(packedFile);
  DecodeAttachementFromStream(pullFrom(input.fd.get(), packedFile), destination, passPhrase);
}

bool EncodeAttachement(const std::filesystem::path& localFile, const std::filesystem::path& destination,
                       std::string_view passPhrase) {
  // Turns the throwing form into a logged false; EnvelopeError and any other std::exception are
  // handled alike.
  return reportingFailure("EncodeAttachement", [&] { EncodeAttachementOrThrow(localFile, destination, passPhrase); });
}

bool DecodeAttachement(const std::filesystem::path& packedFile, const std::filesystem::path& destination,
                       std::string_view passPhrase) {
  return reportingFailure("DecodeAttachement", [&] { DecodeAttachementOrThrow(packedFile, destination, passPhrase); });
}

}  // namespace kestro

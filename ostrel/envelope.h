#pragma once
// The attachment envelope: a file's content enciphered with DES (ECB) behind a
// 20-byte size field and a filler, then packed as the single deflated entry of a
// ZIP archive. Data parts are slices of the packed file.
//
// Every operation streams: memory stays bounded whatever the file size. Encode and
// decode run the cipher and the ZIP layer on two threads at once. The archive is
// written and read strictly front to back, so the stream forms can hand it on, or
// take it in, part by part.
// On failure an operation returns false, leaves `destination` untouched (the new
// content is written beside it and renamed into place only when whole) and leaves
// no temporary file behind. The reason of a failure goes to the diagnostic log; the
// ...OrThrow and stream forms throw EnvelopeError with it instead, for a local read or
// write error as for damaged data. Any thread may call these.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ostrel/byte_stream.h"

namespace kestro {

// The default envelope pass phrase; the storage layer takes the real one from settings.
inline constexpr std::string_view CRYPTFILE_PASSWORD_DEFAULT = "quartzfable";

// The key filler: "12345678" four times.
inline constexpr std::string_view TAILPAD = "12345678123456781234567812345678";

class EnvelopeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool EncryptFileDES(const std::filesystem::path& source, const std::filesystem::path& destination,
                    std::string_view passPhrase);
bool DecryptFileDES(const std::filesystem::path& source, const std::filesystem::path& destination,
                    std::string_view passPhrase);

// String form, used for remembered passwords. DecryptStringDES throws
// std::runtime_error when the size field is not a number or the length is not a multiple of 8.
std::string EncryptStringDES(std::string_view data, std::string_view passPhrase);
std::string DecryptStringDES(std::string_view ciphertext, std::string_view passPhrase);

// The entry is named after the source file (without its folder).
bool CompressFileZIP(const std::filesystem::path& source, const std::filesystem::path& destination);
// False unless the archive holds exactly one entry, read without error.
bool DecompressFileZIP(const std::filesystem::path& archive, const std::filesystem::path& destination);

bool EncodeAttachement(const std::filesystem::path& localFile, const std::filesystem::path& destination,
                       std::string_view passPhrase = CRYPTFILE_PASSWORD_DEFAULT);
bool DecodeAttachement(const std::filesystem::path& packedFile, const std::filesystem::path& destination,
                       std::string_view passPhrase = CRYPTFILE_PASSWORD_DEFAULT);

void EncodeAttachementOrThrow(const std::filesystem::path& localFile, const std::filesystem::path& destination,
                              std::string_view passPhrase = CRYPTFILE_PASSWORD_DEFAULT);
void DecodeAttachementOrThrow(const std::filesystem::path& packedFile, const std::filesystem::path& destination,
                              std::string_view passPhrase = CRYPTFILE_PASSWORD_DEFAULT);

// What an encode draws afresh each time: the archive entry's name and time. The same
// file, pass phrase and stamp encode to the same bytes (the deflate layer is given the
// same chunks in the same order), so a later encode can reproduce parts sent earlier.
struct EnvelopeStamp {
  std::string entryName;
  std::uint32_t dosDateTime = 0;  // MS-DOS date in the high 16 bits, time in the low 16
};

// A random entry name ("kestro_" + 8 hex digits + ".tmp") and the local time now.
EnvelopeStamp newEnvelopeStamp();

// Encodes `localFile` and hands the packed bytes to `sink` in order, each byte once,
// in pieces of at most 1 MiB, all on the calling thread (the sink may block; the
// cipher waits for it, a few MiB ahead at most). The archive is whole when this
// returns, and only then is its length known. An exception thrown by the sink stops
// the encode and passes through unchanged; the bytes handed over until then are not a
// whole archive.
void EncodeAttachementToSink(const std::filesystem::path& localFile, const ByteSink& sink,
                             std::string_view passPhrase = CRYPTFILE_PASSWORD_DEFAULT);
// The same with the given stamp instead of a new one.
void EncodeAttachementToSink(const std::filesystem::path& localFile, const ByteSink& sink, std::string_view passPhrase,
                             const EnvelopeStamp& stamp);

// Decodes a packed file read in order from `pull` and hands the decoded content to
// `sink` in order, each byte once. `pull` is called on the calling thread, `sink` on a
// helper thread (never both at once on one thread; the sink may block). The content
// handed over is whole only when this returns; after a failure the bytes handed over
// so far are to be discarded. An exception thrown by `pull` or `sink` stops the decode
// and passes through unchanged.
void DecodeAttachementToSink(const BytePull& pull, const ByteSink& sink,
                             std::string_view passPhrase = CRYPTFILE_PASSWORD_DEFAULT);

// Decodes a packed file read in order from `pull` into `destination`; the same result
// as DecodeAttachementOrThrow on the same bytes. `pull` is called on the calling
// thread only and may block; it is read until it reports the end, and no further
// once a failure is known. An exception thrown by `pull` stops the decode and passes
// through unchanged.
void DecodeAttachementFromStream(const BytePull& pull, const std::filesystem::path& destination,
                                 std::string_view passPhrase = CRYPTFILE_PASSWORD_DEFAULT);

}  // namespace kestro

// Envelope throughput against the cipher it is bound by.
//   raw DES-ECB (Nettle, one core) encrypt / decrypt
//   EncodeAttachement / DecodeAttachement on a 256 MiB file, with their share of raw DES
//   EncodeAttachementToSink / DecodeAttachementFromStream on the same file, the archive
//   cut into (or taken from) 5 MiB parts in memory, and how soon the first part is whole
//   the deflate choice on ciphertext: Huffman-only (what the envelope writes) against
//   level 1 with LZ77, on random data and on data full of repeated 8-byte blocks
#include <benchmark/benchmark.h>
#include <nettle/des.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "ostrel/des_cipher.h"
#include "ostrel/envelope.h"

namespace {

// Sizes are in mebibytes; every benchmark encodes or decodes a 256 MiB file.
constexpr std::size_t MIB = 1 << 20;
constexpr std::size_t FILE_SIZE = 256 * MIB;
// Set once in main before any run; while it is still zero, shareOfRawDes adds no counter.
double rawDesBytesPerSecond = 0;

// Fixed seeds make every run see the same bytes; when size is not a multiple of 8, the last few
// bytes stay zero.
std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t value = random();
    std::memcpy(bytes.data() + i, &value, 8);
  }
  return bytes;
}

// Like an executable: runs of zero and padding blocks between varied code and data.
std::vector<std::uint8_t> repeatedBlockBytes(std::size_t size) {
  // Random bytes first, then about half of the 8-byte blocks are overwritten with repeated
  // content.
  std::vector<std::uint8_t> bytes = randomBytes(size, 11);
  std::mt19937 random(5);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    // Kinds 0 and 1 zero the block, kind 2 fills it with 0xCC, kind 3 copies one fixed 8-byte
    // pattern, and kinds 4 to 7 leave it random.
    const unsigned kind = random() % 8;
    if (kind < 2) std::memset(bytes.data() + i, 0, 8);
    if (kind == 2) std::memset(bytes.data() + i, 0xCC, 8);
    if (kind == 3) std::memcpy(bytes.data() + i, "\x48\x89\xe5\x48\x83\xec\x10\x90", 8);
  }
  return bytes;
}

void rawDes(benchmark::State& state, bool encrypt) {
  std::vector<std::uint8_t> buffer = randomBytes(16 * MIB, 1);
  des_ctx ctx;
  // DES takes an 8-byte key, and exactly eight characters are passed.
  des_set_key(&ctx, reinterpret_cast<const std::uint8_t*>("quartzfa"));
  for (auto _ : state) {
    if (encrypt) {
      // Encrypts in place over the whole 16 MiB buffer, a whole number of 8-byte blocks, so each
      // iteration works on the previous one's output.
      des_encrypt(&ctx, buffer.size(), buffer.data(), buffer.data());
    } else {
      des_decrypt(&ctx, buffer.size(), buffer.data(), buffer.data());
    }
    // Keeps the compiler from treating the in-place writes as dead.
    benchmark::ClobberMemory();
  }
  // Throughput counts every byte of the buffer on each iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

// A temporary folder with a random suffix, removed with everything in it when the benchmark
// function returns.
class Scratch {
 public:
  Scratch() {
    folder_ = std::filesystem::temp_directory_path() / ("kestro-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder_);
  }
  ~Scratch() { std::filesystem::remove_all(folder_); }
  std::filesystem::path operator/(const char* name) const { return folder_ / name; }

 private:
  std::filesystem::path folder_;
};

void writeFile(const std::filesystem::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  for (std::size_t done = 0; done < size; done += 16 * MIB) {
    // Each 16 MiB chunk gets its own seed from its offset, so chunks differ; the last write is cut
    // to what remains of size.
    const auto chunk = randomBytes(16 * MIB, static_cast<unsigned>(done / MIB));
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(std::min(16 * MIB, size - done)));
  }
}

void shareOfRawDes(benchmark::State& state, double seconds) {
  // Bytes per second over the timed part only: iterations times the file size divided by the
  // summed seconds. It is then given as a fraction of the raw DES encrypt rate.
  const double bytesPerSecond = static_cast<double>(state.iterations()) * FILE_SIZE / seconds;
  if (rawDesBytesPerSecond > 0) state.counters["share_of_raw_des"] = bytesPerSecond / rawDesBytesPerSecond;
}

void BM_EncodeAttachement(benchmark::State& state) {
  Scratch scratch;
  writeFile(scratch / "plain", FILE_SIZE);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!kestro::EncodeAttachement(scratch / "plain", scratch / "packed")) state.SkipWithError("encode failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
  shareOfRawDes(state, seconds);
}

void BM_DecodeAttachement(benchmark::State& state) {
  Scratch scratch;
  writeFile(scratch / "plain", FILE_SIZE);
  // The packed file is made once, outside the timed loop; each iteration decodes that same file
  // again.
  if (!kestro::EncodeAttachement(scratch / "plain", scratch / "packed")) state.SkipWithError("encode failed");
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!kestro::DecodeAttachement(scratch / "packed", scratch / "restored")) state.SkipWithError("decode failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
  shareOfRawDes(state, seconds);
}

// Encode into 5 MiB parts held in memory, as an upload cuts them; the parts are dropped.
void BM_EncodeAttachementToSink(benchmark::State& state) {
  Scratch scratch;
  writeFile(scratch / "plain", FILE_SIZE);
  constexpr std::size_t PART = 5 * MIB;
  std::vector<std::uint8_t> part(PART);
  double seconds = 0, firstPartSeconds = 0;
  for (auto _ : state) {
    std::size_t filled = 0;
    bool firstPartSeen = false;
    const auto start = std::chrono::steady_clock::now();
    // The sink copies incoming bytes into one reusable 5 MiB part. A full part is counted and then
    // dropped by resetting filled, and a trailing partial part is simply left.
    kestro::EncodeAttachementToSink(scratch / "plain", [&](const std::uint8_t* data, std::size_t length) {
      while (length > 0) {
        const std::size_t n = std::min(length, PART - filled);
        std::memcpy(part.data() + filled, data, n);
        filled += n;
        data += n;
        length -= n;
        if (filled == PART) {
          if (!firstPartSeen) {
            firstPartSeen = true;
            // Summed over iterations and divided by the iteration count after the loop, giving the
            // mean time until the first part is full.
            firstPartSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          }
          filled = 0;
        }
      }
    });
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
  shareOfRawDes(state, seconds);
  state.counters["first_part_ms"] = firstPartSeconds * 1000 / static_cast<double>(state.iterations());
}

// Decode from the archive's bytes in memory, pulled in 5 MiB parts, into a file.
void BM_DecodeAttachementFromStream(benchmark::State& state) {
  Scratch scratch;
  writeFile(scratch / "plain", FILE_SIZE);
  std::vector<std::uint8_t> archive;
  // Encodes once into memory; every iteration then decodes from this buffer.
  kestro::EncodeAttachementToSink(scratch / "plain", [&](const std::uint8_t* data, std::size_t length) {
    archive.insert(archive.end(), data, data + length);
  });
  double seconds = 0;
  for (auto _ : state) {
    std::size_t position = 0;
    const auto start = std::chrono::steady_clock::now();
    kestro::DecodeAttachementFromStream(
        [&](std::uint8_t* buffer, std::size_t length) {
          // The end of the 5 MiB part that holds position. At position 6 MiB this gives 10 MiB, so
          // one read never crosses a part boundary.
          const std::size_t partEnd = (position / (5 * MIB) + 1) * (5 * MIB);
          // The smallest of the request, what is left of the archive and what is left of the part;
          // at the archive's end this is 0.
          const std::size_t n = std::min({length, archive.size() - position, partEnd - position});
          std::memcpy(buffer, archive.data() + position, n);
          position += n;
          return n;
        },
        scratch / "restored");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
  shareOfRawDes(state, seconds);
}

// Deflate of the ciphertext of `plain`: output size relative to input, and speed.
void deflateCiphertext(benchmark::State& state, const std::vector<std::uint8_t>& plain, int level, int strategy) {
  std::vector<std::uint8_t> cipher = plain;
  // Encrypts a copy, so the shared plain data stays untouched for the other argument pairs.
  kestro::DesEcbCipher("quartzfable").encrypt(cipher.data(), cipher.size());
  // deflateBound plus some slack, so a single Z_FINISH call has room for all the output.
  std::vector<std::uint8_t> out(deflateBound(nullptr, cipher.size()) + 1024);
  std::size_t compressed = 0;
  for (auto _ : state) {
    z_stream stream{};
    // Negative window bits give a raw deflate stream with no zlib header or trailer; memory level
    // 8.
    deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, strategy);
    stream.next_in = cipher.data();
    stream.avail_in = static_cast<uInt>(cipher.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    compressed = stream.total_out;
    deflateEnd(&stream);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cipher.size()));
  // The ratio comes from the last iteration; every iteration compresses the same input.
  state.counters["size_ratio"] = static_cast<double>(compressed) / static_cast<double>(cipher.size());
}

}  // namespace

static void BM_RawDesEcbEncryptOnly(benchmark::State& state) { rawDes(state, true); }
static void BM_RawDesEcbDecrypt(benchmark::State& state) { rawDes(state, false); }

static void BM_DeflateCiphertext(benchmark::State& state) {
  // Static, so the two 64 MiB inputs are built once and shared by all four argument pairs.
  static const auto random = randomBytes(64 * MIB, 3);
  static const auto repeated = repeatedBlockBytes(64 * MIB);
  // range(0) set to 0 picks Huffman-only, and range(1) set to 1 picks the repeated-block input.
  const bool huffmanOnly = state.range(0) == 0;
  const bool repeatedBlocks = state.range(1) == 1;
  state.SetLabel(std::string(huffmanOnly ? "huffman-only" : "level-1 lz77") + (repeatedBlocks ? ", repeated blocks" : ", random data"));
  // The Huffman-only case passes Z_BEST_SPEED with Z_HUFFMAN_ONLY; the other case uses level 1
  // with the default strategy, which keeps LZ77 matching.
  deflateCiphertext(state, repeatedBlocks ? repeated : random, huffmanOnly ? Z_BEST_SPEED : 1,
                    huffmanOnly ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY);
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The raw DES figure first: encode and decode report their share of it.
  {
    // A single untimed-loop pass over 64 MiB sets the reference rate that encode and decode
    // compare against.
    std::vector<std::uint8_t> buffer = randomBytes(64 * MIB, 1);
    des_ctx ctx;
    des_set_key(&ctx, reinterpret_cast<const std::uint8_t*>("quartzfa"));
    const auto start = std::chrono::steady_clock::now();
    des_encrypt(&ctx, buffer.size(), buffer.data(), buffer.data());
    rawDesBytesPerSecond = buffer.size() / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  benchmark::RegisterBenchmark("RawDesEcbEncrypt", BM_RawDesEcbEncryptOnly)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("RawDesEcbDecrypt", BM_RawDesEcbDecrypt)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("EncodeAttachement/256MiB", BM_EncodeAttachement)
      ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
  benchmark::RegisterBenchmark("DecodeAttachement/256MiB", BM_DecodeAttachement)
      ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
  benchmark::RegisterBenchmark("EncodeAttachementToSink/256MiB", BM_EncodeAttachementToSink)
      ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
  benchmark::RegisterBenchmark("DecodeAttachementFromStream/256MiB", BM_DecodeAttachementFromStream)
      ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
  benchmark::RegisterBenchmark("DeflateCiphertext", BM_DeflateCiphertext)
      ->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)->Iterations(2);
  benchmark::RunSpecifiedBenchmarks();
  // Printed after the runs, so the reference figure stays visible under the report.
  std::printf("raw DES-ECB encrypt measured before the runs: %.1f MB/s\n", rawDesBytesPerSecond / 1e6);
  benchmark::Shutdown();
}

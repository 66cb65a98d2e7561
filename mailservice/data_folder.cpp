/*
 * Decides whether the folder given as --data may be used, and leaves the marker in it. A missing
 * folder is created, made private and marked. An existing folder is accepted as it is when it
 * already carries the marker, and is marked when it is empty or when its database file begins with
 * the SQLite header. Anything else throws before a file in it is touched.
 */
#include "mailservice/data_folder.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace kestro::mailservice {

namespace {

bool holdsSqliteDatabase(const std::filesystem::path& file) {
  static constexpr char SQLITE_HEADER[] = "SQLite format 3";  // with its NUL: the first 16 bytes
  std::ifstream in(file, std::ios::binary);
  char head[sizeof SQLITE_HEADER] = {};
  // read() fails on a missing or unreadable file and on one shorter than the 16 header bytes, so
  // those count as no database.
  return in.read(head, sizeof head) && std::memcmp(head, SQLITE_HEADER, sizeof head) == 0;
}

void writeMarker(const std::filesystem::path& dir) {
  std::ofstream out(dir / DATA_FOLDER_MARKER, std::ios::binary | std::ios::trunc);
  out << "This folder holds the data of kestro-mailservice: its mailbox, attachments and TLS material.\n";
  if (!out.flush()) throw std::runtime_error("cannot write " + (dir / DATA_FOLDER_MARKER).string());
}

}  // namespace

void prepareDataFolder(const std::filesystem::path& dir) {
  std::error_code error;
  // The error_code overload keeps a missing path from throwing here; exists() is then false and
  // the folder gets created.
  auto status = std::filesystem::status(dir, error);
  if (!std::filesystem::exists(status)) {
    std::filesystem::create_directories(dir);
    // Made here, so it is ours to keep private; parents made on the way keep the umask's mode.
    if (::chmod(dir.c_str(), 0700) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot make " + dir.string() + " private");
    writeMarker(dir);
    return;
  }
  if (!std::filesystem::is_directory(status)) throw std::runtime_error("data folder " + dir.string() + " is not a folder");
  // A marked folder is taken without looking at its other files.
  if (std::filesystem::exists(dir / DATA_FOLDER_MARKER)) return;
  if (std::filesystem::is_empty(dir)) {
    writeMarker(dir);
    return;
  }
  // The file's content, not just its name, must match, so a stray file of that name does not get a
  // foreign folder adopted.
  if (holdsSqliteDatabase(dir / DATABASE_FILE_NAME)) {
    spdlog::info("{} holds a mailbox of an earlier version: marked as the service's data folder", dir.string());
    writeMarker(dir);
    return;
  }
  throw std::runtime_error("refusing to use " + dir.string() +
                           " as data folder: it holds other files and no kestro-mailservice data "
                           "(give a new or empty folder, or the service's own)");
}

}  // namespace kestro::mailservice

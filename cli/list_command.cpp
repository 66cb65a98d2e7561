/*
 * Prints one remote path as a listing: a file gives a single row, while a folder is listed first
 * and then gives one row per subfolder followed by one per file. Every outcome returns
 * session.finish().
 */
#include <iomanip>

#include "cli/size_text.h"
#include "cli/store_commands.h"
#include "storage/dir_node.h"
#include "storage/file_node.h"

namespace kestro {

namespace {

void writeRow(std::ostream& out, const Node& node) {
  // Folders show "<DIR>" instead of a size; files show the size text with "B" appended, for
  // example "2.0 KB".
  const std::string size = node.IsDir() ? "<DIR>" : FormatSize2Text(node.getSize()) + "B";
  // std::right is restored after the date so the next row's size field is right-aligned again in
  // its ten columns.
  out << std::setw(10) << size << "  " << std::left << std::setw(20) << node.getDate() << std::right << "  "
      << node.getName() << (node.IsDir() ? "/" : "") << '\n';
}

}  // namespace

int runList(CliSession& session, const std::string& remotePath, std::ostream& out) {
  NodePtr node = session.resolve(remotePath);
  if (!node) {
    session.itemFailed(remotePath, "no such remote file or folder");
    return session.finish();
  }
  auto folder = std::dynamic_pointer_cast<DirNode>(node);
  if (!folder) {
    writeRow(out, *node);
    return session.finish();
  }
  if (!session.ensureLoaded(folder)) {
    // The root is reached by an empty path, so it is reported as "/".
    session.itemFailed(remotePath.empty() ? "/" : remotePath, "the folder could not be listed");
    return session.finish();
  }
  for (const auto& sub : folder->getSubDirs()) writeRow(out, *sub);
  for (const auto& file : folder->getSubFiles()) writeRow(out, *file);
  out.flush();
  return session.finish();
}

}  // namespace kestro

#pragma once
// Why a move or rename did not complete. A move is "trash the old entry, send the new
// one"; it cannot be atomic, so each half that fails is told apart for the user.

#include <stdexcept>
#include <string>

#include "storage/gmail_exception.h"

namespace kestro {

// The node's entry was no longer in the mailbox when the move began (another run moved
// or deleted it). Nothing was trashed and nothing was sent.
class NodeGoneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The old entry was trashed but the new one could not be sent: the node is "moved out
// but not in". It keeps its id; a file's data parts and a folder's children stay in the
// mailbox under that id, so the file system doctor can give it its entry back.
class MoveBrokenOffError : public GmailException {
 public:
  using GmailException::GmailException;
};

}  // namespace kestro

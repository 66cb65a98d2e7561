#pragma once
// GmailException: a mailbox operation failed every attempt in a row (mailbox_operations.h).
// It carries one text; its printed form (what()) is that text in single quotes.

#include <stdexcept>
#include <string>

namespace kestro {

class GmailException : public std::runtime_error {
 public:
  explicit GmailException(std::string value) : std::runtime_error("'" + value + "'"), value_(std::move(value)) {}
  const std::string& value() const { return value_; }

 private:
  std::string value_;
};

}  // namespace kestro

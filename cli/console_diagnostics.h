#pragma once
// While an object of this class lives, what the libraries write to std::cerr for
// developers (retry attempts, part file names, unparsable subjects) goes to the
// diagnostic log "KS" (kestro.log) line by line instead of the terminal, where it would
// break into kestro-cli's status lines and its live progress line. kestro-cli's own
// output writes to the C stream stderr and is not affected.
//
// Create it on the main thread before the command worker starts; it puts the old
// buffer back when destroyed, after the worker has stopped. Writes may come from any
// thread.

#include <memory>
#include <streambuf>

namespace kestro {

class ConsoleDiagnosticsToLog {
 public:
  ConsoleDiagnosticsToLog();
  ~ConsoleDiagnosticsToLog();
  ConsoleDiagnosticsToLog(const ConsoleDiagnosticsToLog&) = delete;
  ConsoleDiagnosticsToLog& operator=(const ConsoleDiagnosticsToLog&) = delete;

 private:
  class LineBuffer;
  std::unique_ptr<LineBuffer> buffer_;
  std::streambuf* previous_;
};

}  // namespace kestro

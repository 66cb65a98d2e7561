#pragma once
// Files to remove when the program is interrupted (Ctrl-C, SIGTERM): half-written
// downloads and other temporary files hold decrypted content and must not outlive an
// interrupted run.
//
// A file is registered while it exists and unregistered once it is renamed into place
// or removed (PendingFile does both). installInterruptCleanup() makes SIGINT and SIGTERM
// remove every registered file and then end the process as the signal would have. The
// handler uses only async-signal-safe calls; registering is lock-free and thread-safe.
// At most MAX_INTERRUPT_CLEANUP_FILES files are registered at once (more are not
// registered, and then only their owners remove them).

#include <cstddef>
#include <filesystem>

namespace kestro {

inline constexpr std::size_t MAX_INTERRUPT_CLEANUP_FILES = 32;

// Registers `path`; gives the slot to unregister with, or -1 when none is free or the
// path is too long to keep.
int registerInterruptCleanup(const std::filesystem::path& path);
// Forgets the slot (nothing for -1).
void unregisterInterruptCleanup(int slot);

// The paths registered now (for tests and diagnostics).
std::size_t registeredInterruptCleanupCount();

// Installs the SIGINT and SIGTERM handlers. Call once, early, from the main thread.
void installInterruptCleanup();

}  // namespace kestro

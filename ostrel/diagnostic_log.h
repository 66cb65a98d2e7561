#pragma once
// Writing to the diagnostic logger "KS" (created by foundation's getLogger) from any
// library, with the calling unit and line in the record. When "KS" does not exist yet
// (a library used on its own, a unit test) the record is dropped.
//
//   KS_LOG_WARN("split size {} is out of range", value);
//
// Thread-safe: spdlog loggers may be called from every thread.

#include <spdlog/spdlog.h>

namespace kestro {
inline constexpr const char* DIAGNOSTIC_LOGGER_NAME = "KS";
}

#define KS_LOG_AT(level, ...)                                                                   \
  do {                                                                                          \
    if (auto ks_logger_ = spdlog::get(::kestro::DIAGNOSTIC_LOGGER_NAME)) {                      \
      ks_logger_->log(spdlog::source_loc{__FILE__, __LINE__, static_cast<const char*>(__func__)}, \
                      level, __VA_ARGS__);                                                      \
    }                                                                                           \
  } while (false)

#define KS_LOG_DEBUG(...) KS_LOG_AT(spdlog::level::debug, __VA_ARGS__)
#define KS_LOG_INFO(...) KS_LOG_AT(spdlog::level::info, __VA_ARGS__)
#define KS_LOG_WARN(...) KS_LOG_AT(spdlog::level::warn, __VA_ARGS__)
#define KS_LOG_ERROR(...) KS_LOG_AT(spdlog::level::err, __VA_ARGS__)

// Any page either parses or raises GmailError; nothing else may happen.
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "webmail/mailbox.h"
#include "webmail/page_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    spdlog::set_level(spdlog::level::off);
    return true;
  }();
  (void)quiet;
  try {
    kestro::DataPackItems items = kestro::_parsePage(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)items;
  } catch (const kestro::GmailError&) {
  }
  return 0;
}

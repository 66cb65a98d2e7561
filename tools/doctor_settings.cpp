#include "tools/doctor_settings.h"

#include <charconv>
#include <string>

#include "tools/fs_doctor.h"

namespace kestro {

std::chrono::seconds doctorSettleTime(const Configger& store) {
  const std::optional<std::string> text = store.getValue("doctor", "settleminutes");
  if (!text) return DEFAULT_SETTLE_TIME;
  int minutes = -1;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), minutes);
  if (error != std::errc() || end != text->data() + text->size() || minutes < 0 || minutes > 7 * 24 * 60) {
    return DEFAULT_SETTLE_TIME;
  }
  return std::chrono::minutes(minutes);
}

}  // namespace kestro

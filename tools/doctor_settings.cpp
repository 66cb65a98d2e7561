/*
 * Reads the doctor's two timing settings from the configuration store and bundles them into doctor
 * options. A value that is absent, is not a plain whole number or lies out of range falls back to
 * the default for that setting.
 */
#include "tools/doctor_settings.h"

#include <charconv>
#include <string>

#include "tools/fs_doctor.h"

namespace kestro {

namespace {

// The whole number stored under doctor/`key` when it lies in 0..`highest`.
std::optional<int> wholeNumber(const Configger& store, const char* key, int highest) {
  const std::optional<std::string> text = store.getValue("doctor", key);
  if (!text) return std::nullopt;
  int value = -1;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // Rejects a parse failure, trailing text such as "15m" and any value outside 0..highest,
  // negatives included. For example, "20000" for settleminutes is above 10080 and gives nullopt.
  if (error != std::errc() || end != text->data() + text->size() || value < 0 || value > highest) return std::nullopt;
  return value;
}

}  // namespace

std::chrono::seconds doctorSettleTime(const Configger& store) {
  // 7 * 24 * 60 = 10080 minutes, one week, is the highest settle time accepted.
  const std::optional<int> minutes = wholeNumber(store, "settleminutes", 7 * 24 * 60);
  return minutes ? std::chrono::minutes(*minutes) : DEFAULT_SETTLE_TIME;
}

std::chrono::seconds doctorConfirmDelay(const Configger& store) {
  const std::optional<int> seconds = wholeNumber(store, "confirmseconds", 600);
  return seconds ? std::chrono::seconds(*seconds) : DEFAULT_CONFIRM_DELAY;
}

FsDoctorOptions doctorOptionsFrom(const Configger& store) {
  FsDoctorOptions options;
  options.settleTime = doctorSettleTime(store);
  options.confirmDelay = doctorConfirmDelay(store);
  return options;
}

}  // namespace kestro

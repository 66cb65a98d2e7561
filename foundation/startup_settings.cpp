/*
 * Reads the start-up settings of kestro.ini. Each reader that takes a path loads a new Configger
 * on the file and uses its default for an absent key. getRememberedLogin and getProxySetting read
 * a store the caller already opened, such as the one openProgramConfig returns. Numbers pass
 * through wholeNumber, and an unusable number becomes a default instead of an error. Only the
 * envelope pass phrase reports an undecodable value as an error.
 */
#include "foundation/startup_settings.h"

#include <charconv>

#include "foundation/app_folders.h"
#include "ostrel/diagnostic_log.h"
#include "ostrel/envelope.h"

namespace kestro {
namespace {

std::string readSetting(const std::filesystem::path& configPath, const char* section, const char* key,
                        const std::string& defaultValue) {
  Configger store(true, true);
  store.load(configPath);
  // getValue returns an optional, and an empty one also yields the default.
  return store.getValue(section, key, defaultValue).value_or(defaultValue);
}

std::optional<long> wholeNumber(const std::string& text) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // This rejects a failed parse, trailing characters and empty text: "5" gives 5, while "5 MiB", "
  // 5" and "" give nothing. A value too large for long also gives nothing.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

Configger openProgramConfig(const std::filesystem::path& configPath) {
  // The password pass phrase is read first, through its own short-lived store on the same file,
  // and the program's store is then opened with it.
  Configger store(true, true, configPath, getPasswordPassPhrase(configPath));
  store.load(configPath);
  return store;
}

bool isLanguageAutoDetect(const std::filesystem::path& configPath) {
  // Only the exact text "True" turns detection on; "true" or "1" read as off.
  return readSetting(configPath, "language", "autodetect", "True") == "True";
}

std::string getSelectLanguage(const std::filesystem::path& configPath) {
  return readSetting(configPath, "language", "language", "English");
}

int getSplitSize(const std::filesystem::path& configPath) {
  // The default goes in as text, so a missing key passes through the same parse: absent gives "5"
  // and then 5.
  const std::string stored = readSetting(configPath, "advance", "splitsize", std::to_string(SPLITSIZE_DEFAULT));
  const auto value = wholeNumber(stored);
  // "8" parses but is above 7, "0" is below 1 and "abc" does not parse. Each of these logs a
  // warning and gives 5.
  if (!value || *value < MIN_SPLIT_SIZE || *value > MAX_SPLIT_SIZE) {
    KS_LOG_WARN("split size \"{}\" in {} is not a whole number from {} to {}; using {}", stored, configPath.string(),
                MIN_SPLIT_SIZE, MAX_SPLIT_SIZE, SPLITSIZE_DEFAULT);
    return SPLITSIZE_DEFAULT;
  }
  return static_cast<int>(*value);
}

bool getResumeUploads(const std::filesystem::path& configPath) {
  // Unlike autodetect, only the exact "False" turns this off, so "false" leaves resuming on.
  return readSetting(configPath, "advance", "resume_uploads", "True") != "False";
}

std::filesystem::path resumeJournalFor(const std::filesystem::path& configPath) {
  if (!getResumeUploads(configPath)) return {};
  return configPath.parent_path() / RESUME_JOURNAL_FILE_NAME;
}

RequiredSetting readCryptFilePassword(const std::filesystem::path& configPath) {
  Configger store(true, true);
  store.load(configPath);
  // This check runs first, so only a value that decodes, or an absent one, reaches the read with
  // the built-in default.
  if (store.hasUndecodableValue("security", "cryptfile_password")) {
    return {{},
            "the setting cryptfile_password in section [security] of " + configPath.string() +
                " does not decode (it is not valid Base64); correct or remove it: files are not stored under the "
                "built-in pass phrase in its place"};
  }
  const std::string fallback(CRYPTFILE_PASSWORD_DEFAULT);
  return {store.getValue("security", "cryptfile_password", fallback).value_or(fallback), std::nullopt};
}

std::string getCryptFilePassword(const std::filesystem::path& configPath) {
  RequiredSetting setting = readCryptFilePassword(configPath);
  if (setting.error) throw SettingError(*setting.error);
  return std::move(setting.value);
}

std::string getPasswordPassPhrase(const std::filesystem::path& configPath) {
  return readSetting(configPath, "security", "password_passphrase", std::string(PASSWORD_PASSPHRASE_DEFAULT));
}

ServiceEndpoints getServiceEndpoints(const std::filesystem::path& configPath) {
  ServiceEndpoints endpoints;
  Configger store(true, true);
  store.load(configPath);
  // Each field's own default is passed as the fallback, so absent keys keep the ServiceEndpoints
  // defaults. An absent imap_url stays empty and keeps the web back end.
  endpoints.loginUrl = store.getValue("service", "login_url", endpoints.loginUrl).value_or(endpoints.loginUrl);
  endpoints.mailUrl = store.getValue("service", "mail_url", endpoints.mailUrl).value_or(endpoints.mailUrl);
  endpoints.mailDomain = store.getValue("service", "mail_domain", endpoints.mailDomain).value_or(endpoints.mailDomain);
  endpoints.caFile = store.getValue("service", "ca_file", endpoints.caFile).value_or(endpoints.caFile);
  endpoints.imapUrl = store.getValue("service", "imap_url", endpoints.imapUrl).value_or(endpoints.imapUrl);
  return endpoints;
}

std::optional<RememberedLogin> getRememberedLogin(const Configger& store) {
  // Without a default, an absent key gives an empty optional, which is unequal to "True", so
  // nothing is remembered.
  if (store.getValue("login", "remember") != "True") return std::nullopt;
  return RememberedLogin{store.getValue("login", "username", "").value_or(""),
                         store.getPassword("login", "password").value_or("")};
}

ProxySetting getProxySetting(const Configger& store) {
  ProxySetting proxy;
  proxy.enabled = store.getValue("proxy", "enable") == "True";
  proxy.ipaddr = store.getValue("proxy", "ipaddr", "").value_or("");
  const auto port = wholeNumber(store.getValue("proxy", "port", "0").value_or("0"));
  // "8080" gives 8080, while "70000", "-1", "80x" and a missing key all give 0.
  proxy.port = port && *port >= 0 && *port <= 65535 ? static_cast<int>(*port) : 0;
  return proxy;
}

}  // namespace kestro

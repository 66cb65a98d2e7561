/*
 * Exercises the startup settings read from an INI file whose values are stored Base64-encoded with
 * the alternative alphabet. It covers the defaults when the file is missing, reading stored
 * values, rejecting an envelope pass phrase that does not decode, range-checking the split size,
 * and remembered login and proxy entries read through openProgramConfig. Each test works in its
 * own temporary folder, made in SetUp and removed in TearDown. writeIni appends encoded entries,
 * and CapturedDiagnostics swaps in a "KS" logger so warnings can be inspected.
 */
#include "foundation/startup_settings.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <fstream>
#include <random>
#include <sstream>

#include "ostrel/base64_alt.h"
#include "ostrel/diagnostic_log.h"

namespace kestro {
namespace {

class StartupSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps separate runs from sharing a folder; a collision is not checked for.
    folder_ = std::filesystem::temp_directory_path() / ("kestro-settings-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder_);
    ini = folder_ / "kestro.ini";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  void writeIni(const std::string& section, const std::string& key, const std::string& decoded) {
    // Opening in append mode means each call adds a new section header, so one section can appear
    // several times, as "[language]" does in ReadsStoredValues. The value is encoded first because
    // the readers expect encoded text.
    std::ofstream(ini, std::ios::app) << "[" << section << "]\n" << key << " = " << encodeB64AltChar(decoded) << "\n";
  }

  std::filesystem::path folder_;
  std::filesystem::path ini;
};

// Collects the records written to "KS" during its lifetime.
class CapturedDiagnostics {
 public:
  CapturedDiagnostics() {
    // register_logger throws if the name is already taken, so any existing "KS" logger is dropped
    // first. The destructor drops this one again so the next instance can register.
    spdlog::drop(DIAGNOSTIC_LOGGER_NAME);
    spdlog::register_logger(std::make_shared<spdlog::logger>(
        DIAGNOSTIC_LOGGER_NAME, std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)));
  }
  ~CapturedDiagnostics() { spdlog::drop(DIAGNOSTIC_LOGGER_NAME); }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

TEST_F(StartupSettingsTest, MissingFileGivesTheDefaults) {
  EXPECT_TRUE(isLanguageAutoDetect(ini));
  EXPECT_EQ(getSelectLanguage(ini), "English");
  EXPECT_EQ(getSplitSize(ini), 5);
  EXPECT_EQ(getCryptFilePassword(ini), "quartzfable");
  EXPECT_EQ(getPasswordPassPhrase(ini), "marigold");
  const ServiceEndpoints endpoints = getServiceEndpoints(ini);
  EXPECT_EQ(endpoints.loginUrl, ServiceEndpoints{}.loginUrl);
  EXPECT_EQ(endpoints.mailDomain, "localhost");
  // Reading the defaults never creates the file.
  EXPECT_FALSE(std::filesystem::exists(ini));
}

TEST_F(StartupSettingsTest, ReadsStoredValues) {
  writeIni("language", "autodetect", "False");
  writeIni("language", "language", "Deutsch");
  writeIni("security", "cryptfile_password", "own phrase");
  writeIni("service", "mail_url", "https://127.0.0.1:9443/mail/");
  EXPECT_FALSE(isLanguageAutoDetect(ini));
  EXPECT_EQ(getSelectLanguage(ini), "Deutsch");
  EXPECT_EQ(getCryptFilePassword(ini), "own phrase");
  EXPECT_EQ(getServiceEndpoints(ini).mailUrl, "https://127.0.0.1:9443/mail/");
}

// An envelope pass phrase that does not decode must stop the program, never be
// replaced by the built-in one: files would be stored under a phrase nobody chose.
TEST_F(StartupSettingsTest, AnEnvelopePassPhraseThatDoesNotDecodeIsAnError) {
  // These values are written raw, bypassing writeIni's encoding, so the reader receives text it
  // cannot decode.
  for (const std::string stored : {"not*base64", "QUJD=", "%%%"}) {
    std::filesystem::remove(ini);
    std::ofstream(ini) << "[security]\ncryptfile_password = " << stored << "\n";
    // The read form reports the failure as an error message naming the key and leaves the value
    // empty, while getCryptFilePassword throws SettingError for the same file.
    const RequiredSetting setting = readCryptFilePassword(ini);
    ASSERT_TRUE(setting.error) << stored;
    EXPECT_NE(setting.error->find("cryptfile_password"), std::string::npos) << *setting.error;
    EXPECT_TRUE(setting.value.empty()) << stored;
    EXPECT_THROW(getCryptFilePassword(ini), SettingError) << stored;
  }
  std::filesystem::remove(ini);
  // An encoded empty string does decode, so it is accepted rather than reported as an error.
  writeIni("security", "cryptfile_password", "");
  EXPECT_EQ(readCryptFilePassword(ini).error, std::nullopt) << "an empty value decodes: it is the user's choice";
}

TEST_F(StartupSettingsTest, SplitSizeOutsideOneToSevenFallsBackToFiveWithAWarning) {
  struct Case {
    std::string stored;
    int expected;
    bool warned;
  };
  // Only the whole numbers 1 to 7, written with nothing around them, are kept. Anything else falls
  // back to 5 and logs a warning mentioning "split size", including "2.5", an empty value and " 6"
  // with its leading space.
  const Case cases[] = {{"1", 1, false}, {"7", 7, false}, {"6", 6, false}, {"0", 5, true},   {"8", 5, true},
                        {"-3", 5, true}, {"2.5", 5, true}, {"six", 5, true}, {"", 5, true}, {" 6", 5, true}};
  for (const auto& c : cases) {
    std::filesystem::remove(ini);
    writeIni("advance", "splitsize", c.stored);
    // A fresh capture is made after writing and for each case, so only the records from this one
    // read are inspected.
    CapturedDiagnostics diagnostics;
    EXPECT_EQ(getSplitSize(ini), c.expected) << c.stored;
    EXPECT_EQ(diagnostics.text().find("split size") != std::string::npos, c.warned) << c.stored;
  }
}

TEST_F(StartupSettingsTest, RememberedLoginAndProxy) {
  {
    Configger store = openProgramConfig(ini);
    EXPECT_EQ(getRememberedLogin(store), std::nullopt);
    store.setValue("login", "username", "alice");
    store.setPassword("login", "password", "s3cret");
    EXPECT_EQ(getRememberedLogin(store), std::nullopt);  // not remembered without the flag
    store.setValue("login", "remember", "True");
    store.setValue("proxy", "enable", "True");
    store.setValue("proxy", "ipaddr", "10.1.2.3");
    store.setValue("proxy", "port", "3128");
  }
  Configger store = openProgramConfig(ini);
  const auto login = getRememberedLogin(store);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->username, "alice");
  EXPECT_EQ(login->password, "s3cret");
  const ProxySetting proxy = getProxySetting(store);
  EXPECT_TRUE(proxy.enabled);
  EXPECT_EQ(proxy.ipaddr, "10.1.2.3");
  EXPECT_EQ(proxy.port, 3128);

  // A port outside the valid range reads back as 0, and only "True" enables the proxy: lower-case
  // "true" does not.
  store.setValue("proxy", "port", "99999");
  store.setValue("proxy", "enable", "true");
  EXPECT_EQ(getProxySetting(store).port, 0);
  EXPECT_FALSE(getProxySetting(store).enabled);
}

TEST_F(StartupSettingsTest, PasswordEntriesUseTheConfiguredPassPhrase) {
  writeIni("security", "password_passphrase", "own key!");
  openProgramConfig(ini).setPassword("login", "password", "pw");
  EXPECT_EQ(openProgramConfig(ini).getPassword("login", "password"), "pw");
  // A Configger built directly and loaded from the same file does not pick up the configured pass
  // phrase, so the entry written under it does not read back.
  Configger defaultPhrase(true, false);
  defaultPhrase.load(ini);
  EXPECT_EQ(defaultPhrase.getPassword("login", "password"), std::nullopt);
}

}  // namespace
}  // namespace kestro

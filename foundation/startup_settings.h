#pragma once
// The settings of kestro.ini read at start (changes act after a restart), and the
// program's own store. Every value in the file is Base64-encoded (Configger with
// automatic Base64). Sections and keys:
//   [language] autodetect ("True"), language ("English")
//   [advance]  splitsize (whole MiB per attachment part, 1..7; "5"),
//              resume_uploads ("True"; "False": a broken-off upload starts afresh)
//   [login]    remember ("True" while remembered), username, password (password entry)
//   [proxy]    enable ("True" means on), ipaddr, port ("0")
//   [security] cryptfile_password (envelope pass phrase; "quartzfable"),
//              password_passphrase (pass phrase of password entries; "marigold")
//   [service]  login_url, mail_url, mail_domain, ca_file, imap_url (see service_endpoints.h;
//              a non-empty imap_url chooses the IMAP back end)
//
// The read functions taking a path open a fresh store on that file for every call
// (a missing file gives the defaults) and never throw, except getCryptFilePassword:
// a stored envelope pass phrase that does not decode is an error, never replaced by the
// built-in one (files would be stored under a pass phrase nobody chose). Call them from
// one thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "foundation/service_endpoints.h"
#include "ostrel/configger.h"

namespace kestro {

inline constexpr int SPLITSIZE_DEFAULT = 5;
inline constexpr int MIN_SPLIT_SIZE = 1;
inline constexpr int MAX_SPLIT_SIZE = 7;

// The program's store on `configPath`: automatic Base64 and automatic save on,
// password entries under the file's own [security] password_passphrase.
Configger openProgramConfig(const std::filesystem::path& configPath);

bool isLanguageAutoDetect(const std::filesystem::path& configPath);
std::string getSelectLanguage(const std::filesystem::path& configPath);
// A stored value that is not a whole number from 1 to 7 gives 5 and a warning in the
// diagnostic log.
int getSplitSize(const std::filesystem::path& configPath);
// [advance] resume_uploads: anything but "False" is on.
bool getResumeUploads(const std::filesystem::path& configPath);
// The upload resume journal of the program whose kestro.ini is `configPath`: the file
// RESUME_JOURNAL_FILE_NAME beside it, or an empty path when resume_uploads is off.
std::filesystem::path resumeJournalFor(const std::filesystem::path& configPath);
// A setting that the program must not replace by its default: its value, or why the
// stored text cannot be used (then `value` is empty).
struct RequiredSetting {
  std::string value;
  std::optional<std::string> error;
};

// A setting of kestro.ini that is present but unusable.
class SettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// [security] cryptfile_password, or the error text when the stored text does not decode.
RequiredSetting readCryptFilePassword(const std::filesystem::path& configPath);
// The same; throws SettingError with the error text.
std::string getCryptFilePassword(const std::filesystem::path& configPath);
std::string getPasswordPassPhrase(const std::filesystem::path& configPath);
ServiceEndpoints getServiceEndpoints(const std::filesystem::path& configPath);

// The login remembered by the login dialog: present only while [login] remember is "True".
struct RememberedLogin {
  std::string username;
  std::string password;
};
std::optional<RememberedLogin> getRememberedLogin(const Configger& store);

struct ProxySetting {
  bool enabled = false;
  std::string ipaddr;
  int port = 0;
};
// A port that is not a whole number from 0 to 65535 reads as 0.
ProxySetting getProxySetting(const Configger& store);

}  // namespace kestro

#pragma once
// Where kestro-cli takes the account's password from, in this order: the environment
// variable KESTRO_PASSWORD; the login remembered in kestro.ini (only when it is the
// login of the same user); a prompt without echo when standard input is a terminal.
// Never from a command-line argument, where other users could read it.

#include <functional>
#include <optional>
#include <string>

#include "foundation/startup_settings.h"

namespace kestro {

inline constexpr const char* PASSWORD_ENVIRONMENT_VARIABLE = "KESTRO_PASSWORD";

// Asks for a secret; nothing when there is nobody to ask.
using SecretPrompt = std::function<std::optional<std::string>(const std::string& question)>;

// The user name: `given` (from --user), else the remembered one; nothing when neither.
std::optional<std::string> chooseUser(const std::optional<std::string>& given,
                                      const std::optional<RememberedLogin>& remembered);

// The password for `user` from the sources above. `environmentValue` is the variable's
// value (nothing when unset; an empty value counts as set). Nothing when no source has one.
std::optional<std::string> choosePassword(const std::string& user, const std::optional<std::string>& environmentValue,
                                          const std::optional<RememberedLogin>& remembered,
                                          const SecretPrompt& prompt);

// Reads KESTRO_PASSWORD.
std::optional<std::string> passwordFromEnvironment();

// Asks on the controlling terminal with echo switched off (restored afterwards, also
// on an interrupt); nothing when standard input is not a terminal or the read fails.
std::optional<std::string> promptWithoutEcho(const std::string& question);

// Asks a yes/no question on the terminal; false when standard input is not a terminal.
bool confirmOnTerminal(const std::string& question);

// Whether standard input is a terminal (someone can be asked).
bool canAskUser();

}  // namespace kestro

/*
 * Picks the user name and password for kestro-cli and asks questions on the terminal. chooseUser
 * and choosePassword take their sources as arguments, so the order of precedence lives in one
 * place. promptWithoutEcho turns off echo while reading and installs SIGINT and SIGTERM handlers
 * that restore the terminal. It shares savedTerminal and echoIsOff with those handlers and puts
 * the old handlers back afterwards.
 */
#include "cli/password_source.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace kestro {

std::optional<std::string> chooseUser(const std::optional<std::string>& given,
                                      const std::optional<RememberedLogin>& remembered) {
  // A given user name wins even when it is empty; a remembered name is used only when it is not
  // empty.
  if (given) return given;
  if (remembered && !remembered->username.empty()) return remembered->username;
  return std::nullopt;
}

std::optional<std::string> choosePassword(const std::string& user, const std::optional<std::string>& environmentValue,
                                          const std::optional<RememberedLogin>& remembered,
                                          const SecretPrompt& prompt) {
  if (environmentValue) return environmentValue;
  // The remembered password is used only for the same user it was saved with.
  if (remembered && remembered->username == user) return remembered->password;
  if (prompt) return prompt("Password for " + user + ": ");
  return std::nullopt;
}

std::optional<std::string> passwordFromEnvironment() {
  if (const char* value = std::getenv(PASSWORD_ENVIRONMENT_VARIABLE)) return std::string(value);
  return std::nullopt;
}

bool canAskUser() { return ::isatty(STDIN_FILENO) == 1; }

namespace {

// The terminal state to put back when an interrupt ends the prompt.
termios savedTerminal;
volatile std::sig_atomic_t echoIsOff = 0;

// Puts the terminal back if echo is off, then re-raises the signal with its default action, so the
// process still ends the way that signal normally ends it.
extern "C" void restoreEchoAndExit(int signalNumber) {
  if (echoIsOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

}  // namespace

std::optional<std::string> promptWithoutEcho(const std::string& question) {
  if (!canAskUser()) return std::nullopt;
  if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return std::nullopt;
  termios quiet = savedTerminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ECHONL still echoes the newline of Enter, so output after the prompt starts on a new line.
  quiet.c_lflag |= ECHONL;
  // The handlers are installed before echo is switched off, so an interrupt at any point after
  // that restores the terminal.
  auto oldInt = ::signal(SIGINT, restoreEchoAndExit);
  auto oldTerm = ::signal(SIGTERM, restoreEchoAndExit);
  std::fputs(question.c_str(), stderr);
  std::fflush(stderr);
  // TCSAFLUSH also discards input typed before the prompt appeared. If switching echo off fails,
  // the answer is still read, and echoIsOff stays 0 so the terminal is left alone.
  echoIsOff = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  std::string answer;
  const bool read = static_cast<bool>(std::getline(std::cin, answer));
  if (echoIsOff) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  echoIsOff = 0;
  ::signal(SIGINT, oldInt);
  ::signal(SIGTERM, oldTerm);
  if (!read) return std::nullopt;
  return answer;
}

bool confirmOnTerminal(const std::string& question) {
  if (!canAskUser()) return false;
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  // Only these four spellings count as yes; anything else, including "YES" or an empty line, is
  // no.
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

}  // namespace kestro

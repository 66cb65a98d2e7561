/*
 * Tests the rules for choosing the user and password, checking proxy addresses and splitting
 * remote paths. Each rule is checked as a table of cases run through one loop.
 */
#include <gtest/gtest.h>

#include "cli/cli_session.h"
#include "cli/password_source.h"

namespace kestro {
namespace {

TEST(PasswordSources, EnvironmentThenRememberedLoginOfTheSameUserThenPrompt) {
  const RememberedLogin remembered{"alice", "from-ini"};
  int prompts = 0;
  // Counts its calls, so the test can check the prompt is used only when nothing else supplies a
  // password.
  const SecretPrompt prompt = [&prompts](const std::string&) {
    ++prompts;
    return std::optional<std::string>("typed");
  };
  struct Case {
    const char* what;
    std::string user;
    std::optional<std::string> environment;
    std::optional<RememberedLogin> remembered;
    bool canPrompt;
    std::optional<std::string> expected;
  };
  // Order tried: the environment, even when empty; then a remembered login, but only for the same
  // user; then the prompt; otherwise nothing.
  for (const Case& c : std::vector<Case>{
           {"environment wins", "alice", "from-env", remembered, true, "from-env"},
           {"an empty variable counts as set", "alice", "", remembered, true, ""},
           {"remembered login of the user", "alice", std::nullopt, remembered, true, "from-ini"},
           {"another user's login is not used", "bob", std::nullopt, remembered, true, "typed"},
           {"nothing remembered", "alice", std::nullopt, std::nullopt, true, "typed"},
           {"nobody to ask", "bob", std::nullopt, remembered, false, std::nullopt},
       }) {
    EXPECT_EQ(choosePassword(c.user, c.environment, c.remembered, c.canPrompt ? prompt : SecretPrompt{}), c.expected)
        << c.what;
  }
  // Only the two cases that reach the prompt call it.
  EXPECT_EQ(prompts, 2);
}

TEST(PasswordSources, TheUserComesFromTheOptionElseFromTheRememberedLogin) {
  const RememberedLogin remembered{"alice", "pw"};
  EXPECT_EQ(chooseUser(std::string("bob"), remembered), "bob");
  EXPECT_EQ(chooseUser(std::nullopt, remembered), "alice");
  // A remembered login with an empty user name counts as no user.
  EXPECT_EQ(chooseUser(std::nullopt, RememberedLogin{"", "pw"}), std::nullopt);
  EXPECT_EQ(chooseUser(std::nullopt, std::nullopt), std::nullopt);
}

TEST(ProxyAddresses, NeedAHostAndAPortFromOneTo65535) {
  struct Case { std::string text; bool valid; };
  // Valid means a host without spaces, a colon, and a decimal port from 1 to 65535.
  for (const Case& c : std::vector<Case>{{"127.0.0.1:3128", true}, {"proxy.local:8080", true}, {"h:65535", true},
                                         {"h:0", false}, {"h:65536", false}, {"h:", false}, {":80", false},
                                         {"h", false}, {"h:8o", false}, {"a b:80", false}}) {
    EXPECT_EQ(isProxyAddress(c.text), c.valid) << c.text;
  }
}

TEST(RemotePaths, SplitIntoTheirNonEmptyComponents) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(remotePathComponents(""), Parts{});
  EXPECT_EQ(remotePathComponents("/"), Parts{});
  EXPECT_EQ(remotePathComponents("/Docs//a b.txt/"), (Parts{"Docs", "a b.txt"}));
  // Backslash splits as well as slash, and empty components from repeated or trailing separators
  // are dropped.
  EXPECT_EQ(remotePathComponents("Docs\\sub"), (Parts{"Docs", "sub"}));
}

}  // namespace
}  // namespace kestro

#pragma once
// Shared helpers of the wire tests: a service per test suite with the accounts alice and
// bob, signed-in clients, and the common requests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/mailservice/page_reader.h"
#include "tests/mailservice/wire_client.h"
#include "tests/support/local_service.h"

namespace kestro::testing {

inline LocalServiceOptions twoAccounts(int pageSize = 50) {
  LocalServiceOptions options;
  options.accounts = {{"alice", "alice-password"}, {"bob", "bob password, with = and %"}};
  options.pageSize = pageSize;
  return options;
}

inline WireClient signedIn(const LocalService& service, const std::string& user, const std::string& password) {
  WireClient client(service.endpoints());
  if (!client.login(user, password)) throw std::runtime_error("login failed for " + user);
  return client;
}

// A service for the whole suite, with alice signed in. `Suite` may give its own
// `static LocalServiceOptions serviceOptions()`; each suite gets statics of its own.
template <typename Suite>
class ServiceSuite : public ::testing::Test {
 public:
  static LocalServiceOptions serviceOptions() { return twoAccounts(); }

 protected:
  static void SetUpTestSuite() {
    service_ = std::make_unique<LocalService>(Suite::serviceOptions());
    alice_ = std::make_unique<WireClient>(signedIn(*service_, "alice", "alice-password"));
  }
  static void TearDownTestSuite() {
    alice_.reset();
    service_.reset();
  }
  static inline std::unique_ptr<LocalService> service_;
  static inline std::unique_ptr<WireClient> alice_;
};

inline DataPackItems readPage(const WireAnswer& answer) {
  EXPECT_EQ(answer.status, 200) << answer.body;
  return readDataPage(answer.body);
}

// One thread-list page of a query search.
inline DataPackItems queryPage(WireClient& client, const std::string& query, int start = 0) {
  return readPage(client.mail({{"q", query}, {"start", std::to_string(start)}, {"search", "query"}, {"view", "tl"}}));
}

// Subjects of all threads a query finds, walking the pages as the client does.
inline std::vector<std::string> allSubjects(WireClient& client, const std::string& query) {
  std::vector<std::string> subjects;
  int start = 0;
  while (true) {
    auto items = queryPage(client, query, start);
    if (!items.count("t")) return subjects;
    for (const auto& record : items["t"]) subjects.push_back(record.at(6).text());
    const auto& summary = items.at("ts").at(0);
    start += static_cast<int>(summary.at(1).integer());
    if (static_cast<std::int64_t>(subjects.size()) >= summary.at(2).integer()) return subjects;
  }
}

// Sends and returns the new thread id; fails the test when the service refuses.
inline std::string sendOk(WireClient& client, const std::string& to, const std::string& subject,
                          const std::string& body = "body",
                          const std::vector<std::pair<std::string, std::string>>& files = {}) {
  auto items = readPage(client.send(to, subject, body, files));
  const auto& result = items.at("sr").at(0);
  EXPECT_EQ(result.at(1).integer(), 1) << result.at(2).text();
  return result.at(3).text();
}

}  // namespace kestro::testing

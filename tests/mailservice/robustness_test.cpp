// What the service does with bad input, injected faults, a crash in the middle of sends,
// and its plain-HTTP maker pages.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "tests/mailservice/service_fixture.h"

namespace kestro::testing {
namespace {

class BadInput : public ServiceSuite<BadInput> {
 public:
  // The same 2 MiB body limit: the 2100 KiB field below is over it, and the 1536 KiB files are
  // under it.
  static LocalServiceOptions serviceOptions() {
    auto options = twoAccounts();
    options.extraArgs = {"--max-body-mib", "2"};
    return options;
  }

 protected:
  // Called after the bad requests, to show that none of them stopped the service from answering a
  // plain inbox listing.
  void expectStillServing() {
    EXPECT_EQ(alice_->mail({{"start", "0"}, {"search", "inbox"}, {"view", "tl"}}).status, 200);
  }
};

// Structural faults get 400, a well-formed thread id with nothing behind it gets 404, and a send
// by GET gets 405. The trash action with at=x gets 403, not 400: the wrong token is refused before
// the missing id matters.
TEST_F(BadInput, MalformedDataRequestsGetAClientError) {
  const struct {
    const char* what;
    std::string query;  // after "?"
    long status;
  } cases[] = {
      {"no view", "search=inbox", 400},
      {"unknown view", "view=zz", 400},
      {"send by GET", "view=sm", 405},
      {"list without search", "view=tl", 400},
      {"unknown search", "view=tl&search=bogus", 400},
      {"negative start", "view=tl&search=inbox&start=-1", 400},
      {"start not a number", "view=tl&search=inbox&start=1e3", 400},
      {"huge start", "view=tl&search=inbox&start=99999999999", 400},
      {"query without q", "view=tl&search=query", 400},
      {"view twice", "view=tl&view=cv&search=inbox", 400},
      {"conversation without th", "view=cv", 400},
      {"th not an id", "view=cv&th=zz", 400},
      {"th of nothing", "view=cv&th=fffff", 404},
      {"attachment without attid", "view=att&th=1", 400},
      {"attid not an id", "view=att&th=1&attid=..%2F..%2Fetc%2Fpasswd", 400},
      {"update without action", "view=up&t=1", 400},
      {"unknown action", "view=up&act=xx&t=1", 400},
      {"message trash without id", "act=dm&at=x", 403},
  };
  for (const auto& c : cases) {
    WireAnswer answer = alice_->get(service_->endpoints().mailUrl + "?" + c.query);
    EXPECT_EQ(answer.status, c.status) << c.what;
  }
  // Drops the last five characters of the mail address and asks for "/nowhere" there; an unknown
  // path gets 404.
  EXPECT_EQ(alice_->get(service_->endpoints().mailUrl.substr(0, service_->endpoints().mailUrl.size() - 5) + "/nowhere").status, 404);
  expectStillServing();
}

TEST_F(BadInput, MalformedSendsGetAClientErrorAndStoreNothing) {
  const std::string at = alice_->cookies["GMAIL_AT"];
  const std::string type = std::string("multipart/form-data; boundary=\"") + COMPOSE_BOUNDARY + "\"";
  // Builds a send form with the real token, or `token` when given, and one file f.ks. `extra`
  // fields go after the standard ones.
  auto form = [&](std::vector<std::pair<std::string, std::string>> extra = {}, std::string file = "data",
                  std::string token = "") {
    std::vector<std::pair<std::string, std::string>> fields{{"msgbody", "b"}, {"subject", "malformed"},
                                                            {"to", "alice@localhost"}, {"at", token.empty() ? at : token},
                                                            {"view", "sm"}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    return composeFormBody(fields, {{"f.ks", std::move(file)}});
  };
  std::string good = form();
  // Cut by four bytes, for the case without a closing delimiter.
  std::string unclosed = good.substr(0, good.size() - 4);
  // Large enough that the service stores the attachment while the body arrives.
  const std::string largeFile(1536 * 1024, 'L');
  std::string largeUnclosed = form({}, largeFile);
  largeUnclosed.resize(largeUnclosed.size() - 4);
  std::string noDisposition = good;
  // 46 is the length of Content-Disposition: form-data; name="msgbody", which is replaced whole so
  // that part has no disposition. Likewise, 12 below is the length of name="file0" and 15 the
  // length of filename="f.ks".
  noDisposition.replace(noDisposition.find("Content-Disposition: form-data; name=\"msgbody\""), 46, "X-Other: 1");
  std::string badFileName = good;
  badFileName.replace(badFileName.find("name=\"file0\""), 12, "name=\"../x\"");
  std::string unterminatedQuote = good;
  unterminatedQuote.replace(unterminatedQuote.find("filename=\"f.ks\""), 15, "filename=\"f.ks");
  // A type that is not multipart form data, or has no boundary, gets 415; a boundary that is not
  // the body's gets 400; a 2100 KiB field is over the limit and gets 413. The large cases reach
  // the point where the service writes the attachment while the body arrives.
  const struct {
    const char* what;
    std::string body;
    std::string contentType;
    long status;
  } cases[] = {
      {"form-urlencoded", "to=alice%40localhost&view=sm&at=" + at, "application/x-www-form-urlencoded", 415},
      {"multipart without boundary", good, "multipart/form-data", 415},
      {"other boundary", good, "multipart/form-data; boundary=elsewhere", 400},
      {"no closing delimiter", unclosed, type, 400},
      {"part without disposition", noDisposition, type, 400},
      {"field twice", form({{"to", "bob@localhost"}}), type, 400},
      {"file field with a path name", badFileName, type, 400},
      {"unterminated quoted name", unterminatedQuote, type, 400},
      {"view missing", composeFormBody({{"to", "alice@localhost"}, {"at", at}}, {}), type, 400},
      {"empty body", "", type, 400},
      {"over the size limit", form({{"msgbody2", std::string(2100 * 1024, 'x')}}), type, 413},
      {"large, no closing delimiter", largeUnclosed, type, 400},
      {"large, wrong action token", form({}, largeFile, "not-the-token"), type, 403},
  };
  for (const auto& c : cases) {
    WireAnswer answer = alice_->post(service_->endpoints().mailUrl + "?", c.body, c.contentType);
    EXPECT_EQ(answer.status, c.status) << c.what;
  }
  EXPECT_TRUE(allSubjects(*alice_, "subject:malformed").empty());
  for (const auto& entry : std::filesystem::directory_iterator(service_->dataDir() / "attachments"))
    EXPECT_NE(entry.path().extension(), ".tmp") << "content written ahead and left: " << entry.path();
  // The unchanged form is accepted, so each refusal above came from its own change.
  EXPECT_EQ(readPage(alice_->post(service_->endpoints().mailUrl + "?", good, type)).at("sr").at(0).at(1).integer(), 1);
  expectStillServing();
}

// With every data request failing, both reads and sends get 500.
TEST(InjectedFaults, FailRateAnswersDataRequestsWithServerErrors) {
  auto options = twoAccounts();
  options.failRate = 1.0;
  LocalService service(options);
  WireClient alice = signedIn(service, "alice", "alice-password");  // the login is no data request
  EXPECT_EQ(alice.mail({{"start", "0"}, {"search", "inbox"}, {"view", "tl"}}).status, 500);
  EXPECT_EQ(alice.send("alice@localhost", "never stored", "b").status, 500);

  options.failRate = 0.5;
  // At a rate of 0.5, about 20 of the 40 requests should fail; the bounds 5 and 35 leave a wide
  // margin.
  options.extraArgs = {"--fault-seed", "11"};
  LocalService half(options);
  WireClient bob = signedIn(half, "bob", "bob password, with = and %");
  int failed = 0;
  for (int i = 0; i < 40; ++i) failed += bob.mail({{"start", "0"}, {"search", "inbox"}, {"view", "tl"}}).status == 500;
  EXPECT_GT(failed, 5);
  EXPECT_LT(failed, 35);
}

TEST(InjectedFaults, LostRepliesStoreTheMessageButBreakTheAnswer) {
  auto options = twoAccounts();
  options.lostReplyRate = 1.0;
  LocalService service(options);
  WireClient alice = signedIn(service, "alice", "alice-password");
  WireAnswer answer = alice.send("alice@localhost", "kestro1: [p:903 lost reply", "b", {{"p.ks", "bytes"}});
  EXPECT_EQ(answer.status, 200);
  // The reply counts as broken when readDataPage throws or yields no "sr" item.
  bool parsed = true;
  try {
    parsed = readDataPage(answer.body).count("sr") > 0;
  } catch (const std::exception&) {
    parsed = false;
  }
  EXPECT_FALSE(parsed);
  // Sent again with the same subject, as after a lost reply.
  alice.send("alice@localhost", "kestro1: [p:903 lost reply", "b", {{"p.ks", "bytes"}});
  // The retry made a duplicate, as the client expects of a lost reply.
  EXPECT_EQ(allSubjects(alice, "subject:kestro1: [p:903 ").size(), 2u);
}

TEST(Crash, KillNineInTheMiddleOfSendsLosesNothingAnsweredAndCorruptsNothing) {
  LocalService service(twoAccounts());
  std::mutex answeredMutex;
  std::vector<std::string> answered;
  std::atomic<bool> stop{false};
  // Read under the mutex because the sender thread appends to answered at the same time.
  auto answeredCount = [&] {
    std::lock_guard lock(answeredMutex);
    return answered.size();
  };
  // Over a megabyte: the crash also meets attachments being stored while they arrive.
  const std::string payload(1536 * 1024, 'k');
  {
    WireClient alice = signedIn(service, "alice", "alice-password");
    // Sends 1.5 MiB attachments one after another. A subject is recorded only once its answer is
    // 200 and confirms the store; a throw means the connection broke and ends the thread.
    std::thread sender([&] {
      for (int i = 0; !stop; ++i) {
        std::string subject = "kestro1: [p:904 n:" + std::to_string(i) + " ";
        try {
          WireAnswer answer = alice.send("alice@localhost", subject, "b", {{"p.ks", payload}});
          if (answer.status == 200 && readDataPage(answer.body).at("sr").at(0).at(1).integer() == 1) {
            std::lock_guard lock(answeredMutex);
            answered.push_back(subject);
          }
        } catch (const std::exception&) {
          return;  // the service is gone
        }
      }
    });
    while (answeredCount() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Killed once at least eight sends were answered. stop is set afterwards, so the send in
    // flight meets the kill; stop then ends the loop if that send returned without throwing.
    service.kill9();
    stop = true;
    sender.join();
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((service.dataDir() / "mailbox.sqlite3").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    // integrity_check yields one row reading "ok" when it finds no problems.
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
  }
  // Restarted on the same data folder; no temporary attachment file may outlive the restart.
  service.start();
  for (const auto& entry : std::filesystem::directory_iterator(service.dataDir() / "attachments"))
    EXPECT_NE(entry.path().extension(), ".tmp") << "half-written content survived the restart: " << entry.path();
  WireClient alice = signedIn(service, "alice", "alice-password");
  auto stored = allSubjects(alice, "subject:kestro1: [p:904 ");
  // answered is read without the lock because the sender thread has been joined. Every answered
  // subject must be stored; sends cut off before an answer may or may not be.
  for (const auto& subject : answered) EXPECT_NE(std::find(stored.begin(), stored.end(), subject), stored.end()) << subject;
  // The last answered send is the one nearest the kill, and its attachment must read back byte for
  // byte.
  auto last = queryPage(alice, "subject:" + answered.back());
  std::string thread = last.at("t").at(0).at(0).text();
  auto conversation = readPage(alice.mail({{"q", "in:anywhere"}, {"start", "0"}, {"search", "query"}, {"th", thread}, {"view", "cv"}}));
  std::string attachment = conversation.at("mi").at(0).at(17).list().at(0).list().at(0).text();
  EXPECT_TRUE(alice.mail({{"disp", "attd"}, {"attid", attachment}, {"th", thread}, {"view", "att"}}).body == payload);
}

// libcurl write callback: appends each chunk, and returning the full size tells curl that all
// bytes were taken.
size_t appendTo(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Plain HTTP through libcurl. The status stays 0 when the transfer itself fails, so an unreachable
// server shows as 0 rather than a page status.
std::pair<long, std::string> plainGet(const std::string& url) {
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendTo);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return {status, body};
}

// Only the first line of latest-version.txt is compared, so a trailing newline does not matter.
// The empty page name asks for the index at the base address.
TEST(MakerPages, ServedOverPlainHttpWithTheConfiguredVersion) {
  auto options = twoAccounts();
  options.extraArgs = {"--latest-version", "2.5.1"};
  LocalService service(options);
  ASSERT_EQ(service.pagesUrl().rfind("http://localhost:", 0), 0u);
  auto latest = plainGet(service.pagesUrl() + "latest-version.txt");
  EXPECT_EQ(latest.first, 200);
  EXPECT_EQ(latest.second.substr(0, latest.second.find('\n')), "2.5.1");
  for (const char* page : {"", "update.html", "group.html"}) {
    auto answer = plainGet(service.pagesUrl() + page);
    EXPECT_EQ(answer.first, 200) << page;
    EXPECT_NE(answer.second.find("<html>"), std::string::npos) << page;
  }
  EXPECT_NE(plainGet(service.pagesUrl() + "update.html").second.find("2.5.1"), std::string::npos);
  EXPECT_EQ(plainGet(service.pagesUrl() + "missing.html").first, 404);
}

}  // namespace
}  // namespace kestro::testing

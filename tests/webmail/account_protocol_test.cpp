// The account's requests and its reading of answers, against a scripted plain-HTTP
// service: paging walks, conversations, trash actions and the send request on the wire.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "tests/webmail/scripted_http_server.h"
#include "webmail/gmail_account.h"

namespace kestro {
namespace {

using testing::ScriptedHttpServer;

// Builds one thread array as a "t" item lists it. The id comes first and is repeated in the
// subject. The other fields stay fixed, so every thread's authors field is "alice", with no "(N)"
// count.
std::string threadItem(const std::string& id) {
  return "[\"" + id + "\",1,0,\"<b>12:00</b>\",\"alice\",\"\",\"subject " + id + "\",\"snippet\",[],\"\",\"m\",\"\"]";
}

// A thread-list page with `count` threads from `first` and the summary (on page, total).
std::string threadPage(int first, int count, int onPage, int total) {
  // The page is wrapped in a script tag, and a "v" item always comes first, so even an empty page
  // holds a parseable call.
  std::string page = "<script>\nD([\"v\",\"1\"])\n";
  // With count 0 no "t" call is written at all, which is how the tests model a page without
  // threads.
  if (count > 0) {
    page += "D([\"t\"";
    for (int i = 0; i < count; ++i) page += "," + threadItem("t" + std::to_string(first + i));
    page += "])\n";
  }
  // The "ts" summary carries start, threads on this page and total, and the total is repeated in
  // the last field. For example, threadPage(49, 50, 50, 120) lists t49..t98 with the summary
  // 49,50,120.
  page += "D([\"ts\"," + std::to_string(first) + "," + std::to_string(onPage) + "," + std::to_string(total) +
          ",0,\"Search results\",0,0," + std::to_string(total) + "])\n</script>";
  return page;
}

// One scripted server serves both routes. GET /mail/ answers with status_ and whatever getPage_
// returns at request time, so a test can replace getPage_ after SetUp. POST /mail/ answers with
// sendAnswer_. The account is pointed at this server with no proxy.
class AccountProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.routes().Get("/mail/", [this](const httplib::Request& req, httplib::Response& res) {
      // Only the inbox listing sets the GMAIL_AT cookie. The trash and send tests expect
      // "at=token-1" in their later requests, so the action token comes from this answer.
      if (req.get_param_value("search") == "inbox") res.set_header("Set-Cookie", "GMAIL_AT=token-1");
      res.status = status_;
      res.set_content(getPage_(req), "text/html");
    });
    server_.routes().Post("/mail/", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(sendAnswer_, "text/html");
    });
    server_.start();
    ServiceEndpoints endpoints;
    endpoints.loginUrl = server_.base() + "/accounts/ServiceLoginBoxAuth";
    endpoints.mailUrl = server_.base() + "/mail/";
    account_ = std::make_unique<GmailAccount>("alice", "pw", std::nullopt, std::string(), endpoints);
  }

  // These are the request targets (path plus query) in the order the server recorded them. Tests
  // compare them exactly, so the order of the query parameters matters.
  std::vector<std::string> targets() {
    std::vector<std::string> list;
    for (const auto& request : server_.requests()) list.push_back(request.target);
    return list;
  }

  ScriptedHttpServer server_;
  // By default every GET gets an empty body until a test installs its own script.
  std::function<std::string(const httplib::Request&)> getPage_ = [](const httplib::Request&) { return std::string(); };
  std::string sendAnswer_;
  // status_ is applied only on the GET route. The POST route always answers with its default
  // status.
  int status_ = 200;
  std::unique_ptr<GmailAccount> account_;
};

struct WalkCase {
  const char* name;
  bool allPages;
  // start -> page
  std::map<int, std::string> pages;
  std::size_t expectedThreads;
  // These are the start values the account must request, in order. A request with any other start,
  // or one extra request, fails the comparison.
  std::vector<int> expectedStarts;
};
// ctest names each case by what this prints.
void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

class ThreadSearchWalkTest : public AccountProtocolTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(ThreadSearchWalkTest, WalksPagesAsTheSummariesSay) {
  const WalkCase& c = GetParam();
  getPage_ = [&c](const httplib::Request& req) {
    // std::stoi means every list request must carry a numeric start. A start with no page in the
    // table gets an empty page whose summary is all zero.
    auto found = c.pages.find(std::stoi(req.get_param_value("start")));
    return found == c.pages.end() ? threadPage(0, 0, 0, 0) : found->second;
  };
  // The query holds a colon, a bracket and a space. Below they show up percent-encoded as %3A and
  // %5B, and the space as "+".
  GmailSearchResult result = account_->getMessagesByQuery("subject:kestro1: [p:0 ", c.allPages);
  EXPECT_EQ(result.size(), c.expectedThreads);
  std::vector<std::string> expected;
  for (int start : c.expectedStarts)
    expected.push_back("/mail/?q=subject%3Akestro1%3A+%5Bp%3A0+&start=" + std::to_string(start) +
                       "&search=query&view=tl");
  EXPECT_EQ(targets(), expected);
}

// Each page after the first starts one thread early, on a thread already read.
const std::map<int, std::string> kThreePages = {
    {0, threadPage(0, 50, 50, 120)}, {49, threadPage(49, 50, 50, 120)}, {98, threadPage(98, 22, 22, 120)}};

// Traced with kThreePages, the next start is the previous start plus the threads on the page minus
// one, so 0, 49, 98. The one overlapping thread is counted once, giving 50+49+21 = 120. When the
// third page is empty, 99 threads are found. When the second summary drops the total to 60, the
// walk stops with 99 held. A summary of 0 threads on the page ends the walk with the 10 threads
// already listed.
INSTANTIATE_TEST_SUITE_P(
    Table, ThreadSearchWalkTest,
    ::testing::Values(
        WalkCase{"one page without the flag", false, kThreePages, 50, {0}},
        WalkCase{"all pages with the flag", true, kThreePages, 120, {0, 49, 98}},
        WalkCase{"third page without threads", true,
                 {{0, threadPage(0, 50, 50, 120)}, {49, threadPage(49, 50, 50, 120)}, {98, threadPage(98, 0, 0, 120)}},
                 99, {0, 49, 98}},
        WalkCase{"first page without threads", true, {{0, threadPage(0, 0, 0, 0)}}, 0, {0}},
        WalkCase{"total shrinks below what is held", true,
                 {{0, threadPage(0, 50, 50, 120)}, {49, threadPage(49, 50, 50, 60)}}, 99, {0, 49}},
        WalkCase{"summary with no threads on the page stops the walk", true, {{0, threadPage(0, 10, 0, 120)}}, 10, {0}}),
    [](const auto& info) { return std::to_string(info.index); });

// A thread list that another run changes between two page requests: pages of three
// over t0..t9 (newest first), changed once, right after the first page was served.
struct ChangingListCase {
  const char* name;
  // This runs once on the live list, after the first page has been built, so only later pages see
  // the change.
  std::function<void(std::vector<std::string>&)> change;
  std::vector<std::string> expected;  // the threads found, in order
  // These are the start values parsed out of each recorded request, in order.
  std::vector<int> expectedStarts;
};

class ChangingThreadListTest : public AccountProtocolTest, public ::testing::WithParamInterface<ChangingListCase> {};

TEST_P(ChangingThreadListTest, NoThreadThatStaysInTheListIsMissed) {
  const ChangingListCase& c = GetParam();
  std::vector<std::string> list;
  for (int i = 0; i < 10; ++i) list.push_back("t" + std::to_string(i));
  int served = 0;
  // This captures list and served by reference. Each page is cut from the list as it stands when
  // the request arrives.
  getPage_ = [&](const httplib::Request& req) {
    const int start = std::stoi(req.get_param_value("start"));
    std::string page = "<script>\nD([\"v\",\"1\"])\n";
    // The page holds up to three threads and never goes below zero. For example, with 10 threads
    // and start 9 it holds one, and with start 12 it holds none.
    const int count = std::max(0, std::min<int>(3, static_cast<int>(list.size()) - start));
    if (count > 0) {
      page += "D([\"t\"";
      for (int i = start; i < start + count; ++i) page += "," + threadItem(list[i]);
      page += "])\n";
    }
    // The summary's total is the list's current size, so a change shows in the total of every
    // later page.
    page += "D([\"ts\"," + std::to_string(start) + "," + std::to_string(count) + "," + std::to_string(list.size()) +
            ",0,\"Search results\",0,0,0])\n</script>";
    // The page was built before the change is applied, so the first answer still shows the old
    // list.
    if (++served == 1) c.change(list);
    return page;
  };
  GmailSearchResult result = account_->getMessagesByQuery("subject:x", true);
  std::vector<std::string> ids;
  for (GmailThread& thread : result) ids.push_back(thread.id);
  EXPECT_EQ(ids, c.expected);
  std::vector<int> starts;
  for (const auto& request : server_.requests()) {
    const std::string target = request.target;
    // The start value runs from just after "start=" to the next "&".
    const std::size_t at = target.find("start=") + 6;
    starts.push_back(std::stoi(target.substr(at, target.find('&', at) - at)));
  }
  EXPECT_EQ(starts, c.expectedStarts);
}

// When nothing changes, the starts are 0,2,4,6,8, each page overlapping the last by one thread.
// The last page at 8 holds t8,t9. After t1 is trashed, start 2 returns t3,t4,t5 instead of
// beginning at t2, and the starts go back to 0. With n0 in front, start 2 returns t1,t2,t3, which
// still holds t2, so the walk goes on to 10. The new thread n0 itself is never listed.
INSTANTIATE_TEST_SUITE_P(
    Table, ChangingThreadListTest,
    ::testing::Values(
        ChangingListCase{"unchanged", [](std::vector<std::string>&) {},
                         {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"}, {0, 2, 4, 6, 8}},
        // t3 would slide onto the first page and never be seen: the walk starts over.
        ChangingListCase{"a read thread trashed", [](std::vector<std::string>& l) { l.erase(l.begin() + 1); },
                         {"t0", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"}, {0, 2, 0, 2, 4, 6}},
        ChangingListCase{"two read threads trashed",
                         [](std::vector<std::string>& l) { l.erase(l.begin(), l.begin() + 2); },
                         {"t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"}, {0, 2, 0, 2, 4, 6}},
        // A new thread in front pushes the rest back: nothing is missed, nothing read twice.
        ChangingListCase{"a new thread sent", [](std::vector<std::string>& l) { l.insert(l.begin(), "n0"); },
                         {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"}, {0, 2, 4, 6, 8, 10}}),
    [](const auto& info) {
      std::string name = info.param.name;
      // Every character other than a letter or digit becomes "_", so each case name is valid as a
      // test name.
      for (char& c : name) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST_F(AccountProtocolTest, ThreadsWithoutSummaryFail) {
  // The page has a "t" item but no "ts" summary, and the search must throw rather than return the
  // threads.
  getPage_ = [](const httplib::Request&) { return "D([\"t\"," + threadItem("a") + "])\n"; };
  EXPECT_THROW(account_->getMessagesByQuery("x"), GmailError);
}

TEST_F(AccountProtocolTest, ErrorStatusFailsTheSearch) {
  // With status 500 the folder listing fails even though getPage_ still returns an empty body.
  status_ = 500;
  EXPECT_THROW(account_->getMessagesByFolder("inbox"), GmailError);
}

// The message id sits in the third position and the attachment arrays go inside the brackets near
// the end. The other fields stay fixed.
std::string messageRecord(const std::string& id, const std::string& attachments) {
  return "[0,1,\"" + id + "\",0,\"\",\"Alice\",\"alice\",\"alice@localhost\",\"\",\"12:00\",\"alice@localhost\",\"\",\"\",\"\","
         "\"Mon, 1 Jan 2024\",\"subj\",\"snip\",[" + attachments + "],1,0]";
}

TEST_F(AccountProtocolTest, ConversationGivesMessagesThenDrafts) {
  // The thread list returns the single thread t0. Every other GET returns the conversation, where
  // the "di" draft comes before both "mi" messages.
  getPage_ = [](const httplib::Request& req) -> std::string {
    if (req.get_param_value("view") == "tl") return threadPage(0, 1, 1, 1);
    return "D([\"di\"," + messageRecord("d1", "") + "])\nD([\"mi\"," + messageRecord("m1", "[\"0.1\",\"a.ks\",\"application/octet-stream\",12]") +
           "])\nD([\"mi\"," + messageRecord("m2", "") + "])\n";
  };
  GmailSearchResult found = account_->getMessagesByQuery("subject:x");
  ASSERT_EQ(found.size(), 1u);
  // messages() is where the conversation is read. ShortMessageRecordFails throws here rather than
  // at the search.
  auto& messages = found[0].messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].id, "m1");
  EXPECT_EQ(messages[1].id, "m2");
  // The draft is put after the messages even though it came first on the page.
  EXPECT_EQ(messages[2].id, "d1");
  EXPECT_TRUE(messages[2].isDraft);
  ASSERT_EQ(messages[0].attachments.size(), 1u);
  EXPECT_EQ(messages[0].attachments[0].filesize, 12);
  // The attachment array gives the size 12, and the thread id comes from the thread being read,
  // not from the record.
  EXPECT_EQ(messages[0].attachments[0].threadId, "t0");
  EXPECT_EQ(targets().back(), "/mail/?q=in%3Aanywhere&start=0&search=query&th=t0&view=cv");
}

TEST_F(AccountProtocolTest, ShortMessageRecordFails) {
  getPage_ = [](const httplib::Request& req) -> std::string {
    if (req.get_param_value("view") == "tl") return threadPage(0, 1, 1, 1);
    // This "mi" record stops after four fields, far fewer than messageRecord writes.
    return "D([\"mi\",0,1,\"m1\",0])\n";
  };
  GmailSearchResult found = account_->getMessagesByQuery("subject:x");
  EXPECT_THROW(found[0].messages(), GmailError);
}

TEST_F(AccountProtocolTest, TrashRequestsAndResults) {
  getPage_ = [](const httplib::Request& req) -> std::string {
    // The inbox listing is answered only so that it sets the token cookie.
    if (req.get_param_value("search") == "inbox") return threadPage(0, 0, 0, 0);
    if (req.get_param_value("act") == "tr") return "D([\"ar\",1,\"moved\"])\n";
    return "D([\"ar\",0,\"no such message\"])\n";
  };
  GmailThread thread(account_.get(), {"t7", 0, 0, "d", "a", "", "s", "n"});
  GmailMessage message;
  message.id = "m9";
  EXPECT_TRUE(account_->trashThread(thread));
  EXPECT_FALSE(account_->trashMessage(message));
  // There is one inbox request and then both actions reuse its token. A thread is trashed with
  // t=<id> and act=tr, and a message with m=<id> and act=dm.
  EXPECT_EQ(targets(), (std::vector<std::string>{"/mail/?start=0&search=inbox&view=tl",
                                                 "/mail/?search=all&t=t7&view=up&at=token-1&act=tr",
                                                 "/mail/?m=m9&at=token-1&act=dm"}));
}

// Only the integer 1 in the result's success field is a success: the text "1" (what a
// careless service could send) is not.
TEST_F(AccountProtocolTest, TrashSucceedsOnlyOnTheInteger1) {
  struct Case {
    const char* result;
    bool trashed;
  };
  // For each answer, both trash calls must agree. The second call in each round shows that no
  // trash call returns true unless the service's success field is exactly 1.
  for (const Case& c : std::vector<Case>{{"1", true},
                                         {"\"1\"", false},
                                         {"0", false},
                                         {"2", false},
                                         {"\"\"", false}}) {
    const std::string answer = std::string("D([\"ar\",") + c.result + ",\"done\"])\n";
    getPage_ = [answer](const httplib::Request& req) -> std::string {
      return req.get_param_value("search") == "inbox" ? threadPage(0, 0, 0, 0) : answer;
    };
    GmailThread thread(account_.get(), {"t7", 0, 0, "d", "a", "", "s", "n"});
    GmailMessage message;
    message.id = "m9";
    EXPECT_EQ(account_->trashThread(thread), c.trashed) << c.result;
    EXPECT_EQ(account_->trashMessage(message), c.trashed) << c.result;
  }
}

// The message count comes from a "(N)" at the very end of the authors text.
TEST_F(AccountProtocolTest, ThreadLengthIsTheCountAtTheEndOfTheAuthors) {
  struct Case {
    std::string authors;
    std::size_t length;
  };
  // Only a "(N)" that ends the text counts. "me (3) " with a trailing space, text after the count,
  // an empty "()" and a non-digit inside all fall back to 1.
  for (const Case& c : std::vector<Case>{{"me (3)", 3},
                                         {"me, alice (12)", 12},
                                         {"(7)", 7},
                                         {"me (3) and alice", 1},
                                         {"me (3) ", 1},
                                         {"me", 1},
                                         {"me ()", 1},
                                         {"me (x3)", 1},
                                         {"", 1}}) {
    GmailThread thread(account_.get(), {"t1", 0, 0, "d", c.authors, "", "s", "n"});
    EXPECT_EQ(thread.length(), c.length) << c.authors;
  }
  // The length is read from the thread record alone, so no request reaches the server.
  EXPECT_TRUE(server_.requests().empty()) << "the length needs no conversation request";
}

// An attachment's bytes are fetched once; a fetch that met an HTTP error status brought
// nothing and is made again on the next request.
TEST_F(AccountProtocolTest, AnAttachmentIsFetchedOnceAndAgainAfterAnHttpError) {
  struct Case {
    const char* name;
    std::vector<int> statuses;  // of the attachment requests, in order
  };
  for (const Case& c : std::vector<Case>{{"first fetch brings bytes", {200}},
                                         {"first fetch meets an error status", {500, 200}},
                                         {"two error statuses", {404, 503, 200}}}) {
    std::size_t requests = 0;
    // requests counts only attachment downloads (view=att). Other GETs get an empty body and are
    // not counted.
    getPage_ = [&](const httplib::Request& req) -> std::string {
      if (req.get_param_value("view") != "att") return "";
      ++requests;
      return status_ == 200 ? "the bytes" : "error page";
    };
    GmailAttachment attachment(account_.get(), "t1", "m1", "0.1", "part1_x.ks", "application/octet-stream", 9);
    std::vector<std::optional<std::string>> reads;
    for (int i = 0; i < 4; ++i) {
      // The status for the next download is chosen by how many downloads came before. For {500,
      // 200}, read 0 meets 500 and returns nothing, read 1 meets 200 and gets the bytes, and reads
      // 2 and 3 make no request.
      status_ = requests < c.statuses.size() ? c.statuses[requests] : 200;
      reads.push_back(attachment.content());
    }
    EXPECT_EQ(requests, c.statuses.size()) << c.name;
    for (std::size_t i = 0; i < reads.size(); ++i) {
      // Reads before the last listed status return nothing. From that read on, every read returns
      // the bytes.
      const bool fetchedBytes = i + 1 >= c.statuses.size();
      EXPECT_EQ(reads[i], fetchedBytes ? std::optional<std::string>("the bytes") : std::nullopt) << c.name << " " << i;
    }
  }
  status_ = 200;
}

TEST_F(AccountProtocolTest, TrashAnswerWithoutResultFails) {
  getPage_ = [](const httplib::Request& req) -> std::string {
    // Every answer other than the inbox listing has no "ar" item, so the trash call must throw
    // rather than return false.
    return req.get_param_value("search") == "inbox" ? threadPage(0, 0, 0, 0) : "D([\"v\",\"1\"])\n";
  };
  GmailThread thread(account_.get(), {"t7", 0, 0, "d", "a", "", "s", "n"});
  EXPECT_THROW(account_->trashThread(thread), GmailError);
}

TEST_F(AccountProtocolTest, MissingActionTokenFails) {
  // An inbox answer that sets no cookie.
  status_ = 200;
  server_.stop();
  // This server answers every GET with an empty listing and sets no GMAIL_AT cookie.
  ScriptedHttpServer silent;
  silent.routes().Get("/mail/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(threadPage(0, 0, 0, 0), "text/html");
  });
  silent.start();
  ServiceEndpoints endpoints;
  endpoints.loginUrl = silent.base() + "/accounts/ServiceLoginBoxAuth";
  endpoints.mailUrl = silent.base() + "/mail/";
  account_ = std::make_unique<GmailAccount>("alice", "pw", std::nullopt, std::string(), endpoints);
  GmailMessage message;
  message.id = "m1";
  // Without a token from the inbox answer, the trash call throws instead of sending an action.
  EXPECT_THROW(account_->trashMessage(message), GmailError);
}

struct SendCase {
  const char* name;
  std::string answer;
  // When both this and expectedRefusal are empty, only some GmailError is expected.
  std::string expectedStubId;  // empty: a failure is expected
  std::string expectedRefusal; // non-empty: GmailSendError with this text
};
// ctest names each case by what this prints.
void PrintTo(const SendCase& c, std::ostream* out) { *out << c.name; }

class SendTest : public AccountProtocolTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendTest, PostsTheComposeFormAndReadsTheResult) {
  // Every GET returns an empty listing. The only GET expected is the inbox request that sets the
  // token, so there are two requests with the POST.
  getPage_ = [](const httplib::Request&) { return threadPage(0, 0, 0, 0); };
  sendAnswer_ = GetParam().answer;
  GmailComposedMessage message;
  message.to = "alice@localhost";
  message.subject = "kestro1: [p:0 n:5 t:d nm:RG9jcw== sz:0 ex:0]";
  message.body = "ROOT/Docs";
  // The branch follows the case. An accepted send returns a stub whose id comes from the answer, a
  // refusal throws GmailSendError with the service's text, and anything else throws GmailError.
  if (!GetParam().expectedStubId.empty()) {
    EXPECT_EQ(account_->sendMessage(message).id, GetParam().expectedStubId);
  } else if (!GetParam().expectedRefusal.empty()) {
    try {
      account_->sendMessage(message);
      FAIL() << "send accepted";
    } catch (const GmailSendError& refusal) {
      EXPECT_EQ(std::string(refusal.what()), GetParam().expectedRefusal);
    }
  } else {
    EXPECT_THROW(account_->sendMessage(message), GmailError);
  }
  // The form is checked in every case, because it goes out before the answer is read.
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& post = requests[1];
  EXPECT_EQ(post.target, "/mail/?");
  std::string type = post.header("Content-Type");
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=\"===============", 0), 0u) << type;
  // This takes the text after the first quote and then drops the closing quote, leaving only the
  // boundary.
  std::string boundary = type.substr(type.find('"') + 1);
  boundary.pop_back();
  std::vector<std::string> names;
  // This collects every form field name in body order. The list below therefore checks both which
  // fields there are and their order.
  for (std::size_t at = post.body.find("name=\""); at != std::string::npos; at = post.body.find("name=\"", at + 1))
    names.push_back(post.body.substr(at + 6, post.body.find('"', at + 6) - at - 6));
  EXPECT_EQ(names, (std::vector<std::string>{"cc", "msgbody", "subject", "cmid", "to", "draft", "at", "th", "rm",
                                             "bcc", "view"}));
  // The "at" field carries the token from the inbox cookie and ends right before the next boundary
  // line.
  EXPECT_NE(post.body.find("name=\"at\"\r\n\r\ntoken-1\r\n--" + boundary + "\r\n"), std::string::npos);
  // The body must end with the closing delimiter. Its offset is the size minus the boundary minus
  // 8, which counts the 4 bytes of "\r\n--" plus the 4 bytes of "--\r\n".
  EXPECT_EQ(post.body.rfind("\r\n--" + boundary + "--\r\n"), post.body.size() - boundary.size() - 8);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SendTest,
    ::testing::Values(SendCase{"accepted", "D([\"sr\",\"1\",1,\"Your message has been sent.\",\"th42\"])\n", "th42", ""},
                      SendCase{"refused", "D([\"sr\",\"1\",0,\"Too many recipients.\",\"\"])\n", "", "Too many recipients."},
                      SendCase{"no result", "D([\"v\",\"1\"])\n", "", ""},
                      SendCase{"unreadable answer", "D(oops)\n", "", ""}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(AccountProtocolTest, UnreadableAttachmentFailsBeforeTheSendGoesOut) {
  getPage_ = [](const httplib::Request&) { return threadPage(0, 0, 0, 0); };
  GmailComposedMessage message;
  message.to = "alice@localhost";
  // This path is expected not to exist in the temp directory. Reading it must fail the send.
  message.filenames = {std::filesystem::temp_directory_path() / "kestro-no-such-file.ks"};
  EXPECT_THROW(account_->sendMessage(message), GmailError);
  // Only GET requests may be recorded, so the form was never posted.
  for (const auto& request : server_.requests()) EXPECT_EQ(request.method, "GET");
}

}  // namespace
}  // namespace kestro

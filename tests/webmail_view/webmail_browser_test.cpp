// The webmail view in a real browser: what a user sees and can do, what hostile mail
// cannot do, and the rescue of a stored file through saved attachments.
#include <gtest/gtest.h>

#include <regex>

#include "tests/webmail_view/webmail_browser_fixture.h"

namespace kestro::testing {
namespace {

using Subjects = std::vector<std::string>;

// One signed-in session walks the whole user path. With three threads per page and four messages
// sent oldest first, the list shows the three newest on page one and "Lunch on Friday" alone on
// page two.
TEST_F(WebmailBrowser, SignInListSearchOpenDownloadAndTrash) {
  // 70,000 bytes give the size line checked below: 70000 / 1024 = 68.36, shown as 68.4 KB.
  const std::string photos = patternBytes(70000, 1);
  send("alice", ALICE_PASSWORD, "alice@localhost", "Lunch on Friday", "Noon at the usual place?");
  send("alice", ALICE_PASSWORD, "alice@localhost", "Quarterly report", "Numbers attached next week.");
  // The attachment name holds a non-ASCII UTF-8 character, so the name is checked both on screen
  // and on the saved file.
  send("alice", ALICE_PASSWORD, "alice@localhost", "Holiday photos", "The best of the trip.\nMore to come.",
       {{"photos \xC3\xBC.bin", "application/octet-stream", photos}});
  send("alice", ALICE_PASSWORD, "alice@localhost", "Minutes of the meeting", "Nothing decided.");

  auto browser = newBrowser("user");
  browser->open(url("/webmail/"));
  browser->waitFor("input[name=password]");  // the mailbox sends strangers to the sign-in form

  // A wrong password must bring back the form with a notice and show no list at all.
  signIn(*browser, "alice", "not-the-password");
  EXPECT_EQ(browser->text(browser->waitFor(".signin .notice")), "User name and password do not match.");
  EXPECT_FALSE(browser->find(".threads"));

  signIn(*browser, "alice", ALICE_PASSWORD);
  // Newest first, so the oldest message, "Lunch on Friday", is left for the second page.
  EXPECT_EQ(listedSubjects(*browser), (Subjects{"Minutes of the meeting", "Holiday photos", "Quarterly report"}));
  // Gives one boolean per row, true where that row holds a paperclip image; only the second row,
  // "Holiday photos", carries an attachment.
  Json clips = browser->script(
      "return Array.from(document.querySelectorAll('.threads li')).map(li => li.querySelector('.clip img') !== null);");
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_FALSE(clips[0].get<bool>());
  EXPECT_TRUE(clips[1].get<bool>()) << "the paperclip marks the message with an attachment";
  EXPECT_FALSE(clips[2].get<bool>());

  // After each navigation the list is polled, because listedSubjects reads whatever rows are on
  // screen at that moment.
  browser->clickToNavigate(browser->waitFor("a[rel=next]"));
  EXPECT_TRUE(waitUntil([&] { return listedSubjects(*browser) == Subjects{"Lunch on Friday"}; }));
  // The second page's only row is the fourth of four, hence "4–4 of 4".
  EXPECT_EQ(browser->text(browser->waitFor(".count")), "4\u2013" "4 of 4");
  browser->clickToNavigate(browser->waitFor("a[rel=prev]"));
  EXPECT_TRUE(waitUntil([&] { return listedSubjects(*browser).size() == 3; }));

  // The search narrows the list to the one subject containing "Holiday".
  browser->type(browser->waitFor("input[name=q]"), "Holiday");
  browser->clickToNavigate(browser->waitFor(".search button"));
  EXPECT_TRUE(waitUntil([&] { return listedSubjects(*browser) == Subjects{"Holiday photos"}; }));

  browser->clickToNavigate(browser->waitFor(".threads li a"));
  EXPECT_EQ(browser->text(browser->waitFor("h1.subject")), "Holiday photos");
  EXPECT_EQ(browser->text(browser->waitFor("pre.body")), "The best of the trip.\nMore to come.");
  // waitFor returns the element reference, which is reused both for its text and for the download.
  const std::string link = browser->waitFor("a.attachment");
  EXPECT_EQ(browser->text(link), "photos \xC3\xBC.bin");
  // Shows the rounded size to one decimal and the exact byte count with a thousands separator.
  EXPECT_EQ(browser->text(browser->waitFor(".attachments .size")), "68.4 KB (70,000 bytes)");

  // download waits for a new, finished file of exactly photos.size() bytes in this browser's
  // folder.
  const auto saved = download(*browser, link, downloadsOf("user"), photos.size());
  EXPECT_EQ(saved.filename().string(), "photos \xC3\xBC.bin");
  // EXPECT_TRUE is used so that a failure prints the message and not two 70,000-byte strings.
  EXPECT_TRUE(readFile(saved) == photos) << "the saved attachment differs from the one sent";

  // Trashing returns to the inbox. The three remaining threads keep their order and now fit on one
  // page, so "Lunch on Friday" moves up.
  browser->clickToNavigate(browser->waitFor("form.trash button"));
  EXPECT_TRUE(waitUntil([&] {
    return listedSubjects(*browser) == Subjects{"Minutes of the meeting", "Quarterly report", "Lunch on Friday"};
  }));
  browser->clickToNavigate(browser->waitFor(".folders a[href='/webmail/trash']"));
  EXPECT_TRUE(waitUntil([&] { return listedSubjects(*browser) == Subjects{"Holiday photos"}; }));
  browser->clickToNavigate(browser->waitFor(".threads li a"));
  // A conversation already in the trash opens with a notice and offers no trash form.
  EXPECT_EQ(browser->text(browser->waitFor(".notice")), "This conversation is in the trash.");
  EXPECT_FALSE(browser->find("form.trash"));

  // Signing out lands on the sign-in form. Reopening the mailbox afterwards must not get past it.
  browser->clickToNavigate(browser->waitFor(".signout button"));
  browser->waitFor("input[name=password]");
  browser->open(url("/webmail/"));
  browser->waitFor("input[name=password]");  // signed out: the session no longer opens the mailbox
}

// Mail from mallory carries markup in its subject, body and attachment. Every page that shows it
// must render it as text, with no element created and no script run.
TEST_F(WebmailBrowser, HostileMailShowsAsTextAndRunsNoScript) {
  // Both the script and the img onerror would set window.kestroOwned if they ever ran.
  const std::string subject =
      "<script>window.kestroOwned='subject'</script><img src=x onerror=\"window.kestroOwned='img'\">";
  // The body opens with "</pre>" to try to close the pre element it is shown in.
  const std::string body =
      "</pre><script>window.kestroOwned='body'</script><iframe src=\"javascript:parent.kestroOwned=1\"></iframe>"
      "<b onmouseover=alert(1)>bold</b>";
  // The attachment name tries to break out of an attribute value.
  const std::string name = "\"><svg onload=alert(1)>.html";
  const std::string content = "<script>alert('opened')</script>";
  // The attachment is declared text/html, so it would run its script if the browser opened it as a
  // page.
  send("mallory", MALLORY_PASSWORD, "alice@localhost", subject, body, {{name, "text/html", content}});

  auto browser = newBrowser("victim");
  signIn(*browser, "alice", ALICE_PASSWORD);
  // The whole subject appears verbatim as the row's text.
  EXPECT_EQ(listedSubjects(*browser), Subjects{subject});
  EXPECT_EQ(browser->texts(".threads li .from"), Subjects{"mallory"});

  // Counts the elements in main that the mail's markup would create and reads the type of
  // window.kestroOwned. A count of 0, "undefined" and no open alert mean everything stayed text.
  auto nothingRan = [&](const char* where) {
    Json seen = browser->script(
        "return [document.querySelectorAll('main script, main img[src=x], main iframe, main svg, main b').length,"
        " typeof window.kestroOwned];");
    // JSON numbers arrive as doubles, hence get<double>.
    EXPECT_EQ(seen.at(0).get<double>(), 0) << "markup from the mail became elements on " << where;
    EXPECT_EQ(seen.at(1).get<std::string>(), "undefined") << "a script from the mail ran on " << where;
    EXPECT_FALSE(browser->alertOpen()) << where;
  };
  nothingRan("the list");

  browser->clickToNavigate(browser->waitFor(".threads li a"));
  EXPECT_EQ(browser->text(browser->waitFor("h1.subject")), subject);
  EXPECT_EQ(browser->text(browser->waitFor("pre.body")), body);
  const std::string link = browser->waitFor("a.attachment");
  EXPECT_EQ(browser->text(link), name);
  // The title must hold the subject as literal text too.
  EXPECT_EQ(browser->title(), subject + " - Kestro webmail");
  nothingRan("the message page");

  // The attachment is saved, not opened as a page of the service.
  const std::string page = browser->currentUrl();
  // The expected size is content.size(), so the saved file must be the raw attachment bytes.
  const auto saved = download(*browser, link, downloadsOf("victim"), content.size());
  EXPECT_EQ(readFile(saved), content);
  // The quotes and angle brackets in the name must not place the file outside the download folder.
  EXPECT_EQ(saved.parent_path(), downloadsOf("victim"));
  // An unchanged URL means the browser stayed on the message page instead of rendering the HTML
  // attachment.
  EXPECT_EQ(browser->currentUrl(), page);
  nothingRan("the message page after the download");
}

// A changing form whose token is missing, empty or another session's is refused and
// changes nothing; the same form with its own token works.
TEST_F(WebmailBrowser, FormsWithoutTheirSessionsTokenChangeNothing) {
  // One message gives the trash form something to move.
  send("alice", ALICE_PASSWORD, "alice@localhost", "Keep me", "Still here.");
  auto other = newBrowser("other");
  signIn(*other, "alice", ALICE_PASSWORD);
  // Reads the token of a second session signed in as the same user.
  const std::string otherToken = other->attribute(other->waitFor(".signout input[name=csrf]"), "value");
  auto browser = newBrowser("user");
  signIn(*browser, "alice", ALICE_PASSWORD);
  const std::string ownToken = browser->attribute(browser->waitFor(".signout input[name=csrf]"), "value");
  // If the two tokens were equal, the third tampering would post a valid token and prove nothing.
  ASSERT_NE(ownToken, otherToken);

  struct Tampering {
    const char* label;
    const char* script;  // run on the form's token field (arguments[0]) before the post
  };
  const Tampering tamperings[] = {
      {"token removed", "arguments[0].remove();"},
      {"token empty", "arguments[0].value = '';"},
      {"another session's token", "arguments[0].value = arguments[1];"},
  };
  // Runs the tampering with arguments[0] set to the form's token field and arguments[1] set to the
  // other session's token, then posts the form. Every tampered post must end on the expired-form
  // page.
  auto tamperAndPost = [&](const Tampering& tampering, const std::string& form) {
    const std::string field = browser->waitFor(form + " input[name=csrf]");
    // The field's element id is wrapped in WebDriver's element-reference object, so the script
    // receives the DOM element itself.
    browser->script(tampering.script,
                    "[{\"element-6066-11e4-a52e-4f735466cecf\":" + jsonQuote(field) + "}," + jsonQuote(otherToken) + "]");
    browser->clickToNavigate(browser->waitFor(form + " button"));
    EXPECT_EQ(browser->text(browser->waitFor("main h1")), "This form has expired");
  };
  // Each tampering is tried on both changing forms: the trash form and the sign-out form.
  for (const auto& tampering : tamperings) {
    SCOPED_TRACE(tampering.label);
    browser->open(url("/webmail/"));
    browser->clickToNavigate(browser->waitFor(".threads li a"));
    tamperAndPost(tampering, "form.trash");
    tamperAndPost(tampering, "form.signout");
    browser->open(url("/webmail/"));
    // Seeing the list proves the sign-out was refused, and the message staying in the inbox proves
    // the trash was refused.
    EXPECT_EQ(listedSubjects(*browser), Subjects{"Keep me"}) << "still signed in, the message still in the inbox";
    browser->open(url("/webmail/trash"));
    EXPECT_EQ(listedSubjects(*browser), Subjects{});
  }

  // The sign-in form carries a token of its own, bound to the browser that fetched it.
  auto stranger = newBrowser("stranger");
  // The sign-in form's own token is forged before correct credentials are typed.
  stranger->open(url("/webmail/login"));
  stranger->script("arguments[0].value = 'forged';", "[{\"element-6066-11e4-a52e-4f735466cecf\":" +
                                                         jsonQuote(stranger->waitFor("input[name=login_token]")) + "}]");
  stranger->type(stranger->waitFor("input[name=user]"), "alice");
  stranger->type(stranger->waitFor("input[name=password]"), ALICE_PASSWORD);
  stranger->clickToNavigate(stranger->waitFor(".signin button"));
  // Right credentials with a forged form token are refused, and no signed-in page follows.
  EXPECT_EQ(stranger->text(stranger->waitFor(".signin .notice")), "The sign-in form had expired. Please sign in again.");
  EXPECT_FALSE(stranger->find(".signout"));

  // Untouched, the same form moves the message.
  browser->open(url("/webmail/"));
  browser->clickToNavigate(browser->waitFor(".threads li a"));
  browser->clickToNavigate(browser->waitFor("form.trash button"));
  // Requiring .count makes sure the empty list is the loaded inbox and not a page still loading.
  EXPECT_TRUE(waitUntil([&] { return browser->find(".count") && listedSubjects(*browser).empty(); }));
}

// The day the folder tree is lost: a file stored with kestro-cli is rebuilt from part
// attachments saved in the browser, found from the file's entry.
TEST_F(WebmailBrowser, RescueAFileThroughSavedPartAttachments) {
  // Sets a split size of 1 MiB for the CLI's put.
  writeSettings(1);
  // 2 MiB plus 300,000 bytes needs more than two 1 MiB parts.
  const std::string content = patternBytes(2 * 1048576 + 300000, 7);
  const auto original = scratch_.write("up/secret plan.bin", content);
  // Stored through kestro-cli as alice. The test only ever reaches the parts through the webmail
  // view.
  const CliRun put = cli({"put", original.string()});
  ASSERT_EQ(put.exitStatus, 0) << put.err;

  auto browser = newBrowser("rescuer");
  signIn(*browser, "alice", ALICE_PASSWORD);
  browser->type(browser->waitFor("input[name=q]"), "t:f");
  browser->clickToNavigate(browser->waitFor(".search button"));
  ASSERT_TRUE(waitUntil([&] { return listedSubjects(*browser).size() == 1; }));
  // The entry's page names the stored file and links to the list of its data parts.
  browser->clickToNavigate(browser->waitFor(".threads li a"));
  EXPECT_EQ(browser->text(browser->waitFor(".note .file-name")), "secret plan.bin");
  browser->clickToNavigate(browser->waitFor(".note a.data-parts"));
  ASSERT_TRUE(waitUntil([&] { return listedSubjects(*browser).size() == 3; })) << "three parts of 1 MiB at most";

  // Keyed by the part number shown on each page, so list order does not matter and recover gets
  // parts 1, 2 and 3 in order.
  std::map<int, std::filesystem::path> parts;
  for (int row = 0; row < 3; ++row) {
    // The list URL is kept so the test can return to it after each part's page.
    const std::string list = browser->currentUrl();
    browser->clickToNavigate(browser->findAll(".threads li a").at(static_cast<std::size_t>(row)));
    const int number = std::stoi(browser->text(browser->waitFor(".note .part-number")));
    const std::string sizeText = browser->text(browser->waitFor(".attachments .size"));
    std::smatch bytes;
    // From a size line such as "(70,000 bytes)" the group captures "70,000". Dropping the commas
    // gives 70000, the size download waits for.
    ASSERT_TRUE(std::regex_search(sizeText, bytes, std::regex(R"(\(([\d,]+) bytes\))"))) << sizeText;
    const std::size_t size = std::stoul(std::regex_replace(bytes[1].str(), std::regex(","), ""));
    parts[number] = download(*browser, browser->waitFor("a.attachment"), downloadsOf("rescuer"), size);
    // rfind at position 0 works as a prefix test: the saved name must start with "part<N>_".
    EXPECT_EQ(parts[number].filename().string().rfind("part" + std::to_string(number) + "_", 0), 0u)
        << parts[number].filename();
    browser->open(list);
  }
  // Three entries means no part number was seen twice.
  ASSERT_EQ(parts.size(), 3u);

  const auto rebuilt = scratch_ / "rebuilt.bin";
  // recover rebuilds the file from the three saved attachments alone, with no folder tree
  // involved.
  const CliRun recover = cli({"recover", rebuilt.string(), parts[1].string(), parts[2].string(), parts[3].string()});
  ASSERT_EQ(recover.exitStatus, 0) << recover.err;
  EXPECT_TRUE(readFile(rebuilt) == content) << "the rebuilt file differs from the stored one";
}

}  // namespace
}  // namespace kestro::testing

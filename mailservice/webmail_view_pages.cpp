/*
 * Builds the webmail HTML as strings. webmailPage wraps the bodies from signInBody,
 * threadListBody, conversationBody and noticeBody in one shared frame. The anonymous-namespace
 * helpers build links, hidden form tokens and the notes for subjects in Kestro's own formats. Text
 * taken from mail or from requests goes through htmlEscape before it is inserted. List links go
 * through listHref, which percent-encodes the query and then HTML-escapes the whole href. The only
 * shared state is the function-local statics: the compiled regexes, the style sheet and the SVG.
 */
#include "mailservice/webmail_view_pages.h"

#include <fmt/format.h>

#include <regex>

#include "mailservice/date_text.h"
#include "ostrel/base64_alt.h"
#include "mailservice/request_checks.h"
#include "mailservice/webmail_view_text.h"

namespace kestro::mailservice {

namespace {

// The token is escaped so that a quote in it cannot end the value attribute. The field name is
// "csrf"; both the sign-out form and the trash form use this helper.
std::string hiddenToken(const std::string& token) {
  return "<input type=\"hidden\" name=\"csrf\" value=\"" + htmlEscape(token) + "\">";
}

// Only the link whose folder equals `shown` gets class "current" and aria-current. With
// WebmailFolder::None neither link is marked. `href` and `label` are inserted unescaped, so
// callers pass literals.
std::string folderLink(WebmailFolder folder, WebmailFolder shown, const char* href, const char* label) {
  return std::string("<a href=\"") + href + "\"" + (folder == shown ? " class=\"current\" aria-current=\"page\"" : "") +
         ">" + label + "</a>";
}

// Trash goes to /webmail/trash and every other folder, None included, to /webmail/. Start 0 and an
// empty query are left out. For example, Trash with query "x" and start 50 becomes
// "/webmail/trash?q=x&start=50", and the final escape turns the "&" into "&amp;" for the
// attribute.
std::string listHref(WebmailFolder folder, const std::string& query, std::int64_t start) {
  std::string href = folder == WebmailFolder::Trash ? "/webmail/trash" : "/webmail/";
  std::string params;
  if (!query.empty()) params += "q=" + percentEncode(query);
  if (start > 0) params += std::string(params.empty() ? "" : "&") + "start=" + std::to_string(start);
  return htmlEscape(params.empty() ? href : href + "?" + params);
}

// What Kestro's own subjects say, so that a user rescuing a file knows which messages
// belong together: "kestro1: [p:1 n:<data id> t:a nm:... sz:<file size> ex:<part>]".
struct DataPartSubject {
  // Digits only, as captured by the regex below.
  std::string dataId;
  // At most 15 digits, so std::stoll in dataPartNote cannot overflow int64.
  std::string fileSize;
  // Up to 24 digits, kept as text and never converted to a number.
  std::string part;
};
// Uses regex_search rather than regex_match, so the marker is found anywhere in the subject, for
// example after a "Re: " prefix. nm:\S* accepts any name without spaces. Returns nothing when
// there is no match.
std::optional<DataPartSubject> dataPartOf(const std::string& subject) {
  // Static, so the pattern is compiled once and shared by all later calls.
  static const std::regex pattern(R"(kestro1: \[p:1 n:(\d+) t:a nm:\S* sz:(\d{1,15}) ex:(\d{1,24})\])");
  std::smatch match;
  if (!std::regex_search(subject, match, pattern)) return std::nullopt;
  return DataPartSubject{match[1], match[2], match[3]};
}

std::string dataPartNote(const DataPartSubject& part) {
  // This is the subject prefix shared by all data parts of one id, and it becomes the search query
  // of the "list them all" link. The trailing " t:a" keeps id 1 from also listing id 12, because
  // "n:12 t:a" does not contain "n:1 t:a".
  const std::string prefix = "kestro1: [p:1 n:" + part.dataId + " t:a";
  // The part number is escaped even though the regex admits only digits, so the note stays correct
  // if the pattern changes.
  return "<p class=\"note\">Part <strong class=\"part-number\">" + htmlEscape(part.part) + "</strong>" + " of the data of a Kestro file of " +
         htmlEscape(groupedNumber(std::stoll(part.fileSize))) +
         " bytes. To rescue the file, save the attachment of every part (<a href=\"" +
         listHref(WebmailFolder::Inbox, prefix, 0) +
         "\">list them all</a>) and join them, part 1 first, with Kestro's recover tool.</p>";
}

// A file entry: "kestro1: [p:<folder> n:<id> t:f nm:<name> sz:<size> ex:<data id>]". Names
// are Base64 with "+" and "-" for 62 and 63; the page shows the name only when it decodes.
struct FileEntrySubject {
  // Empty when the captured name does not decode, for example when its length is not a multiple of
  // 4. The note then leaves the name out.
  std::optional<std::string> name;
  std::string fileSize;
  std::string dataId;
};
// Unlike data parts, any folder number (p:\d+) matches here. The name class admits "+", "-" and
// "=" but neither "`", "~" nor "/".
std::optional<FileEntrySubject> fileEntryOf(const std::string& subject) {
  static const std::regex pattern(R"(kestro1: \[p:\d+ n:\d+ t:f nm:([A-Za-z0-9+=-]*) sz:(\d{1,15}) ex:(\d{1,24})\])");
  std::smatch match;
  if (!std::regex_search(subject, match, pattern)) return std::nullopt;
  std::string encoded = match[1];
  // Maps "+" and "-" onto the backquote and tilde that decodeB64AltChar reads as 62 and 63. Since
  // the class never admits "/" and every "+" is replaced, the decoder's refusal of "+" and "/"
  // cannot trigger here.
  for (char& c : encoded) c = c == '+' ? '`' : c == '-' ? '~' : c;
  return FileEntrySubject{decodeB64AltChar(encoded), match[2], match[3]};
}

std::string fileEntryNote(const FileEntrySubject& entry) {
  // The entry's ex: field is the data id. The prefix therefore lists the data-part subjects with
  // n: equal to it, the same search that dataPartNote links to.
  const std::string prefix = "kestro1: [p:1 n:" + entry.dataId + " t:a";
  // The decoded name can hold any bytes, so it is escaped like any other mail text.
  std::string named = entry.name ? "&ldquo;<strong class=\"file-name\">" + htmlEscape(*entry.name) + "</strong>&rdquo;" : "";
  return "<p class=\"note\">The entry of a Kestro file " + named + " of " +
         htmlEscape(groupedNumber(std::stoll(entry.fileSize))) + " bytes. Its content is in data messages: <a class=\"data-parts\" href=\"" +
         listHref(WebmailFolder::Inbox, prefix, 0) + "\">list its data parts</a>.</p>";
}

}  // namespace

// Pass `user` as null for pages shown before sign-in. `mainHtml` is inserted as it stands, because
// it is already HTML built by the body functions below.
std::string webmailPage(const std::string& title, const WebmailUser* user, WebmailFolder folder,
                        const std::string& mainHtml) {
  std::string header = "<header class=\"bar\"><a class=\"brand\" href=\"/webmail/\">Kestro <span>webmail</span></a>";
  if (user) {
    // The folder links appear only for a signed-in user.
    header += "<nav class=\"folders\">" + folderLink(WebmailFolder::Inbox, folder, "/webmail/", "Inbox") +
              folderLink(WebmailFolder::Trash, folder, "/webmail/trash", "Trash") + "</nav>";
    // Sign-out is a POST form carrying the user's csrf token, not a plain link.
    header += "<form class=\"signout\" method=\"post\" action=\"/webmail/logout\">" + hiddenToken(user->formToken) +
              "<span class=\"user\">" + htmlEscape(user->name) + "</span><button type=\"submit\">Sign out</button></form>";
  }
  header += "</header>";
  // The no-referrer meta tells the browser to send no Referer header when a link on the page is
  // followed. The escaped title gets " - Kestro webmail" appended.
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta name=\"referrer\" content=\"no-referrer\">"
         "<title>" + htmlEscape(title) + " - Kestro webmail</title>"
         "<link rel=\"stylesheet\" href=\"/webmail/style.css\"></head>\n<body>" +
         header + "\n<main>" + mainHtml + "</main>\n</body></html>\n";
}

// `typedUser` is written back into the user field, so a failed attempt keeps the name. The
// password field is never refilled. The token goes in a field named login_token, not csrf.
std::string signInBody(const std::string& loginFormToken, const std::string& notice, const std::string& typedUser) {
  std::string body = "<section class=\"signin\"><h1>Sign in</h1>"
                     "<p class=\"lead\">Read the mailbox that Kestro keeps your files in.</p>";
  // An empty notice adds nothing. A non-empty one is marked role="alert".
  if (!notice.empty()) body += "<p class=\"notice\" role=\"alert\">" + htmlEscape(notice) + "</p>";
  body += "<form method=\"post\" action=\"/webmail/login\">"
          "<input type=\"hidden\" name=\"login_token\" value=\"" + htmlEscape(loginFormToken) + "\">"
          "<label for=\"user\">User name</label>"
          "<input id=\"user\" name=\"user\" autocomplete=\"username\" autocapitalize=\"none\" required value=\"" +
          htmlEscape(typedUser) + "\">"
          "<label for=\"password\">Password</label>"
          "<input id=\"password\" type=\"password\" name=\"password\" autocomplete=\"current-password\" required>"
          "<button type=\"submit\">Sign in</button></form></section>";
  return body;
}

// The heading is "Trash" in the trash, "Search" when a query is set, and "Inbox" otherwise.
std::string threadListBody(const ThreadListView& view, const ThreadPage& page) {
  const bool trash = view.folder == WebmailFolder::Trash;
  std::string body = "<div class=\"tools\"><h1>";
  body += trash ? "Trash" : view.query.empty() ? "Inbox" : "Search";
  body += "</h1>";
  // The search form exists only outside the trash and posts to /webmail/, so every search runs
  // over the inbox.
  if (!trash)
    body += "<form class=\"search\" method=\"get\" action=\"/webmail/\" role=\"search\">"
            "<input type=\"search\" name=\"q\" value=\"" + htmlEscape(view.query) +
            "\" placeholder=\"Search subjects\" aria-label=\"Search subjects\">"
            "<button type=\"submit\">Search</button></form>";
  body += "</div>";

  // `shown` is what this page holds, which can be less than pageSize. For example, start 50 with
  // 20 threads and total 70 gives "51–70 of 70".
  const std::int64_t shown = static_cast<std::int64_t>(page.threads.size());
  std::string count;
  // A start at or past the total yields an empty page while total > 0. That case gets its own line
  // instead of an impossible range.
  if (shown > 0)
    count = fmt::format("{}&ndash;{} of {}", groupedNumber(view.start + 1), groupedNumber(view.start + shown),
                        groupedNumber(page.total));
  else if (page.total > 0)
    count = "Nothing on this page; " + groupedNumber(page.total) + " in all";
  else
    count = "No messages";
  // The query is appended to all three count texts.
  if (!view.query.empty()) count += " with &ldquo;" + htmlEscape(view.query) + "&rdquo; in the subject";
  body += "<p class=\"count\">" + count + "</p>";

  if (!page.threads.empty()) {
    body += "<ul class=\"threads\">";
    for (const auto& thread : page.threads) {
      std::string from = thread.author;
      // Threads with several messages show their count after the author, as "Ann (3)". The count
      // is added before escaping, together with the name.
      if (thread.messageCount > 1) from += " (" + std::to_string(thread.messageCount) + ")";
      // Threads are addressed by hexId of their id in the "th" parameter. An empty subject shows
      // "(no subject)". The date is made relative to view.now by threadListDate.
      body += std::string("<li") + (thread.unread ? " class=\"unread\"" : "") + "><a href=\"/webmail/message?th=" +
              hexId(thread.id) + "\"><span class=\"from\">" + htmlEscape(from) + "</span><span class=\"subject\">" +
              (thread.subject.empty() ? "(no subject)" : htmlEscape(thread.subject)) + "</span><span class=\"clip\">" +
              (thread.hasAttachment
                   ? "<img src=\"/webmail/clip.svg\" width=\"16\" height=\"16\" alt=\"has attachments\" title=\"has attachments\">"
                   : "") +
              "</span><span class=\"date\">" + htmlEscape(threadListDate(thread.updated, view.now)) +
              "</span></a></li>";
    }
    body += "</ul>";
  }

  std::string pages;
  // Steps back a full pageSize, clamped at 0. From start 30 with pageSize 50 the link goes to
  // start 0, which listHref writes without a start parameter.
  if (view.start > 0)
    pages += "<a rel=\"prev\" href=\"" + listHref(view.folder, view.query, std::max<std::int64_t>(0, view.start - view.pageSize)) +
             "\">&larr; Newer</a>";
  // The "Older" link appears only while threads remain past this page. With start 0, 50 shown and
  // total 120, it points to start 50.
  if (view.start + shown < page.total)
    pages += "<a rel=\"next\" href=\"" + listHref(view.folder, view.query, view.start + view.pageSize) + "\">Older &rarr;</a>";
  // The nav element is omitted when neither link applies.
  if (!pages.empty()) body += "<nav class=\"pages\">" + pages + "</nav>";
  return body;
}

std::string conversationBody(const Conversation& conversation, const std::string& formToken) {
  const auto& thread = conversation.thread;
  // The conversation counts as in the trash only when it has at least one message and all of them
  // are trashed. An empty conversation or a mixed one shows the Inbox back link and the trash
  // form.
  bool inTrash = !conversation.messages.empty();
  for (const auto& message : conversation.messages) inTrash = inTrash && message.trashed;
  std::string body = "<div class=\"tools\"><a class=\"back\" href=\"" +
                     std::string(inTrash ? "/webmail/trash\">&larr; Trash" : "/webmail/\">&larr; Inbox") + "</a>";
  if (!inTrash)
    body += "<form class=\"trash\" method=\"post\" action=\"/webmail/trash-thread\">" + hiddenToken(formToken) +
            "<input type=\"hidden\" name=\"th\" value=\"" + hexId(thread.id) +
            "\"><button type=\"submit\" class=\"danger\">Move to trash</button></form>";
  // Empty subjects fall back to "(no subject)", as in the list.
  body += "</div><h1 class=\"subject\">" + (thread.subject.empty() ? "(no subject)" : htmlEscape(thread.subject)) + "</h1>";
  if (inTrash) body += "<p class=\"notice\">This conversation is in the trash.</p>";
  // Each note is added when its own pattern is found in the thread subject; the two checks are
  // independent.
  if (auto part = dataPartOf(thread.subject)) body += dataPartNote(*part);
  if (auto entry = fileEntryOf(thread.subject)) body += fileEntryNote(*entry);

  for (const auto& message : conversation.messages) {
    // Each message gets an id of "m" plus its hex id, so a URL fragment can point at it.
    body += "<article class=\"message\" id=\"m" + hexId(message.id) + "\"><dl class=\"meta\">";
    body += "<dt>From</dt><dd class=\"sender\">" + htmlEscape(message.senderUser) + " &lt;" +
            htmlEscape(message.senderAddress) + "&gt;</dd>";
    if (!message.to.empty()) body += "<dt>To</dt><dd>" + htmlEscape(message.to) + "</dd>";
    if (!message.cc.empty()) body += "<dt>Cc</dt><dd>" + htmlEscape(message.cc) + "</dd>";
    body += "<dt>Date</dt><dd>" + htmlEscape(fullDate(message.sent)) + "</dd></dl>";
    // A message's own subject is shown only in multi-message conversations and only where it
    // differs from the thread subject.
    if (conversation.messages.size() > 1 && message.subject != thread.subject)
      body += "<p class=\"message-subject\">" + htmlEscape(message.subject) + "</p>";
    // The body is escaped into a pre element; the style sheet's pre-wrap keeps its line breaks and
    // wraps long lines.
    body += "<pre class=\"body\">" + htmlEscape(message.body) + "</pre>";
    if (!message.attachments.empty()) {
      body += "<section class=\"attachments\"><h2>Attachments</h2><ul>";
      for (const auto& attachment : message.attachments) {
        // The same cleaning as attachmentDisposition, so the link text matches the name the
        // download is saved under.
        const std::string name = downloadFileName(attachment.filename);
        // The link names the thread and the attachment id, not the message. Sizes of 1024 and up
        // add the exact count, e.g. 5242880 shows "5.0 MB (5,242,880 bytes)". Below 1024,
        // byteSizeText is already exact.
        body += "<li><img src=\"/webmail/clip.svg\" width=\"16\" height=\"16\" alt=\"\">"
                "<a class=\"attachment\" download href=\"/webmail/attachment?th=" + hexId(thread.id) +
                "&amp;att=" + std::to_string(attachment.id) + "\">" + htmlEscape(name) +
                "</a> <span class=\"size\">" + htmlEscape(byteSizeText(attachment.size)) +
                (attachment.size >= 1024 ? " (" + groupedNumber(attachment.size) + " bytes)" : "") +
                "</span></li>";
      }
      body += "</ul></section>";
    }
    body += "</article>";
  }
  return body;
}

// Reuses the sign-in card layout. Both texts are escaped, so callers pass plain text.
std::string noticeBody(const std::string& heading, const std::string& text) {
  return "<section class=\"signin\"><h1>" + htmlEscape(heading) + "</h1><p>" + htmlEscape(text) +
         "</p><p><a href=\"/webmail/\">Back to the mailbox</a></p></section>";
}

const std::string& webmailStyleSheet() {
  // Built once on first call. The returned reference stays valid for the rest of the program.
  // Under 40rem the media query regroups each thread row into from/date/clip over a full-width
  // subject.
  static const std::string css = R"css(
:root { --ink: #1d2733; --muted: #5d6b7a; --line: #dde3ea; --accent: #1f6f78; --accent-dark: #17545b;
        --paper: #ffffff; --ground: #f3f5f8; --danger: #b3261e; --unread: #eef6f7; }
* { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; }
body { margin: 0; background: var(--ground); color: var(--ink);
       font: 16px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "DejaVu Sans", sans-serif; }
a { color: var(--accent); }
.bar { display: flex; flex-wrap: wrap; align-items: center; gap: .5rem 1.25rem; padding: .6rem 1.25rem;
       background: var(--accent); color: #fff; }
.bar a { color: #fff; text-decoration: none; }
.brand { font-weight: 700; font-size: 1.15rem; letter-spacing: .01em; }
.brand span { font-weight: 400; opacity: .85; }
.folders { display: flex; gap: .25rem; }
.folders a { padding: .3rem .75rem; border-radius: 999px; }
.folders a:hover { background: rgba(255,255,255,.15); }
.folders a.current { background: rgba(255,255,255,.25); font-weight: 600; }
.signout { margin-left: auto; display: flex; align-items: center; gap: .75rem; }
.signout .user { opacity: .9; }
.signout button { background: transparent; color: #fff; border: 1px solid rgba(255,255,255,.6); padding: .3rem .8rem; }
.signout button:hover { background: rgba(255,255,255,.15); }
main { max-width: 64rem; margin: 1.25rem auto; padding: 0 1rem; }
h1 { font-size: 1.5rem; margin: 0; overflow-wrap: anywhere; }
h2 { font-size: 1rem; margin: 0 0 .5rem; color: var(--muted); }
button, input { font: inherit; }
button { cursor: pointer; border: 1px solid var(--accent); background: var(--accent); color: #fff;
         padding: .45rem 1rem; border-radius: 6px; }
button:hover { background: var(--accent-dark); }
button.danger { background: var(--paper); color: var(--danger); border-color: var(--danger); }
button.danger:hover { background: #fbeceb; }
input[type=search], input[type=password], input:not([type]) { padding: .45rem .6rem; border: 1px solid #b9c3ce;
         border-radius: 6px; background: var(--paper); color: var(--ink); min-width: 0; }
.tools { display: flex; flex-wrap: wrap; align-items: center; justify-content: space-between; gap: .75rem;
         margin-bottom: .75rem; }
.search { display: flex; gap: .5rem; flex: 1 1 18rem; max-width: 32rem; }
.search input { flex: 1; }
.count { color: var(--muted); margin: 0 0 .5rem; font-size: .9rem; }
.threads { list-style: none; margin: 0; padding: 0; background: var(--paper); border: 1px solid var(--line);
           border-radius: 8px; overflow: hidden; }
.threads li + li { border-top: 1px solid var(--line); }
.threads a { display: grid; grid-template-columns: 9rem minmax(0, 1fr) 1.5rem 5.5rem; gap: .75rem; align-items: center;
             padding: .6rem 1rem; color: var(--ink); text-decoration: none; }
.threads a:hover { background: #f7f9fb; }
.threads li.unread a { background: var(--unread); font-weight: 600; }
.from, .subject { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.subject { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: .9rem; }
h1.subject { font-size: 1.1rem; white-space: normal; overflow-wrap: anywhere; margin: .25rem 0 1rem; }
.clip { display: flex; justify-content: center; }
.date { text-align: right; color: var(--muted); font-size: .9rem; white-space: nowrap; }
.pages { display: flex; justify-content: space-between; margin-top: .75rem; }
.pages a[rel=next] { margin-left: auto; }
.message { background: var(--paper); border: 1px solid var(--line); border-radius: 8px; padding: 1rem 1.25rem;
           margin-top: 1rem; }
.meta { display: grid; grid-template-columns: max-content minmax(0, 1fr); gap: .2rem 1rem; margin: 0 0 1rem;
        font-size: .95rem; }
.meta dt { color: var(--muted); }
.meta dd { margin: 0; overflow-wrap: anywhere; }
.body { white-space: pre-wrap; overflow-wrap: anywhere; margin: 0; padding: .75rem; background: var(--ground);
        border-radius: 6px; font: .9rem/1.5 ui-monospace, "DejaVu Sans Mono", monospace; }
.attachments { margin-top: 1rem; }
.attachments ul { list-style: none; margin: 0; padding: 0; }
.attachments li { display: flex; flex-wrap: wrap; align-items: center; gap: .5rem; padding: .5rem .75rem;
                  border: 1px solid var(--line); border-radius: 6px; margin-bottom: .5rem; }
.attachments a { font-weight: 600; overflow-wrap: anywhere; }
.size { color: var(--muted); font-size: .9rem; }
.note { background: #fff8e1; border: 1px solid #f0d68a; border-radius: 6px; padding: .6rem .9rem; }
.notice { background: #fdecea; border: 1px solid #f1b8b2; border-radius: 6px; padding: .6rem .9rem; }
.back { text-decoration: none; }
.signin { max-width: 24rem; margin: 3rem auto; background: var(--paper); border: 1px solid var(--line);
          border-radius: 10px; padding: 1.5rem 1.75rem; }
.signin .lead { color: var(--muted); margin-top: .25rem; }
.signin form { display: grid; gap: .4rem; }
.signin label { font-weight: 600; margin-top: .5rem; }
.signin button { margin-top: 1rem; padding: .6rem; }
@media (max-width: 40rem) {
  .bar { padding: .6rem .75rem; }
  .signout .user { display: none; }
  main { margin-top: .75rem; padding: 0 .5rem; }
  .threads a { grid-template-columns: minmax(0, 1fr) auto 1.25rem; grid-template-areas: "from date clip" "subject subject subject";
               gap: .15rem .5rem; padding: .6rem .75rem; }
  .from { grid-area: from; } .date { grid-area: date; } .clip { grid-area: clip; }
  .subject { grid-area: subject; white-space: normal; overflow-wrap: anywhere; }
  .message { padding: .75rem; }
  .signin { margin: 1.5rem auto; padding: 1.25rem; }
}
)css";
  return css;
}

const std::string& paperclipPicture() {
  // A 16×16 outline whose stroke colour equals the style sheet's --muted value. Built once and
  // returned by reference, like the style sheet.
  static const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"16\" height=\"16\">"
      "<path d=\"M16.5 6.5v10a4.5 4.5 0 0 1-9 0V5a3 3 0 0 1 6 0v10.5a1.5 1.5 0 0 1-3 0V6.5\" fill=\"none\" "
      "stroke=\"#5d6b7a\" stroke-width=\"1.8\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>\n";
  return svg;
}

}  // namespace kestro::mailservice

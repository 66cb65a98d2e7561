/*
 * Builds four fixed pages once when installed and registers GET handlers under "/kestro/" on the
 * given httplib server, each returning its prebuilt text. The version is HTML-escaped for the
 * update page but sent unescaped in the plain-text page.
 */
#include "mailservice/maker_pages.h"

#include "mailservice/webmail_view_text.h"

namespace kestro::mailservice {

namespace {
// Nothing is escaped here, so callers pass fixed text or text already escaped.
std::string page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title + "</title></head>\n<body><h1>" +
         title + "</h1>\n" + body + "\n</body></html>\n";
}
}  // namespace

void installMakerPages(httplib::Server& server, const std::string& latestVersion) {
  const std::string version = htmlEscape(latestVersion);
  const std::string home =
      page("Kestro", "<p>Kestro keeps a tree of files in a mail account.</p>\n"
                     "<ul><li><a href=\"update.html\">Get the newest version</a></li>\n"
                     "<li><a href=\"group.html\">Discussion group</a></li></ul>");
  const std::string update =
      page("Kestro " + version, "<p>The newest version of Kestro is " + version +
                                    ".</p>\n<p>Install it with your package manager or build it from its sources; "
                                    "your files stay in your mailbox.</p>");
  const std::string group = page("Kestro discussion group",
                                 "<p>Questions, ideas and reports about Kestro are welcome here.</p>");
  // Each lambda captures its string by value, so the page outlives this function's locals for as
  // long as the server keeps the handler.
  server.Get("/kestro/", [home](const httplib::Request&, httplib::Response& response) {
    response.set_content(home, "text/html; charset=UTF-8");
  });
  // The text page sends the raw version followed by one newline, so its first line is the version.
  server.Get("/kestro/latest-version.txt", [latestVersion](const httplib::Request&, httplib::Response& response) {
    response.set_content(latestVersion + "\n", "text/plain; charset=UTF-8");
  });
  server.Get("/kestro/update.html", [update](const httplib::Request&, httplib::Response& response) {
    response.set_content(update, "text/html; charset=UTF-8");
  });
  server.Get("/kestro/group.html", [group](const httplib::Request&, httplib::Response& response) {
    response.set_content(group, "text/html; charset=UTF-8");
  });
}

}  // namespace kestro::mailservice

#pragma once
// The HTML of the webmail view: the page frame, the sign-in form, the message list and
// the message page, plus the style sheet and the paperclip picture they use. Every text
// that comes from mail or from a request passes through htmlEscape here; callers hand in
// raw bytes. Pages load nothing but /webmail/style.css and /webmail/clip.svg and hold no
// script, so they work under a policy that allows none.

#include <cstdint>
#include <string>

#include "mailservice/mail_store.h"

namespace kestro::mailservice {

inline constexpr const char* WEBMAIL_PATH = "/webmail/";

// Who is signed in, for the header bar; `formToken` goes into the sign-out form.
struct WebmailUser {
  std::string name;
  std::string formToken;
};

enum class WebmailFolder { Inbox, Trash, None };

// A whole page. `user` null: the header shows no folders and no sign-out.
std::string webmailPage(const std::string& title, const WebmailUser* user, WebmailFolder folder,
                        const std::string& mainHtml);

// The sign-in form; `notice` is a line shown above it (empty: none).
std::string signInBody(const std::string& loginFormToken, const std::string& notice, const std::string& typedUser);

struct ThreadListView {
  WebmailFolder folder = WebmailFolder::Inbox;
  std::string query;  // the subject search as typed; empty: the whole folder
  std::int64_t start = 0;
  std::int64_t pageSize = 50;
  std::int64_t now = 0;  // what "today" is for the dates
};
std::string threadListBody(const ThreadListView& view, const ThreadPage& page);

// One conversation with its messages, attachment links and (unless it is in the trash) the
// form that moves it there.
std::string conversationBody(const Conversation& conversation, const std::string& formToken);

// A short page body for an error or a refusal.
std::string noticeBody(const std::string& heading, const std::string& text);

const std::string& webmailStyleSheet();
const std::string& paperclipPicture();  // SVG

}  // namespace kestro::mailservice

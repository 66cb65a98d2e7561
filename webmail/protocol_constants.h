#pragma once
// Field positions of the records the client reads from data pages.

#include <cstddef>

namespace kestro {

// Thread record ("t").
inline constexpr std::size_t T_THREADID = 0;
inline constexpr std::size_t T_UNREAD = 1;
inline constexpr std::size_t T_STAR = 2;
inline constexpr std::size_t T_DATE_HTML = 3;
inline constexpr std::size_t T_AUTHORS_HTML = 4;
inline constexpr std::size_t T_FLAGS = 5;
inline constexpr std::size_t T_SUBJECT_HTML = 6;
inline constexpr std::size_t T_SNIPPET_HTML = 7;
inline constexpr std::size_t T_CATEGORIES = 8;
inline constexpr std::size_t T_ATTACH_HTML = 9;
inline constexpr std::size_t T_MATCHING_MSGID = 10;
inline constexpr std::size_t T_EXTRA_SNIPPET = 11;

// Message record ("mi", drafts "di").
inline constexpr std::size_t MI_FLAGS = 0;
inline constexpr std::size_t MI_NUM = 1;
inline constexpr std::size_t MI_MSGID = 2;
inline constexpr std::size_t MI_STAR = 3;
inline constexpr std::size_t MI_REFMSG = 4;
inline constexpr std::size_t MI_AUTHORNAME = 5;
inline constexpr std::size_t MI_AUTHORFIRSTNAME = 6;
inline constexpr std::size_t MI_AUTHOREMAIL = 7;
inline constexpr std::size_t MI_MINIHDRHTML = 8;
inline constexpr std::size_t MI_DATEHTML = 9;
inline constexpr std::size_t MI_TO = 10;
inline constexpr std::size_t MI_CC = 11;
inline constexpr std::size_t MI_BCC = 12;
inline constexpr std::size_t MI_REPLYTO = 13;
inline constexpr std::size_t MI_DATE = 14;
inline constexpr std::size_t MI_SUBJECT = 15;
inline constexpr std::size_t MI_SNIPPETHTML = 16;
inline constexpr std::size_t MI_ATTACHINFO = 17;
inline constexpr std::size_t MI_KNOWNAUTHOR = 18;
inline constexpr std::size_t MI_PHISHWARNING = 19;
inline constexpr std::size_t DI_BODY = 19;

// Attachment record (element of the list at MI_ATTACHINFO).
inline constexpr std::size_t A_ID = 0;
inline constexpr std::size_t A_FILENAME = 1;
inline constexpr std::size_t A_MIMETYPE = 2;
inline constexpr std::size_t A_FILESIZE = 3;

}  // namespace kestro

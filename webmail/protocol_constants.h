/*
 * Names the fixed protocol values of the web client in one place. These are the zero-based
 * positions of fields in the records that _parsePage files under each item code, the item codes
 * themselves, and the names and values of request parameters. A position indexes a DataPackRecord,
 * and an item code is a key of DataPackItems.
 */
#pragma once
// The web client's protocol: item codes of data pages, field positions of the records
// under them, and the names and values of request parameters. Values are sent and
// compared exactly as written.

#include <cstddef>

namespace kestro {

// Thread record ("t").
inline constexpr std::size_t T_THREADID = 0;
// Thread positions run from 0 to 11 without gaps, so a record needs at least 12 elements before
// T_EXTRA_SNIPPET can be read.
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
// Message and draft records share positions 0 to 18 under these names. Only position 19 has a
// different name in each.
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
// This element is a nested list, not a scalar. _parsePage keeps it as one element of the message
// record, because only the top-level elements after the code can become separate records.
inline constexpr std::size_t MI_ATTACHINFO = 17;
inline constexpr std::size_t MI_KNOWNAUTHOR = 18;
inline constexpr std::size_t MI_PHISHWARNING = 19;
// Same position as MI_PHISHWARNING. Which name applies depends on whether the record was filed
// under D_MSGINFO or D_DRAFTINFO.
inline constexpr std::size_t DI_BODY = 19;

// Attachment record (element of the list at MI_ATTACHINFO).
inline constexpr std::size_t A_ID = 0;
// Attachment positions run from 0 to 3, so an attachment record needs four elements to reach
// A_FILESIZE.
inline constexpr std::size_t A_FILENAME = 1;
inline constexpr std::size_t A_MIMETYPE = 2;
inline constexpr std::size_t A_FILESIZE = 3;

// Thread list summary ("ts"); position 5 has no name.
inline constexpr std::size_t TS_START = 0;
inline constexpr std::size_t TS_NUM = 1;
inline constexpr std::size_t TS_TOTAL = 2;
inline constexpr std::size_t TS_ESTIMATES = 3;
inline constexpr std::size_t TS_TITLE = 4;
// Because position 5 is skipped, TS_TIMESTAMP and TS_TOTAL_MSGS sit at 6 and 7, not at 5 and 6.
inline constexpr std::size_t TS_TIMESTAMP = 6;
inline constexpr std::size_t TS_TOTAL_MSGS = 7;

// Conversation summary ("cs").
inline constexpr std::size_t CS_THREADID = 0;
// Conversation summary positions run from 0 to 9 without gaps, so CS_MATCHING_MSGID needs a record
// of ten elements.
inline constexpr std::size_t CS_SUBJECT = 1;
inline constexpr std::size_t CS_TITLE_HTML = 2;
inline constexpr std::size_t CS_SUMMARY_HTML = 3;
inline constexpr std::size_t CS_CATEGORIES = 4;
inline constexpr std::size_t CS_PREVNEXTTHREADIDS = 5;
inline constexpr std::size_t CS_THREAD_UPDATED = 6;
inline constexpr std::size_t CS_NUM_MSGS = 7;
inline constexpr std::size_t CS_ADKEY = 8;
inline constexpr std::size_t CS_MATCHING_MSGID = 9;

// Quota ("qu").
inline constexpr std::size_t QU_SPACEUSED = 0;
// Quota positions run from 0 to 3.
inline constexpr std::size_t QU_QUOTA = 1;
inline constexpr std::size_t QU_PERCENT = 2;
inline constexpr std::size_t QU_COLOR = 3;

// Label record (element of the one "ct" record).
inline constexpr std::size_t CT_NAME = 0;
// D(["ct",[["a",1],["b",2]]]) has a list as its second element, so _parsePage files one record,
// [["a",1],["b",2]], whose elements are label records indexed by CT_NAME and CT_COUNT.
inline constexpr std::size_t CT_COUNT = 1;

// Action result ("ar"): the integer 1 in AR_SUCCESS means success.
inline constexpr std::size_t AR_SUCCESS = 0;
// The parser reads "1" as an integer and "1.0" as a decimal, so only the former is the integer 1
// this success rule expects.
inline constexpr std::size_t AR_MSG = 1;

// Send result ("sr"): any true value (non-zero, non-empty) in SM_SUCCESS means success.
inline constexpr std::size_t SM_COMPOSEID = 0;
inline constexpr std::size_t SM_SUCCESS = 1;
inline constexpr std::size_t SM_MSG = 2;
// Send result positions run from 0 to 3.
inline constexpr std::size_t SM_NEWTHREADID = 3;

// Item codes.
inline constexpr const char* D_VERSION = "v";
// Item codes are the first text of each D([...]) list and the keys of DataPackItems. They are
// matched as whole texts, so "t" and "ts" are distinct items.
inline constexpr const char* D_QUOTA = "qu";
inline constexpr const char* D_DEFAULTSEARCH_SUMMARY = "ds";
inline constexpr const char* D_THREADLIST_SUMMARY = "ts";
inline constexpr const char* D_THREADLIST_END = "te";
// Same text as U_ACTION_THREAD below. One is a page item code and the other a request parameter,
// and they are equal by value only.
inline constexpr const char* D_THREAD = "t";
inline constexpr const char* D_CONV_SUMMARY = "cs";
inline constexpr const char* D_CONV_END = "ce";
inline constexpr const char* D_MSGINFO = "mi";
inline constexpr const char* D_DRAFTINFO = "di";
inline constexpr const char* D_MSGBODY = "mb";
inline constexpr const char* D_MSGATT = "ma";
inline constexpr const char* D_COMPOSE = "c";
inline constexpr const char* D_CONTACT = "co";
inline constexpr const char* D_CATEGORIES = "ct";
// "cta" is a code of its own, not a record under "ct".
inline constexpr const char* D_CATEGORIES_COUNT_ALL = "cta";
inline constexpr const char* D_ACTION_RESULT = "ar";
inline constexpr const char* D_SENDMAIL_RESULT = "sr";
inline constexpr const char* D_PREFERENCES = "p";
inline constexpr const char* D_PREFERENCES_PANEL = "pp";
inline constexpr const char* D_FILTERS = "fi";
inline constexpr const char* D_GAIA_NAME = "gn";
inline constexpr const char* D_INVITE_STATUS = "i";
inline constexpr const char* D_END_PAGE = "e";
inline constexpr const char* D_LOADING = "l";
inline constexpr const char* D_LOADED_SUCCESS = "ld";
inline constexpr const char* D_LOADED_ERROR = "le";
inline constexpr const char* D_QUICKLOADED = "ql";

// Request parameters and values sent by the client.
inline constexpr const char* U_VIEW = "view";
// The view values the client sends are "tl", "cv", "up", "sm" and "att"; the other view values are
// listed further down.
inline constexpr const char* U_THREADLIST_VIEW = "tl";
inline constexpr const char* U_CONVERSATION_VIEW = "cv";
inline constexpr const char* U_UPDATE_VIEW = "up";
inline constexpr const char* U_SENDMAIL_VIEW = "sm";
inline constexpr const char* U_ATTACHMENT_VIEW = "att";
inline constexpr const char* U_SEARCH = "search";
inline constexpr const char* U_INBOX_SEARCH = "inbox";
inline constexpr const char* U_ALL_SEARCH = "all";
inline constexpr const char* U_QUERY_SEARCH = "query";
inline constexpr const char* U_START = "start";
// "th" here differs from U_ACTION_THREAD "t" and from U_PRINT_THREAD "pth"; each is a separate
// parameter text.
inline constexpr const char* U_THREAD = "th";
inline constexpr const char* U_ACTION = "act";
inline constexpr const char* U_ACTION_TOKEN = "at";
inline constexpr const char* U_ACTION_THREAD = "t";
inline constexpr const char* U_ACTION_MESSAGE = "m";
// Of the actions, only "tr" and "dm" are sent; the rest are listed further down.
inline constexpr const char* U_MARKTRASH_ACTION = "tr";
inline constexpr const char* U_DELETEMESSAGE_ACTION = "dm";
inline constexpr const char* U_REFERENCED_MSG = "rm";
inline constexpr const char* U_DRAFT_MSG = "draft";
inline constexpr const char* U_COMPOSEID = "cmid";
inline constexpr const char* U_COMPOSE_TO = "to";
inline constexpr const char* U_COMPOSE_CC = "cc";
inline constexpr const char* U_COMPOSE_BCC = "bcc";
inline constexpr const char* ACTION_TOKEN_COOKIE = "GMAIL_AT";

// Views, search kinds, actions and compose fields of the interface that the client
// never sends; kept so that the names stay in one place.
inline constexpr const char* U_SAVEDRAFT_VIEW = "sd";
inline constexpr const char* U_ORIGINAL_MESSAGE_VIEW = "om";
inline constexpr const char* U_PAGE_VIEW = "page";
inline constexpr const char* U_COMPOSE_VIEW = "cm";
inline constexpr const char* U_PRINT_VIEW = "pt";
inline constexpr const char* U_PREFERENCES_VIEW = "pr";
inline constexpr const char* U_JSREPORT_VIEW = "jr";
inline constexpr const char* U_AD_VIEW = "ad";
inline constexpr const char* U_REPORT_BAD_RELATED_INFO_VIEW = "rbri";
inline constexpr const char* U_ADDRESS_VIEW = "address";
inline constexpr const char* U_ADDRESS_IMPORT_VIEW = "ai";
inline constexpr const char* U_SPELLCHECK_VIEW = "sc";
inline constexpr const char* U_INVITE_VIEW = "invite";
inline constexpr const char* U_DEBUG_ADS_RESPONSE_VIEW = "da";
inline constexpr const char* U_CATEGORY_SEARCH = "cat";
inline constexpr const char* U_STARRED_SEARCH = "starred";
inline constexpr const char* U_DRAFTS_SEARCH = "drafts";
inline constexpr const char* U_SENT_SEARCH = "sent";
inline constexpr const char* U_SPAM_SEARCH = "spam";
inline constexpr const char* U_TRASH_SEARCH = "trash";
inline constexpr const char* U_ADVANCED_SEARCH = "adv";
inline constexpr const char* U_CREATEFILTER_SEARCH = "cf";
inline constexpr const char* U_AS_FROM = "as_from";
inline constexpr const char* U_AS_TO = "as_to";
inline constexpr const char* U_AS_SUBJECT = "as_subj";
inline constexpr const char* U_AS_SUBSET = "as_subset";
inline constexpr const char* U_AS_HAS = "as_has";
inline constexpr const char* U_AS_HASNOT = "as_hasnot";
inline constexpr const char* U_AS_ATTACH = "as_attach";
inline constexpr const char* U_AS_WITHIN = "as_within";
inline constexpr const char* U_AS_DATE = "as_date";
// Same text as U_ALL_SEARCH, just as U_AS_SUBSET_INBOX matches U_INBOX_SEARCH. Each constant still
// names its own parameter value.
inline constexpr const char* U_AS_SUBSET_ALL = "all";
inline constexpr const char* U_AS_SUBSET_INBOX = "inbox";
inline constexpr const char* U_AS_SUBSET_STARRED = "starred";
inline constexpr const char* U_AS_SUBSET_SENT = "sent";
inline constexpr const char* U_AS_SUBSET_DRAFTS = "drafts";
inline constexpr const char* U_AS_SUBSET_SPAM = "spam";
inline constexpr const char* U_AS_SUBSET_TRASH = "trash";
inline constexpr const char* U_AS_SUBSET_ALLSPAMTRASH = "ast";
inline constexpr const char* U_AS_SUBSET_READ = "read";
inline constexpr const char* U_AS_SUBSET_UNREAD = "unread";
inline constexpr const char* U_AS_SUBSET_CATEGORY_PREFIX = "cat_";
inline constexpr const char* U_PREV_THREAD = "prev";
inline constexpr const char* U_NEXT_THREAD = "next";
inline constexpr const char* U_INBOX_ACTION = "ib";
inline constexpr const char* U_MARKREAD_ACTION = "rd";
inline constexpr const char* U_MARKUNREAD_ACTION = "ur";
inline constexpr const char* U_MARKSPAM_ACTION = "sp";
inline constexpr const char* U_UNMARKSPAM_ACTION = "us";
inline constexpr const char* U_ADDCATEGORY_ACTION = "ac_";
inline constexpr const char* U_REMOVECATEGORY_ACTION = "rc_";
inline constexpr const char* U_ADDSTAR_ACTION = "st";
inline constexpr const char* U_REMOVESTAR_ACTION = "xst";
inline constexpr const char* U_ADDSENDERTOCONTACTS_ACTION = "astc";
inline constexpr const char* U_DELETE_ACTION = "dl";
inline constexpr const char* U_EMPTYSPAM_ACTION = "es_";
inline constexpr const char* U_EMPTYTRASH_ACTION = "et_";
// Same text as PREFS_VIEW further down.
inline constexpr const char* U_SAVEPREFS_ACTION = "prefs";
inline constexpr const char* U_ADDRESS_ACTION = "a";
inline constexpr const char* U_CREATECATEGORY_ACTION = "cc_";
inline constexpr const char* U_DELETECATEGORY_ACTION = "dc_";
inline constexpr const char* U_RENAMECATEGORY_ACTION = "nc_";
// Same text as U_CREATEFILTER_SEARCH. The two are told apart only by the parameter they go with.
inline constexpr const char* U_CREATEFILTER_ACTION = "cf";
inline constexpr const char* U_REPLACEFILTER_ACTION = "rf";
inline constexpr const char* U_DELETEFILTER_ACTION = "df_";
inline constexpr const char* U_ACTION_PREF_PREFIX = "p_";
inline constexpr const char* U_COMPOSE_MODE = "cmode";
inline constexpr const char* U_COMPOSE_SUBJECT = "su";
inline constexpr const char* U_COMPOSE_BODY = "body";
inline constexpr const char* U_PRINT_THREAD = "pth";
// These view texts differ from the U_ view values: "conv" here against "cv" in
// U_CONVERSATION_VIEW, and "tlist" against "tl" in U_THREADLIST_VIEW.
inline constexpr const char* CONV_VIEW = "conv";
inline constexpr const char* TLIST_VIEW = "tlist";
inline constexpr const char* PREFS_VIEW = "prefs";
inline constexpr const char* HIST_VIEW = "hist";
inline constexpr const char* COMPOSE_VIEW = "comp";
// HIDDEN_ACTION, USER_ACTION and BACKSPACE_ACTION are plain ints, 0, 1 and 2, unlike the text
// values around them.
inline constexpr int HIDDEN_ACTION = 0;
inline constexpr int USER_ACTION = 1;
inline constexpr int BACKSPACE_ACTION = 2;
inline constexpr const char* CMD_SEARCH = "SEARCH";
// Six entries, in this order. Each matches the text of the U_ search value of the same name,
// U_INBOX_SEARCH and U_ALL_SEARCH included.
inline constexpr const char* STANDARD_FOLDERS[] = {"inbox", "starred", "all", "drafts", "sent", "spam"};

}  // namespace kestro

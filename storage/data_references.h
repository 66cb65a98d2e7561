#pragma once
// Which file entries name a data node. Two entries can share one data node when two
// runs moved the same file at once; its data must then outlive the first entry deleted.

#include <string>
#include <vector>

#include "storage/node_subject.h"
#include "webmail/mailbox.h"

namespace kestro {

// The subject search that finds every entry whose extra field is `dataId`
// (" ex:<id>]": a whole last word of the subject, so part indices and other ids do not match).
std::string buildDataReferenceSearch(const std::string& dataId);

// Every live file entry that names `dataId`, as parsed subjects, in search order.
// Throws GmailException when the search fails every attempt.
std::vector<ParsedSubject> entriesNamingData(Mailbox& session, const std::string& dataId);

}  // namespace kestro

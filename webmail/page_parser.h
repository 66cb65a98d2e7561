#pragma once
// Reads a data page of the mail service: an HTML page whose script carries the data as
// calls D([...]), one per item, each with one list whose first element is the item code.
//
// The page is escape-decoded as a whole first (unquote), then only the lines that begin
// with "D", ")", "," or "]" are kept, runs of commas are collapsed into one (the service
// writes empty positions that way), and the rest must be a sequence of D(value)
// statements over text literals, numbers and lists.

#include <string_view>

#include "webmail/data_pack_value.h"

namespace kestro {

// The items of the page: item code -> records in page order. A value whose first
// element is a list is a bunch of records; otherwise its values form one record.
// A call whose argument is not a list beginning with a text is skipped (and logged).
// A page without any data line gives empty items.
// Throws GmailError "Failed to parse data returned from gmail." when the page does not
// read; the reason goes to the console log.
DataPackItems _parsePage(std::string_view page);

}  // namespace kestro

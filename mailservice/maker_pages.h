#pragma once
// The maker's pages, served over plain HTTP: the home page "/kestro/", the latest-version
// page "/kestro/latest-version.txt" (first line: the newest version), the update page
// "/kestro/update.html" and the discussion group page "/kestro/group.html".

#include <httplib.h>

#include <string>

namespace kestro::mailservice {

inline constexpr const char* MAKER_PAGES_PATH = "/kestro/";

void installMakerPages(httplib::Server& server, const std::string& latestVersion);

}  // namespace kestro::mailservice

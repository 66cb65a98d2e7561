/*
 * Resolves command-line settings from one config file: the path given by the global option, or
 * otherwise kestro.ini from getProgramFile. Endpoints are read from that file, with each global
 * option that is set overriding its field, and the crypt-file password comes from the same file.
 */
#include "cli/cli_context.h"

#include "foundation/app_folders.h"
#include "foundation/startup_settings.h"

namespace kestro {

std::filesystem::path CliContext::configPath() const {
  return global.config ? *global.config : getProgramFile("kestro.ini");
}

ServiceEndpoints CliContext::endpoints() const {
  ServiceEndpoints endpoints = getServiceEndpoints(configPath());
  if (global.loginUrl) endpoints.loginUrl = *global.loginUrl;
  if (global.mailUrl) endpoints.mailUrl = *global.mailUrl;
  if (global.mailDomain) endpoints.mailDomain = *global.mailDomain;
  if (global.caFile) endpoints.caFile = *global.caFile;
  if (global.imapUrl) endpoints.imapUrl = *global.imapUrl;
  return endpoints;
}

std::string CliContext::cryptFilePassword() const { return getCryptFilePassword(configPath()); }

}  // namespace kestro

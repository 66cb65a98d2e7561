/*
 * Follows redirect answers for one request chain: openWithRedirects sends each request through the
 * transport, asks SmartRedirectHandler::redirectRequest for the next one and stops on 200 or 206,
 * on any other final status, or at the chain limits. redirectRequest picks the Location (or URI)
 * header, resolves it with libcurl's URL parser in resolveAddress and builds a bodiless GET that
 * keeps the earlier headers.
 */
#include "webmail/redirect_step.h"

#include <curl/curl.h>

#include <cctype>
#include <map>

#include "webmail/client_log.h"
#include "webmail/http_transport.h"

namespace kestro {

namespace {

// Lets a unique_ptr release a libcurl URL handle on every return path.
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// "http" + any number of "s" + "://": the text after it, or nothing.
std::optional<std::string_view> afterHttpScheme(std::string_view location) {
  if (location.rfind("http", 0) != 0) return std::nullopt;
  std::size_t at = 4;
  while (at < location.size() && location[at] == 's') ++at;
  if (location.substr(at, 3) != "://") return std::nullopt;
  return location.substr(at + 3);
}

bool isHttps(const std::string& url) {
  if (url.size() < 8) return false;
  std::string scheme = url.substr(0, 8);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https://";
}

}  // namespace

std::optional<std::string> resolveAddress(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // The base must parse first so a relative Location has something to resolve against. The flag
  // lets other schemes parse here so the check below can turn them away.
  if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* scheme = nullptr;
  char* full = nullptr;
  std::optional<std::string> resolved;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      (std::string_view(scheme) == "http" || std::string_view(scheme) == "https") &&
      curl_url_get(url.get(), CURLUPART_URL, &full, 0) == CURLUE_OK)
    resolved = std::string(full);
  // Both strings are freed whether or not they were obtained.
  curl_free(scheme);
  curl_free(full);
  return resolved;
}

std::optional<HttpRequest> SmartRedirectHandler::redirectRequest(const HttpRequest& request,
                                                                 const HttpResponse& answer) const {
  int status = answer.status;
  bool followable = request.method == "POST" ? (status == 301 || status == 302 || status == 303)
                                             : isRedirect(status);
  if (!followable) return std::nullopt;
  std::optional<std::string> location = answer.headers.get("Location");
  if (!location) location = answer.headers.get("URI");
  if (!location) return std::nullopt;
  std::optional<std::string> target = resolveAddress(request.url, *location);
  if (!target) return std::nullopt;
  // The session cookie travels with every request: never from https down to http.
  if (isHttps(request.url) && !isHttps(*target)) return std::nullopt;

  HttpRequest next;
  next.method = "GET";
  next.url = *target;
  next.headers = request.headers;
  next.headers.remove("Content-Type");
  next.headers.remove("Content-Length");
  if (status == 302 && !mailDomain_.empty()) {
    if (auto rest = afterHttpScheme(*location)) {
      std::string dottedDomain = "." + mailDomain_;
      std::size_t found = rest->find(dottedDomain);
      if (found != std::string_view::npos) next.headers.set("Host", std::string(rest->substr(0, found + dottedDomain.size())));
    }
  }
  return next;
}

std::optional<HttpResponse> openWithRedirects(HttpTransport& transport, const SmartRedirectHandler& handler,
                                              HttpRequest request) {
  // The starting address counts as one visit; operator[] below starts unseen addresses at 0.
  std::map<std::string, int> visits{{request.url, 1}};
  int redirects = 0;
  while (true) {
    HttpResponse answer = transport.perform(request);
    if (answer.status == 200 || answer.status == 206) return answer;
    if (!SmartRedirectHandler::isRedirect(answer.status)) {
      clientDiagnosticLog()->debug("{} {} answered {}", request.method, addressForDisplay(request.url), answer.status);
      return std::nullopt;
    }
    std::optional<HttpRequest> next = handler.redirectRequest(request, answer);
    if (!next) {
      clientDiagnosticLog()->debug("{} {} answered {}; not followed", request.method, addressForDisplay(request.url),
                                   answer.status);
      return std::nullopt;
    }
    // A fifth request to one address or an eleventh redirect is refused before it is sent.
    if (redirects + 1 > MAX_REDIRECTIONS || visits[next->url] >= MAX_REDIRECT_REPEATS) {
      clientDiagnosticLog()->debug("redirect chain from {} refused after {} redirects", addressForDisplay(request.url),
                                   redirects);
      return std::nullopt;
    }
    ++visits[next->url];
    ++redirects;
    // Only the new request survives; the earlier answer is dropped here.
    request = std::move(*next);
  }
}

}  // namespace kestro

/*
 * Drives the service over HTTPS with libcurl: each request gets a fresh easy handle, sends the
 * cookies held in the client's cookies map and writes every Set-Cookie of the answer back into it.
 * login posts the sign-in form and follows the CheckCookie link it gets, leaving the session
 * cookies and the action token in that map for later mail URLs and send forms. formEncode and
 * composeFormBody are the encoders login, mailUrl and send share.
 */
#include "tests/mailservice/wire_client.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <stdexcept>

namespace kestro::testing {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Decodes %XX only when two hex digits follow, so "a%2Fb" becomes "a/b" while "%zz" and a lone "%"
// stay as they are.
std::string unquotePercent(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Returning every byte counted tells libcurl the data was taken; any other count aborts the
// transfer.
size_t collectBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Called once per header line, the status line and the blank end line included; lines without a
// colon are skipped, names are lowercased for header(), and values lose the line end and leading
// spaces.
size_t collectHeader(char* data, size_t size, size_t count, void* target) {
  auto* answer = static_cast<WireAnswer*>(target);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    answer->headers.emplace_back(name, value);
    if (name == "set-cookie") answer->setCookies.push_back(value);
  }
  return size * count;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string WireAnswer::header(const std::string& lowerName) const {
  for (const auto& [name, value] : headers)
    if (name == lowerName) return value;
  return {};
}

// Letters, digits, "_", "." and "-" stay, space becomes "+", and every other byte becomes %XX in
// upper case, e.g. "a=b %" becomes "a%3Db+%25".
std::string formEncode(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Each field becomes a part closed by "\r\n--" and the boundary; files follow as parts named
// file0, file1 and so on, and an empty file name gives a bare "filename" attribute.
std::string composeFormBody(const std::vector<std::pair<std::string, std::string>>& fields,
                            const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string boundary = COMPOSE_BOUNDARY;
  auto escapeQuoted = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out;
  };
  auto textValue = [](const std::string& value) {
    // Line feeds travel as CR LF and a line beginning "From " gets ">" in front.
    std::string out;
    // E.g. "a\nFrom b" becomes "a\r\n>From b"; a value without a line feed passes unchanged.
    std::size_t from = 0;
    while (true) {
      std::size_t at = value.find('\n', from);
      std::string line = value.substr(from, at == std::string::npos ? std::string::npos : at - from);
      if (line.compare(0, 5, "From ") == 0) out += ">";
      out += line;
      if (at == std::string::npos) break;
      out += "\r\n";
      from = at + 1;
    }
    return out;
  };
  std::string body = "--" + boundary;
  for (const auto& [name, value] : fields)
    body += "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + textValue(value) + "\r\n--" + boundary;
  int index = 0;
  for (const auto& [name, bytes] : files) {
    body += "\r\nContent-Type: application/octet-stream\r\nContent-Disposition: form-data; name=\"file" +
            std::to_string(index++) + "\"; " + (name.empty() ? std::string("filename") : "filename=\"" + escapeQuoted(name) + "\"") +
            "\r\n\r\n" + bytes + "\r\n--" + boundary;
  }
  // The final "--" turns the last delimiter into the closing one.
  body += "--\r\n";
  return body;
}

WireClient::WireClient(ServiceEndpoints endpoints) : endpoints_(std::move(endpoints)) {
  // A function-local static runs curl_global_init once per process, and a failed result is kept,
  // so every later construction throws too.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) throw std::runtime_error("curl_global_init failed");
}

WireAnswer WireClient::perform(const std::string& url, const std::string* body, const std::string& contentType,
                               const std::vector<std::string>& extraHeaders) {
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  WireAnswer answer;
  std::string cookieHeader = "Cookie: ";
  bool first = true;
  for (const auto& [name, value] : cookies) {
    if (!first) cookieHeader += ";";
    cookieHeader += name + "=" + value;
    first = false;
  }
  curl_slist* raw = nullptr;
  raw = curl_slist_append(raw, cookieHeader.c_str());
  raw = curl_slist_append(raw, "User-Agent: Mozilla/4.0 (Compatible; MSIE 6.0)");
  // An empty Expect header stops libcurl from asking for 100-continue before sending a large POST
  // body.
  raw = curl_slist_append(raw, "Expect:");
  if (body) raw = curl_slist_append(raw, ("Content-Type: " + contentType).c_str());
  for (const auto& header : extraHeaders) raw = curl_slist_append(raw, header.c_str());
  std::unique_ptr<curl_slist, SlistFree> headers(raw);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_CAINFO, endpoints_.caFile.c_str());
  // Keeps libcurl from using signals for its timeouts, which matters when two threads perform
  // requests at once.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &answer);
  if (body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The size is set explicitly below, so a body holding zero bytes is sent whole.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  CURLcode rc = curl_easy_perform(c);
  // Only transport failures throw; an HTTP error status comes back in the answer.
  if (rc != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(rc) + " for " + url);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  // Each Set-Cookie stores the text up to ";" under its name, e.g. "k=v1; Path=/" stores v1 under
  // k; the value "EXPIRED" removes the cookie, and the attributes are ignored.
  for (const auto& setCookie : answer.setCookies) {
    auto eq = setCookie.find('=');
    std::string name = setCookie.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : setCookie.substr(eq + 1);
    value = value.substr(0, value.find(';'));
    if (value == "EXPIRED") cookies.erase(name); else cookies[name] = value;
  }
  return answer;
}

WireAnswer WireClient::get(const std::string& url, const std::vector<std::string>& extraHeaders) {
  return perform(url, nullptr, {}, extraHeaders);
}

WireAnswer WireClient::post(const std::string& url, const std::string& body, const std::string& contentType,
                            const std::vector<std::string>& extraHeaders) {
  return perform(url, &body, contentType, extraHeaders);
}

// Succeeds only if the sign-in answer is 200 and holds the CheckCookie link, and the GET of that
// decoded link, sent with the cookies just received, answers 200; the link runs to the next quote
// or to the end of the body.
bool WireClient::login(const std::string& user, const std::string& password) {
  std::string form = "Passwd=" + formEncode(password) + "&continue=" + formEncode(endpoints_.mailUrl) +
                     "&Email=" + formEncode(user);
  WireAnswer answer = post(endpoints_.loginUrl, form, "application/x-www-form-urlencoded");
  const std::string marker = "CheckCookie?continue=";
  auto at = answer.body.find(marker);
  if (answer.status != 200 || at == std::string::npos) return false;
  auto end = answer.body.find_first_of("\"'", at + marker.size());
  std::string link = answer.body.substr(at + marker.size(), end - at - marker.size());
  return get(unquotePercent(link)).status == 200;
}

std::string WireClient::mailUrl(const std::vector<std::pair<std::string, std::string>>& params) const {
  std::string url = endpoints_.mailUrl + "?";
  bool first = true;
  for (const auto& [name, value] : params) {
    if (!first) url += "&";
    url += formEncode(name) + "=" + formEncode(value);
    first = false;
  }
  return url;
}

WireAnswer WireClient::send(const std::string& to, const std::string& subject, const std::string& body,
                            const std::vector<std::pair<std::string, std::string>>& files, const std::string& at) {
  // An empty token means the session's own action-token cookie.
  std::string token = at.empty() ? cookies["GMAIL_AT"] : at;
  std::string form = composeFormBody({{"cc", ""}, {"msgbody", body}, {"subject", subject}, {"cmid", "1"}, {"to", to},
                                      {"draft", ""}, {"at", token}, {"th", ""}, {"rm", ""}, {"bcc", ""}, {"view", "sm"}},
                                     files);
  return post(endpoints_.mailUrl + "?", form, std::string("multipart/form-data; boundary=\"") + COMPOSE_BOUNDARY + "\"");
}

}  // namespace kestro::testing

/*
 * Shows an HTML view that reads Loading, fetches the update page on a BackgroundJob with libcurl
 * and, back on the GUI thread, shows the fetched page or a translated notice. Clicked links are
 * resolved against the page's address and opened by ShellOpen instead of inside the view.
 */
#include "dialogs/new_version_dialog.h"

#include <curl/curl.h>
#include <wx/sizer.h>

#include <mutex>
#include <stdexcept>

#include "dialogs/background_job.h"
#include "dialogs/shell_open.h"
#include "ostrel/html_text.h"
#include "foundation/translation.h"

namespace kestro {

namespace {

// At most 1 MiB of page is kept.
constexpr std::size_t MAX_PAGE_BYTES = 1024 * 1024;

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Returning 0 instead of `length` makes libcurl abort the transfer, so a page over the cap fails
// instead of being cut.
size_t collectPage(char* data, size_t size, size_t count, void* userdata) {
  auto* page = static_cast<std::string*>(userdata);
  const size_t length = size * count;
  if (page->size() + length > MAX_PAGE_BYTES) return 0;
  page->append(data, length);
  return length;
}

}  // namespace

std::string fetchWebPage(const std::string& address) {
  static std::once_flag once;
  // call_once runs the global init a single time even when fetches run on several worker threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
  if (!curl) throw std::runtime_error("cannot create an HTTP client");
  std::string page;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // An empty proxy turns proxies off, including ones named in the environment.
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");  // like every other request of the program
  // NOSIGNAL keeps libcurl from using signals for timeouts, which matters off the main thread.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  // 5 s to connect and 15 s in all bound how long the dialog's destructor can wait.
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collectPage);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &page);
  const CURLcode code = curl_easy_perform(curl.get());
  // The buffer's detail is preferred; where it stays empty, the generic text for the code is used.
  if (code != CURLE_OK) throw std::runtime_error(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // Any status below 400 returns the body.
  if (status >= 400) throw std::runtime_error("HTTP status " + std::to_string(status));
  return page;
}

MyHtmlWindow::MyHtmlWindow(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxHtmlWindow(parent, id, pos, size, wxHW_SCROLLBAR_AUTO | wxNO_FULL_REPAINT_ON_RESIZE) {
  SetStandardFonts();
}

std::string MyHtmlWindow::resolveLink(const std::string& href) const {
  if (href.find("://") != std::string::npos || href.rfind("mailto:", 0) == 0 || baseAddress_.empty()) return href;
  const std::size_t schemeEnd = baseAddress_.find("://");
  if (schemeEnd == std::string::npos) return href;
  if (!href.empty() && href[0] == '/') {
    const std::size_t hostEnd = baseAddress_.find('/', schemeEnd + 3);
    return baseAddress_.substr(0, hostEnd) + href;
  }
  const std::size_t lastSlash = baseAddress_.rfind('/');
  return (lastSlash > schemeEnd + 2 ? baseAddress_.substr(0, lastSlash + 1) : baseAddress_ + "/") + href;
}

void MyHtmlWindow::openLink(const std::string& href) { ShellOpen(resolveLink(href)); }

void MyHtmlWindow::OnLinkClicked(const wxHtmlLinkInfo& link) { openLink(std::string(link.GetHref().utf8_str())); }

// One growable cell lets the HTML view fill the dialog.
wxSizer* NewVersionDetectedDlgFunc(wxWindow* parent, bool call_fit, bool set_sizer) {
  auto* top = new wxFlexGridSizer(1, 0, 0);
  top->AddGrowableCol(0);
  top->AddGrowableRow(0);
  auto* view = new MyHtmlWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(300, 400));
  top->Add(view, 0, wxGROW | wxALL, 5);
  if (set_sizer) {
    parent->SetSizer(top);
    if (call_fit) top->SetSizeHints(parent);
  }
  return top;
}

KestroNewVersionDetectedDlg::KestroNewVersionDetectedDlg(wxWindow* parent, wxWindowID id, const wxString& title,
                                                         const std::string& updatePageUrl, const wxPoint& pos,
                                                         const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style),
      page_(std::make_shared<std::string>()),
      job_(std::make_unique<BackgroundJob>(*this)) {
  NewVersionDetectedDlgFunc(this, false, true);
  // NewVersionDetectedDlgFunc adds exactly one MyHtmlWindow, so this finds it by type.
  for (wxWindow* child : GetChildren()) {
    if (auto* view = dynamic_cast<MyHtmlWindow*>(child)) html_ = view;
  }
  html_->setBaseAddress(updatePageUrl);
  // Escaped so the characters of a translation show as text, not markup.
  html_->SetPage("<p>" + wxString::FromUTF8(htmlEscape(get_translate_text("Loading ..."))) + "</p>");
  SetSize(FromDIP(wxSize(300, 400)));
  // The worker captures its own share of the page buffer, not `this`; `done` reads it on the GUI
  // thread only after the worker is joined.
  auto page = page_;
  job_->start([page, updatePageUrl] { *page = fetchWebPage(updatePageUrl); },
              [this](const std::optional<std::string>& error) {
                settled_ = true;
                if (error) {
                  html_->SetPage("<p>" + wxString::FromUTF8(htmlEscape(get_translate_text(
                                             "The update page cannot be reached."))) + "</p>");
                } else {
                  // The fetched page is shown as HTML, unescaped.
                  html_->SetPage(wxString::FromUTF8(*page_));
                }
              });
}

// A fetch still running is waited for (it gives up within its time bound) rather than
// left behind with the notice gone.
KestroNewVersionDetectedDlg::~KestroNewVersionDetectedDlg() = default;

}  // namespace kestro

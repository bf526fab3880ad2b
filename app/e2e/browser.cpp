/*
 * Stands in for a browser in end-to-end runs: web addresses on the local machine are fetched over
 * HTTP right here, and other requests go to the wrapped launcher. OpenURI returns only after the
 * response has come, so its status tells whether the visit worked.
 */
#include "app/e2e/browser.h"

#include <httplib.h>

#include <string>
#include <string_view>

#include "internal/logging/log.h"
#include "internal/util/error.h"

namespace velmorant::e2e {
namespace {

// Ends with the colon, so only addresses with an explicit port match.
constexpr std::string_view kLoopback = "http://127.0.0.1:";

class Visiting final : public desktop::Launcher {
 public:
  explicit Visiting(std::shared_ptr<desktop::Launcher> desktop) : desktop_(std::move(desktop)) {}

  Status OpenURI(const std::string& uri) override {
    if (!uri.starts_with(kLoopback)) return desktop_->OpenURI(uri);
    const std::string rest = uri.substr(kLoopback.size());
    const size_t slash = rest.find('/');
    // With "8080/cb?x=1" left after the prefix, the client gets port 8080 and the path "/cb?x=1";
    // without a slash, the path is "/".
    const std::string hostPort = std::string(kLoopback) + rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    httplib::Client browser(hostPort);
    browser.set_follow_location(true);
    httplib::Result res = browser.Get(path);
    if (!res) return Fail(Errorf("visit {}: {}", uri, httplib::to_string(res.error())));
    // Redirects are followed, so this judges the final response.
    if (res->status < 200 || res->status > 299)
      return Fail(Errorf("visit {}: http {}", uri, res->status));
    logging::Info("test browser visited", {{"status", res->status}});
    return Ok();
  }
  Status ShowInFileManager(const std::string& hostPath, bool select) override {
    return desktop_->ShowInFileManager(hostPath, select);
  }
  Status OpenFolder(const std::string& hostFolder) override {
    return desktop_->OpenFolder(hostFolder);
  }

 private:
  std::shared_ptr<desktop::Launcher> desktop_;
};

}  // namespace

std::shared_ptr<desktop::Launcher> VisitingLauncher(std::shared_ptr<desktop::Launcher> desktop) {
  return std::make_shared<Visiting>(std::move(desktop));
}

}  // namespace velmorant::e2e

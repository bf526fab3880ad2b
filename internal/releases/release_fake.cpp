/*
 * Plays two kinds of release host on one loopback server, both fed from the same tag and file map,
 * and builds zip archives and digests for test data. Setters change that state while the server
 * runs, and the next request sees it. Each handler first records the request, which may already
 * answer it with a forced failure, and then looks up the tag or file. One mutex guards the state
 * shared by handlers and test code.
 */
#include "internal/releases/release_fake.h"

#include <openssl/evp.h>
#include <zip.h>

#include <nlohmann/json.hpp>

#include "internal/testing/loopback_http.h"
#include "internal/util/hex.h"

namespace velmorant::releases {

std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_source_t* mem = zip_source_buffer_create(nullptr, 0, 0, nullptr);
  // Closing the archive drops one reference to the source; this extra one keeps the buffer alive
  // to be read afterwards.
  zip_source_keep(mem);
  zip_t* za = zip_open_from_source(mem, ZIP_TRUNCATE, nullptr);
  for (const auto& [name, bytes] : entries) {
    // The final 0 leaves the bytes owned by the caller. They are read only when zip_close writes
    // the archive, so entries must stay unchanged until then.
    zip_file_add(za, name.c_str(), zip_source_buffer(za, bytes.data(), bytes.size(), 0),
                 ZIP_FL_ENC_UTF_8);
  }
  zip_close(za);
  std::string out;
  if (zip_source_open(mem) == 0) {
    char buf[8192];
    // Both the end of the data (0) and a read error (negative) stop the loop.
    zip_int64_t n;
    while ((n = zip_source_read(mem, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    zip_source_close(mem);
  }
  zip_source_free(mem);
  return out;
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Sets n to 32, so only that part of the buffer is encoded, giving 64 hex digits.
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  return util::HexEncode(std::span<const unsigned char>(md, n));
}

struct FakeReleaseHost::Impl {
  testing::LoopbackHttp http;
  mutable std::mutex mu;
  std::string tag;
  std::map<std::string, std::string> files;
  // 0 means that no failure is forced.
  int failStatus = 0;
  std::vector<Seen> seen;

  // Records the request; true when the forced failure answered it.
  bool record(const httplib::Request& req, httplib::Response& res) {
    // The lock is released on return. Handlers lock the same non-recursive mutex afterwards, so
    // they must not hold it when calling this.
    std::lock_guard lock(mu);
    // Recorded before the failure check, so refused requests are counted too.
    seen.push_back(
        {req.path, req.get_header_value("User-Agent"), req.get_header_value("Authorization")});
    if (failStatus == 0) return false;
    res.status = failStatus;
    return true;
  }
};

FakeReleaseHost::FakeReleaseHost() : impl_(std::make_unique<Impl>()) {
  // Handlers capture the Impl pointer, whose address stays the same for the life of the host.
  Impl* im = impl_.get();
  auto& srv = im->http.srv();
  srv.Get("/o/r/releases/latest", [im](const httplib::Request& req, httplib::Response& res) {
    if (im->record(req, res)) return;
    std::lock_guard lock(im->mu);
    if (im->tag.empty()) {
      res.status = 404;
      return;
    }
    res.status = 302;
    // The tag is the last path segment of the redirect target. No route is registered here for
    // that address, so a client has to read the tag from the header.
    res.set_header("Location", im->http.Base() + "/o/r/releases/tag/" + im->tag);
  });
  srv.Get("/o/r/releases/download/([^/]+)/(.+)",
          [im](const httplib::Request& req, httplib::Response& res) {
            if (im->record(req, res)) return;
            std::lock_guard lock(im->mu);
            auto it = im->files.find(req.matches[2]);
            // For /o/r/releases/download/v0.20.0/w the groups are v0.20.0 and w. Only the current
            // tag is served, and nothing matches while it is empty, as the first group needs at
            // least one character.
            if (req.matches[1] != im->tag || it == im->files.end()) {
              res.status = 404;
              return;
            }
            res.set_content(it->second, "application/octet-stream");
          });
  // Unlike the download route above, this one does not depend on the tag.
  srv.Get("/files/(.+)", [im](const httplib::Request& req, httplib::Response& res) {
    if (im->record(req, res)) return;
    std::lock_guard lock(im->mu);
    auto it = im->files.find(req.matches[1]);
    if (it == im->files.end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  });
  srv.Get("/api/v1/repos/o/r/releases/latest",
          [im](const httplib::Request& req, httplib::Response& res) {
            if (im->record(req, res)) return;
            std::lock_guard lock(im->mu);
            if (im->tag.empty()) {
              res.status = 404;
              return;
            }
            nlohmann::json assets = nlohmann::json::array();
            // The list is a snapshot in name order; files added later appear only in a newly
            // requested document.
            for (const auto& [name, bytes] : im->files) {
              assets.push_back(
                  {{"name", name}, {"browser_download_url", im->http.Base() + "/files/" + name}});
            }
            nlohmann::json doc = {{"tag_name", im->tag},
                                  {"html_url", im->http.Base() + "/o/r/releases/tag/" + im->tag},
                                  {"assets", assets}};
            res.set_content(doc.dump(), "application/json");
          });
  // Started last, so that every route is in place before the first request.
  im->http.Start();
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
FakeReleaseHost::~FakeReleaseHost() = default;

void FakeReleaseHost::SetTag(std::string tag) {
  std::lock_guard lock(impl_->mu);
  impl_->tag = std::move(tag);
}

void FakeReleaseHost::AddFile(std::string name, std::string bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->files[std::move(name)] = std::move(bytes);
}

void FakeReleaseHost::RemoveFile(const std::string& name) {
  std::lock_guard lock(impl_->mu);
  impl_->files.erase(name);
}

// Applies to all routes until it is called again; 0 restores normal answers.
void FakeReleaseHost::FailWith(int status) {
  std::lock_guard lock(impl_->mu);
  impl_->failStatus = status;
}

std::string FakeReleaseHost::Base() const { return impl_->http.Base(); }

Source FakeReleaseHost::Github() const {
  return Source{.Name = "github", .Base = Base(), .Owner = "o", .Repo = "r"};
}

Source FakeReleaseHost::Gitea(std::string token) const {
  return Source{.Name = "gitea",
                .Base = Base(),
                .Owner = "o",
                .Repo = "r",
                .gitea = true,
                .token = std::move(token)};
}

// Returns a copy made under the lock, so later requests do not change what the caller holds.
std::vector<FakeReleaseHost::Seen> FakeReleaseHost::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

int FakeReleaseHost::RequestCount() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(impl_->seen.size());
}

}  // namespace velmorant::releases

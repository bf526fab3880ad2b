// A release host for tests on loopback: answers like the public code host
// (latest-release redirect, release downloads) and like a self-hosted
// Gitea-style server (the latest-release API with its asset list), for one
// repository "o/r". It records every request with the headers that matter.
//
//   releases::FakeReleaseHost host;
//   host.SetTag("v0.20.0");
//   host.AddFile("checksums.txt", "...");
//   LatestResult latest = Latest(ctx, std::vector{host.Github()});
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/releases/releases.h"

namespace velmorant::releases {

// A zip archive of the entries in the given order, as bytes (libzip).
std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries);
// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string Sha256Hex(const std::string& bytes);

class FakeReleaseHost {
 public:
  struct Seen {
    std::string path;
    std::string userAgent;      // "" when none was sent
    std::string authorization;  // "" when none was sent
  };

  FakeReleaseHost();
  ~FakeReleaseHost();
  FakeReleaseHost(const FakeReleaseHost&) = delete;
  FakeReleaseHost& operator=(const FakeReleaseHost&) = delete;

  // The published tag; "" answers the latest-release queries with 404.
  void SetTag(std::string tag);
  // A release file: downloadable by the public-host path and listed among the
  // self-hosted release's assets (at "<Base>/files/<name>").
  void AddFile(std::string name, std::string bytes);
  void RemoveFile(const std::string& name);
  // Answers every request with this status instead (0 turns it off).
  void FailWith(int status);

  std::string Base() const;
  Source Github() const;                       // Name "github"
  Source Gitea(std::string token = "") const;  // Name "gitea", gitea flag set
  std::vector<Seen> Requests() const;
  int RequestCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmorant::releases

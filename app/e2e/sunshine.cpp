#include "app/e2e/sunshine.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "internal/config/config.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/service/service.h"
#include "internal/sunshine/fake_host.h"
#include "internal/sunshine/helper.h"
#include "internal/sunshine/release.h"
#include "internal/testing/loopback_http.h"
#include "internal/util/sha256.h"

namespace velmorant::e2e {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// The release the loopback API offers, and the package's Debian version.
constexpr const char* kTag = "v0.24.0";
// Written to the package's control file, from which the apt-get script copies it into the dpkg
// status; keep it in step with kTag.
constexpr const char* kDebVersion = "0.24.0-1";

// The stand-in package manager: "install -y ./<package>" unpacks the package
// under "<machine>/fs" and records it as installed in "<machine>/dpkg",
// with the unpacked files as the package's file list.
constexpr const char* kAptGet = R"(#!/bin/sh
set -e
root=$(dirname "$0")
if [ "$1" != install ] || [ "$2" != -y ] || [ $# -ne 3 ]; then
  echo "E: the test build's apt-get only installs one package file: $*"
  exit 100
fi
version=$(dpkg-deb -f "$3" Version)
echo "Unpacking sunshine ($version) ..."
dpkg-deb -x "$3" "$root/fs"
mkdir -p "$root/dpkg/info"
find "$root/fs" -type f > "$root/dpkg/info/sunshine.list"
printf 'Package: sunshine\nStatus: install ok installed\nVersion: %s\n\n' "$version" > "$root/dpkg/status"
echo "Setting up sunshine ($version) ..."
)";

struct Machine {
  std::string root;
  sunshine::HelperEnv env;
};

// Works out paths and callbacks but creates no folder or file, so the main process and each helper
// process can call it and arrive at the same machine. The layout's unit, program and dpkg paths
// must match where kAptGet unpacks and records.
Result<Machine> machine() {
  Result<std::string> data = config::UserDataDir(*platform::Current());
  if (!data) return Fail(data.error());
  Result<std::string> dataHost = fs::HostPath(*data);
  if (!dataHost) return Fail(dataHost.error());
  Machine m;
  m.root = *dataHost + "/e2e-host";
  sunshine::Layout& l = m.env.layout;
  l.configDir = sunshine::Layout::FromEnv().configDir;
  l.unitDirs = {m.root + "/fs/usr/lib/systemd/user"};
  l.dpkgStatus = m.root + "/dpkg/status";
  l.dpkgInfoDir = m.root + "/dpkg/info";
  l.path = m.root + "/fs/usr/bin";
  l.dataDir = *dataHost;
  // The install step runs as the user, through an elevator that asks nobody.
  m.env.elevator = {"/usr/bin/env"};
  // Has to sit directly in the root: the script takes its own folder as the machine to install
  // into.
  m.env.aptGet = m.root + "/apt-get";
  m.env.installTemp = *dataHost;  // the root step's own folder goes here
  // Captures a copy of the root, as `m` is gone by the time the factory is called.
  m.env.services = [root = m.root]() -> Result<std::unique_ptr<service::Services>> {
    return std::unique_ptr<service::Services>(std::make_unique<sunshine::FileServices>(root));
  };
  m.env.endLeftovers = [] {};  // the host is no process of its own here
  return m;
}

// The package of the stand-in host's executable; its bytes.
Result<std::string> makePackage(const std::string& root, const sunshine::FakeHost& host) {
  const std::string staging = root + "/package";
  std::error_code ec;
  // Clears the staging folder first, or files left by an earlier run would be packed too.
  stdfs::remove_all(staging, ec);
  host.InstallExecutable(staging + "/usr/bin");
  stdfs::create_directories(staging + "/DEBIAN", ec);
  const std::string control = fmt::format(
      "Package: sunshine\nVersion: {}\nArchitecture: {}\nMaintainer: Velmorant tests "
      "<tests@localhost>\nDescription: stand-in streaming host of the test build\n",
      kDebVersion, sunshine::debianArch());
  if (Result<void> w = hostfs::WriteFileAtomic(staging + "/DEBIAN/control", control); !w)
    return Fail(w.error());
  const std::string deb = root + "/sunshine.deb";
  // The option --root-owner-group marks the packed files as root's without this process being
  // root.
  Result<service::RunResult> built =
      service::Run({"dpkg-deb", "--root-owner-group", "-Zgzip", "--build", staging, deb}, "",
                   std::chrono::minutes(1));
  if (!built) return Fail(built.error());
  if (built->exitCode != 0) return Fail(Errorf("dpkg-deb: {}", built->output));
  return hostfs::ReadFile(deb, 64 << 20);
}

// Serves the latest release with the package as its asset.
void serveRelease(testing::LoopbackHttp& api, std::string package) {
  const std::string asset = sunshine::installerAsset(sunshine::ReleaseSource{});
  // The size and digest are taken here, while `package` still holds its bytes; the download
  // handler below moves them away.
  const json release = {
      {"tag_name", kTag},
      {"html_url", std::string("https://github.com/LizardByte/Sunshine/releases/tag/") + kTag},
      {"published_at", "2026-12-01T10:00:00Z"},
      {"assets", json::array({{{"name", asset},
                               {"browser_download_url", api.Base() + "/download/" + asset},
                               {"size", package.size()},
                               {"digest", "sha256:" + util::Sha256Hex(package)}}})}};
  // The body is rendered once and kept by the handler, so every request gets the same answer. Both
  // routes are in place before Start.
  api.srv().Get("/repos/LizardByte/Sunshine/releases/latest",
                [body = release.dump()](const httplib::Request&, httplib::Response& res) {
                  res.set_content(body, "application/json");
                });
  api.srv().Get("/download/" + asset,
                [package = std::move(package)](const httplib::Request&, httplib::Response& res) {
                  res.set_content(package, "application/vnd.debian.binary-package");
                });
  api.Start();
}

}  // namespace

bool isSunshineMode(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "--sunshine-helper" || args[0] == "--sunshine-install");
}

// Expects isSunshineMode to have accepted `args`, as it reads args[0] unchecked. That word is
// dropped, and the rest goes to the mode as its own arguments.
int runSunshineMode(const std::vector<std::string>& args) {
  Result<Machine> m = machine();
  if (!m) {
    std::fprintf(stderr, "velmorant-e2e: %s\n", m.error().message().c_str());
    return 5;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "--sunshine-helper") return sunshine::RunHelper(rest, m->env);
  return sunshine::RunInstall(rest, m->env);
}

Status addSunshine(app::AppOptions& o) {
  Result<Machine> m = machine();
  if (!m) return Fail(m.error());
  std::error_code ec;
  stdfs::create_directories(m->root, ec);
  if (ec) return Fail(Errorf("mkdir {}: {}", m->root, ec.message()));
  if (Result<void> w = hostfs::WriteFileAtomic(m->env.aptGet, kAptGet, 0755); !w)
    return Fail(w.error());

  // Static, so both servers go on answering after this function returns. The host is a pointer
  // because it can be made only once the layout is known.
  static std::unique_ptr<sunshine::FakeHost> host;
  static testing::LoopbackHttp releases;
  host = std::make_unique<sunshine::FakeHost>(m->env.layout, "", "");
  // The state is filled in before Start, so the first request already finds the waiting pairing.
  host->Change([](sunshine::FakeHost::State& s) {
    s.virtualHID = true;
    s.pairings =
        json::array({{{"id", "moonlight-1"}, {"name", "Гостиная"}, {"address", "192.168.1.40"}}});
  });
  host->Start();
  Result<std::string> package = makePackage(m->root, *host);
  if (!package) return Fail(Wrap(package.error(), "the stand-in host's package"));
  serveRelease(releases, std::move(*package));

  // Set before the environment is moved into its shared, constant form, after which it can no
  // longer be changed.
  m->env.releaseAPI = releases.Base();
  o.sunshine = std::make_shared<const sunshine::HelperEnv>(std::move(m->env));
  return Ok();
}

}  // namespace velmorant::e2e

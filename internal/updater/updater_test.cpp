/*
 * Tests the updater from check to cleanup against a fake release host, a temporary program folder
 * and a fixed clock. The Check tests cover when an update is offered, when it is not and which
 * message a failure gives. The Apply tests then feed such an offer back in and look at the folder
 * afterwards: the new program and its rollback copy on success, the old program and no leftovers
 * on failure. The last tests call the start-up helpers directly, cleanupOldExe on prepared files
 * and the own-path functions on sample texts.
 */
#include "internal/updater/updater.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "internal/logging/log.h"
#include "internal/releases/release_fake.h"
#include "internal/testing/child.h"
#include "internal/testing/loopback_http.h"
#include "internal/testing/mounts.h"
#include "internal/testing/temp_dir.h"
#include "internal/util/clock.h"
#include "internal/util/strings.h"

namespace velmorant::updater {
namespace {

using releases::FakeReleaseHost;
using releases::Sha256Hex;
using releases::ZipOf;

// Must equal what assetBaseName builds from the default Repo, the tag v0.20.0 and the amd64
// suffix, because Check looks the archive up by that exact name.
const char* const kArchive = "Velmorant-v0.20.0-linux-amd64.zip";

// The unnamed stream is closed at the end of its statement, so the bytes are written out before
// the mode is set. chmod is needed since a stream creates files without execute permission.
void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0755) {
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

struct UpdaterFixture : ::testing::Test {
  FakeReleaseHost host;
  testing::TempDir dir;
  // As Unix time this is 2025-12-06 05:46:40 UTC, far enough inside the month that no local offset
  // moves it out of December.
  FakeClock clock{1765000000};
  Context ctx = Context::Background();
  // Initialised from `dir`, so it must stay declared after it.
  std::string exe = dir.Sub("app/velmorant");

  void SetUp() override {
    std::filesystem::create_directories(dir.Sub("app"));
    writeFile(exe, "#!/bin/sh\necho old\n");
  }
  // Hands out a pointer to the fixture's clock, so an Updater made from these options must not
  // outlive the fixture.
  Options opts(std::vector<releases::Source> sources) {
    return Options{.CurrentVersion = "v0.19.11",
                   .sources = std::move(sources),
                   .ExePath = exe,
                   .clock = &clock};
  }
  // Publishes v0.20.0 with `zip` as its archive and a checksum list for it.
  std::string publish(const std::string& zip) {
    host.SetTag("v0.20.0");
    host.AddFile(kArchive, zip);
    std::string sum = Sha256Hex(zip);
    // The first line names another file with a different hash, so a lookup that took the first
    // hash instead of matching the name would be caught.
    host.AddFile("checksums.txt",
                 std::string(64, 'f') + "  other.zip\n" + sum + "  " + kArchive + "\n");
    return sum;
  }
};

TEST_F(UpdaterFixture, DevBuildAsksNothing) {
  // Both values mark a build that does not update itself. A source is configured in each round, so
  // the version alone must stop the check.
  for (const char* version : {"dev", ""}) {
    Options o = opts({host.Github()});
    o.CurrentVersion = version;
    Result<UpdateInfo> info = Updater(o).Check(ctx);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->Available);
    EXPECT_EQ(info->CurrentVer, version);
    // Comparing whole objects also proves that the omitted keys are absent, not merely empty.
    EXPECT_EQ(
        ToJSON(*info),
        nlohmann::json::parse(fmt::format(
            R"({{"available":false,"currentVersion":"{}","latestVersion":"","releaseUrl":""}})",
            version)));
  }
  // Counts the requests of both rounds together: the early return comes before any source is
  // asked.
  EXPECT_EQ(host.RequestCount(), 0);
  // A release version with no sources takes the same early return and succeeds with nothing on
  // offer.
  EXPECT_FALSE(Updater(opts({})).Check(ctx)->Available);
}

TEST(UpdateInfoTest, JSONOfAFilledInfo) {
  const UpdateInfo info{.Available = true,
                        .CurrentVer = "v1",
                        .LatestVer = "v2",
                        .ReleaseURL = "https://r",
                        .ReleaseNotes = "n",
                        .AssetURL = "https://a",
                        .AssetSize = 5,
                        .SHA256 = "ab",
                        .PublishedAt = "2025-12-01T10:00:00+01:00",
                        .Source = "gitea"};
  // Compares the text, not the parsed value, so the order of the keys is checked as well: sorted
  // by name, unlike the order of the members.
  EXPECT_EQ(ToJSON(info).dump(),
            R"({"assetSize":5,"assetUrl":"https://a","available":true,"currentVersion":"v1",)"
            R"("latestVersion":"v2","publishedAt":"2025-12-01T10:00:00+01:00",)"
            R"("releaseNotes":"n","releaseUrl":"https://r","sha256":"ab","source":"gitea"})");
  EXPECT_EQ(ToJSON(UpdateInfo{}).dump(),
            R"({"available":false,"currentVersion":"","latestVersion":"","releaseUrl":""})");
}

TEST_F(UpdaterFixture, NewerReleaseIsOfferedWithItsChecksum) {
  std::string sum = publish(ZipOf({{"velmorant", "new"}}));
  // Puts an upper-case hash in place of the list that publish made, while `sum` keeps the
  // lower-case form expected below.
  host.AddFile("checksums.txt", strutil::ToUpperASCII(sum) + "  " + kArchive + "\n");
  Result<UpdateInfo> info = Updater(opts({host.Github()})).Check(ctx);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_TRUE(info->Available);
  EXPECT_EQ(info->SHA256, sum);  // lower case
  EXPECT_EQ(info->AssetURL, host.Base() + "/o/r/releases/download/v0.20.0/" + kArchive);
  EXPECT_EQ(info->ReleaseNotes, "Подробности: " + info->ReleaseURL);
  EXPECT_EQ(info->Source, "github");
  nlohmann::json j = ToJSON(*info);
  // Check does not set the size, so it stays 0 and its key is left out.
  EXPECT_FALSE(j.contains("assetSize"));
  EXPECT_EQ(j["latestVersion"], "v0.20.0");
  // Whole seconds with the local offset of the check's moment.
  EXPECT_TRUE(info->PublishedAt.starts_with("2025-12-")) << info->PublishedAt;
  // A fraction of a second would bring in the one '.' this format could contain.
  EXPECT_EQ(info->PublishedAt.find('.'), std::string::npos);
}

TEST_F(UpdaterFixture, SameOrOlderReleaseIsNotOffered) {
  // The same version, an older one and the same one without its "v". In v0.19.2 the last number
  // decides: 2 is less than 11, although as text "2" sorts after "11".
  for (const char* tag : {"v0.19.11", "v0.19.2", "0.19.11"}) {
    host.SetTag(tag);
    Result<UpdateInfo> info = Updater(opts({host.Github()})).Check(ctx);
    ASSERT_TRUE(info) << tag;
    EXPECT_FALSE(info->Available);
    // The release is still described when it is not newer; just the archive and checksum fields
    // stay empty, as Check returns before looking them up.
    EXPECT_EQ(info->LatestVer, tag);
    EXPECT_FALSE(info->ReleaseURL.empty());
    EXPECT_FALSE(info->PublishedAt.empty());
    EXPECT_EQ(info->Source, "github");
    EXPECT_EQ(info->AssetURL, "");
    EXPECT_FALSE(ToJSON(*info).contains("sha256"));
  }
}

TEST_F(UpdaterFixture, CheckFailures) {
  host.SetTag("v0.20.0");
  const std::string head = std::string("нет проверенной SHA-256 для ") + kArchive + " в v0.20.0 ";
  // The messages differ in their end: when the lookup itself fails, its cause follows the source's
  // name, as in the 404 case; when it succeeds with no hash, the text stops at the closing
  // bracket.
  struct {
    const char* what;
    bool gitea, archive;
    std::string checksums;  // "" serves none
    std::string want;
  } cases[] = {
      {"self-hosted without the archive", true, false, "",
       std::string("в релизе v0.20.0 (gitea) нет ") + kArchive},
      {"self-hosted without a checksum list", true, true, "", head + "(gitea)"},
      {"public host without a checksum list", false, true, "",
       head + "(github): checksums.txt: 404 Not Found"},
      {"list does not name the archive", false, true, std::string(64, 'a') + "  other.zip",
       head + "(github)"},
  };
  for (const auto& c : cases) {
    // Both files are set or removed in each round, because the host is shared and would otherwise
    // carry over what the previous case served.
    if (c.archive)
      host.AddFile(kArchive, "zip");
    else
      host.RemoveFile(kArchive);
    if (c.checksums.empty())
      host.RemoveFile("checksums.txt");
    else
      host.AddFile("checksums.txt", c.checksums);
    Result<UpdateInfo> info = Updater(opts({c.gitea ? host.Gitea() : host.Github()})).Check(ctx);
    ASSERT_FALSE(info) << c.what;
    EXPECT_EQ(info.error().message(), c.want) << c.what;
  }

  // With an empty tag the fake host answers the request for the latest release with 404. The only
  // source has then failed, which makes the whole check fail and not just report that there is no
  // update.
  host.SetTag("");
  logging::Capture log;
  Result<UpdateInfo> none = Updater(opts({host.Github()})).Check(ctx);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "ни один источник релизов не ответил: [github: releases/latest: 404 Not Found]");
  // The failure of the single source is logged in addition to being returned.
  EXPECT_TRUE(log.Has("release source unavailable"));
}

TEST_F(UpdaterFixture, ApplyReplacesARunningCopy) {
  // Two entries match the program's name. "bin/VELMORANT" comes first and matches once its folder
  // is cut off and case is ignored, so its content must win over the exact name further down.
  publish(ZipOf({{"README.txt", "docs"},
                 {"bin/VELMORANT", "#!/bin/sh\necho new\n"},
                 {"velmorant", "second"}}));
  // The program being replaced runs on throughout.
  const std::string running = dir.Sub("app/velmorant");
  // Takes the place of the script from SetUp, at the same path as `exe`: a script would run as its
  // interpreter, whereas a copied binary is itself the running image.
  std::filesystem::copy_file("/bin/sleep", running,
                             std::filesystem::copy_options::overwrite_existing);
  Result<pid_t> pid = testing::detail::spawn({running, "600"}, -1, -1);
  ASSERT_TRUE(pid) << pid.error().message();

  Updater up(opts({host.Github()}));
  Result<UpdateInfo> info = up.Check(ctx);
  ASSERT_TRUE(info && info->Available);
  Status st = up.Apply(ctx, *info);
  ASSERT_TRUE(st) << st.error().message();

  EXPECT_EQ(testing::ReadHostFile(exe),
            "#!/bin/sh\necho new\n");  // the first match in directory order
  struct stat sb {};
  ASSERT_EQ(::stat(exe.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0755u);
  // Signal 0 delivers nothing and just tests that the process can be signalled.
  EXPECT_EQ(::kill(*pid, 0), 0) << "the old process still runs";
  EXPECT_TRUE(
      testing::HostExists(dir.Sub("app/.velmorant.old")));  // its image, until the next start
  EXPECT_FALSE(testing::HostExists(dir.Sub("app/.velmorant.new")));
  EXPECT_FALSE(testing::HostExists(dir.Sub("app/.velmorant.zip.part")));
  testing::detail::endProcess(*pid);

  // From here the test plays the next start: the old process has ended, and the cleanup removes
  // the rollback copy that Apply left on purpose.
  logging::Capture log;
  cleanupOldExe(exe);
  EXPECT_FALSE(testing::HostExists(dir.Sub("app/.velmorant.old")));
  EXPECT_TRUE(log.Has("removed stale update rollback file"));
}

// A link or FIFO planted at the update's own names beside a running copy:
// nothing is written through the link, the FIFO does not hold the update,
// and the program path ends as the regular file the update wrote.
TEST_F(UpdaterFixture, PlantedLinksAndFifosBesideARunningCopyAreReplacedNotFollowed) {
  publish(ZipOf({{"velmorant", "#!/bin/sh\necho new\n"}}));
  const std::string running = dir.Sub("app/velmorant");
  std::filesystem::copy_file("/bin/sleep", running,
                             std::filesystem::copy_options::overwrite_existing);
  Result<pid_t> pid = testing::detail::spawn({running, "600"}, -1, -1);
  ASSERT_TRUE(pid) << pid.error().message();
  Updater up(opts({host.Github()}));
  Result<UpdateInfo> info = up.Check(ctx);
  ASSERT_TRUE(info && info->Available);

  // Stands for a file the update has no business with; the planted links point at it, so a write
  // through one of them would change its content.
  const std::string outside = dir.Sub("outside");
  // The second round updates over the result of the first, with the same offer and with the
  // rollback copy of the first round possibly still in place.
  for (const char* plant : {"link", "fifo"}) {
    writeFile(outside, "keep", 0644);
    for (const char* name : {"app/.velmorant.zip.part", "app/.velmorant.new"}) {
      const std::string at = dir.Sub(name);
      if (std::string(plant) == "link") {
        ASSERT_EQ(::symlink(outside.c_str(), at.c_str()), 0) << name;
      } else {
        // Opening a FIFO for writing waits until a reader comes, and there is none here, so code
        // that opened it in place would hang instead of failing.
        ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0) << name;
      }
    }
    Status st = up.Apply(ctx, *info);
    ASSERT_TRUE(st) << plant << ": " << st.error().message();
    EXPECT_EQ(testing::ReadHostFile(outside), "keep") << plant;
    struct stat sb {};
    // lstat looks at the name itself; stat would follow a link left at the program path and report
    // the regular file behind it.
    ASSERT_EQ(::lstat(exe.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode)) << plant;
    EXPECT_EQ(testing::ReadHostFile(exe), "#!/bin/sh\necho new\n") << plant;
    EXPECT_FALSE(testing::HostExists(dir.Sub("app/.velmorant.new"))) << plant;
    EXPECT_FALSE(testing::HostExists(dir.Sub("app/.velmorant.zip.part"))) << plant;
  }
  EXPECT_EQ(::kill(*pid, 0), 0) << "the old process still runs";
  testing::detail::endProcess(*pid);
}

TEST_F(UpdaterFixture, ApplyFailuresLeaveTheProgramAlone) {
  std::string zip = ZipOf({{"velmorant", "new"}});
  publish(zip);
  Updater up(opts({host.Github()}));
  // A real offer, from which the cases take parts. Each one breaks a single condition, so the
  // message shows which test in apply refused it.
  UpdateInfo offer = *up.Check(ctx);

  struct {
    const char* what;
    UpdateInfo info;
    std::string want;
  } cases[] = {
      {"no address", UpdateInfo{.SHA256 = offer.SHA256}, "no asset url"},
      {"no checksum", UpdateInfo{.AssetURL = offer.AssetURL},
       "нет контрольной суммы — обновление не ставлю"},
      {"missing file",
       UpdateInfo{.AssetURL = offer.AssetURL + "x", .SHA256 = offer.SHA256, .rel = offer.rel},
       "download: 404 Not Found"},
      {"mismatch",
       UpdateInfo{.AssetURL = offer.AssetURL, .SHA256 = std::string(64, '0'), .rel = offer.rel},
       "checksum mismatch: want " + std::string(64, '0') + " got " + offer.SHA256},
  };
  for (const auto& c : cases) {
    Status st = up.Apply(ctx, c.info);
    ASSERT_FALSE(st) << c.what;
    EXPECT_EQ(st.error().message(), c.want) << c.what;
  }

  // An archive without the program.
  std::string other = ZipOf({{"bin/velmorant-helper", "x"}});
  host.AddFile(kArchive, other);
  // The list is renewed along with the archive and Check is run again, so the hash matches and the
  // failure comes from unpacking.
  host.AddFile("checksums.txt", Sha256Hex(other) + "  " + kArchive + "\n");
  Status missing = up.Apply(ctx, *up.Check(ctx));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), R"(binary "velmorant" not found in zip)");

  // Checked once after all the failures above: none of them may have changed the program or left a
  // file.
  EXPECT_EQ(testing::ReadHostFile(exe), "#!/bin/sh\necho old\n");
  for (const char* left : {".velmorant.new", ".velmorant.old", ".velmorant.zip.part"}) {
    EXPECT_FALSE(testing::HostExists(dir.Sub(std::string("app/") + left))) << left;
  }
}

TEST_F(UpdaterFixture, OversizedDownloadIsRefused) {
  std::string noise(4096, '\0');
  // The fixed seed gives the same bytes on each run. Zeros would shrink to a few bytes and pass
  // under the limit as an archive.
  std::mt19937 gen(7);
  for (char& ch : noise) ch = static_cast<char>(gen());  // does not compress below the limit
  publish(ZipOf({{"velmorant", noise}}));
  Options o = opts({host.Github()});
  // The limit applies to the archive and to the unpacked program alike. The 4096 bytes of noise
  // exceed it already as a download, which is why the message speaks of the download.
  o.maxArchive = 1000;
  Updater up(o);
  Status st = up.Apply(ctx, *up.Check(ctx));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "download larger than 1000 bytes");
  EXPECT_FALSE(testing::HostExists(dir.Sub("app/.velmorant.zip.part")));
}

TEST_F(UpdaterFixture, SecondApplyWhileOneRunsIsRefused) {
  testing::LoopbackHttp slow;
  testing::Gate gate;
  // Holds the first download inside the handler, which keeps the first Apply unfinished for as
  // long as the test needs.
  slow.srv().Get("/a.zip", [&](const httplib::Request&, httplib::Response& res) {
    gate.Enter();
    res.status = 500;
  });
  slow.Start();
  Updater up(opts({}));
  UpdateInfo info{.AssetURL = slow.Base() + "/a.zip", .SHA256 = std::string(64, 'a')};
  auto first = std::async(std::launch::async, [&] { return up.Apply(ctx, info); });
  // Once the request has reached the server, the first call has surely set its flag; without this
  // wait the second call could win the race.
  gate.WaitEntered();
  Status second = up.Apply(ctx, info);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "обновление уже устанавливается");
  gate.Release();
  // The first call ends with its own error from the server, so the refusal of the second did not
  // disturb it.
  Status done = first.get();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "download: 500 Internal Server Error");
}

TEST_F(UpdaterFixture, DownloadWithoutAReleaseUsesTheUpdatersOwnClient) {
  testing::LoopbackHttp stalled;
  testing::Gate gate;
  stalled.srv().Get("/a.zip", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = 500;
    // A client with another name gets its 500 at once and fails with a different error. Just the
    // configured one is held up, so the timeout expected below proves that both the name and the
    // time limit came from these options.
    if (req.get_header_value("User-Agent") != "direct-client") return;  // another client
    gate.Enter();  // answers only after the client gave up
  });
  stalled.Start();
  Options o = opts({});
  // Checks the defaults before they are overwritten with values short enough for a test.
  EXPECT_EQ(o.HTTPClient.timeout, std::chrono::seconds(30));
  EXPECT_EQ(o.HTTPClient.userAgent, "Velmorant-updater");
  o.HTTPClient.timeout = std::chrono::milliseconds(50);
  o.HTTPClient.userAgent = "direct-client";
  Updater up(o);
  // Without `rel` there is no source to download through, which is what selects the updater's own
  // client. The checksum needs only to be non-empty, as the transfer never completes.
  Status st = up.Apply(ctx, UpdateInfo{.AssetURL = stalled.Base() + "/a.zip", .SHA256 = "ab"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), http::ErrTimeout)) << st.error().message();
  EXPECT_FALSE(testing::HostExists(dir.Sub("app/.velmorant.zip.part")));
}

TEST_F(UpdaterFixture, ReadOnlyProgramFolderIsRefusedBeforeDownloading) {
  testing::Mounts mounts;
  if (!mounts.Available()) GTEST_SKIP() << "no right to mount";
  // Binding the folder onto itself makes it a mount of its own, which can then be made read-only.
  // Permission bits would not do, as they do not stop root.
  ASSERT_TRUE(mounts.Bind(dir.Sub("app"), dir.Sub("app")));
  ASSERT_TRUE(mounts.ReadOnly(dir.Sub("app")));
  publish(ZipOf({{"velmorant", "new"}}));
  Updater up(opts({host.Github()}));
  UpdateInfo info = *up.Check(ctx);
  // Taken after Check, whose requests are expected; the equal count at the end shows that Apply
  // refused before asking for the archive.
  int asked = host.RequestCount();
  Status st = up.Apply(ctx, info);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("папка программы " + dir.Sub("app") +
                                               " недоступна для записи"))
      << st.error().message();
  EXPECT_EQ(host.RequestCount(), asked);
}

TEST(CleanupOldExeTest, RemovesBothOldCopiesAndLogsNothingWithoutThem) {
  testing::TempDir dir;
  const std::string exe = dir.Sub("velmorant");
  writeFile(exe, "x");
  {
    logging::Capture log;
    cleanupOldExe(exe);
    EXPECT_TRUE(log.Lines().empty());
  }
  writeFile(dir.Sub(".velmorant.old"), "old");
  writeFile(dir.Sub("velmorant.old"), "old");
  logging::Capture log;
  cleanupOldExe(exe);
  EXPECT_FALSE(testing::HostExists(dir.Sub(".velmorant.old")));
  EXPECT_FALSE(testing::HostExists(dir.Sub("velmorant.old")));
  EXPECT_TRUE(testing::HostExists(exe));
  // One line for each removed file.
  EXPECT_EQ(log.Lines().size(), 2u);
}

TEST(CleanupOldExeTest, RemovesThePartialFilesAKilledUpdateLeft) {
  testing::TempDir dir;
  const std::string exe = dir.Sub("velmorant");
  writeFile(exe, "x");
  writeFile(dir.Sub(".velmorant.zip.part"), "half a download");
  writeFile(dir.Sub(".velmorant.new"), "half an image");
  writeFile(dir.Sub(".velmorant.old"), "old");
  logging::Capture log;
  cleanupOldExe(exe);
  for (const char* left : {".velmorant.zip.part", ".velmorant.new", ".velmorant.old"})
    EXPECT_FALSE(testing::HostExists(dir.Sub(left))) << left;
  // The cleanup builds its names from the program's, so the program itself must come through
  // unchanged.
  EXPECT_EQ(testing::ReadHostFile(exe), "x");
  EXPECT_TRUE(log.Has("removed partial update file"));
}

TEST(RunningPathTest, NamesThisTestProgram) {
  Result<std::string> self = RunningPath();
  ASSERT_TRUE(self);
  // Ties the test to its binary's name: the program must be built as "updater_test".
  EXPECT_TRUE(self->ends_with("/updater_test")) << *self;
}

// After an update is renamed over the running image the kernel names it
// "<path> (deleted)": the path used from then on is the installed one.
TEST(RunningPathTest, DeletedImageNamesTheInstalledPath) {
  // The last case needs both cuts in the right order: "velmorant.old (deleted)" becomes
  // "velmorant.old" and then "velmorant". Looking for ".old" first would miss it, as the text does
  // not yet end in it. The Cyrillic folder name must pass through unchanged.
  const struct {
    std::string link, want;
  } cases[] = {
      {"/opt/Игры/velmorant", "/opt/Игры/velmorant"},
      {"/opt/Игры/velmorant (deleted)", "/opt/Игры/velmorant"},
      {"/opt/v/velmorant.old", "/opt/v/velmorant"},
      {"/opt/v/velmorant.old (deleted)", "/opt/v/velmorant"},
  };
  for (const auto& c : cases) EXPECT_EQ(installedPathOf(c.link), c.want) << c.link;
}

}  // namespace
}  // namespace velmorant::updater

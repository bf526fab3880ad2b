/*
 * Runs archiving, plain deletion and recovery on a test machine that maps Windows paths to host
 * folders, then checks the trees left on disk, the error texts and the progress reports. The
 * fixture builds one small game folder and holds the clock still, so removal names and archive
 * names can be written out in full. Trouble enters through the step hook, injected remove faults,
 * held paths, real links and bind mounts. The hook and the faults outlive a test object, so the
 * fixture clears them at its end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "internal/cleanup/cleanup.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/fs/fs_fake.h"
#include "internal/platform/process/process_fake.h"
#include "internal/testing/mounts.h"
#include "internal/testing/test_machine.h"
#include "internal/util/clock.h"

namespace velmorant::cleanup {
namespace {

// Has no trailing separator, so it equals the trimmed path that recovery reports and that the
// removal name is built from.
constexpr const char* kFolder = R"(D:\Play\Alpha)";
constexpr const char* kArchive = R"(D:\Archive)";
// One second supplies both names: the folder suffix .vt-removing-1738367999 and the archive stamp
// 20250131T235959Z.
constexpr int64_t kT0 = 1738367999;  // 2025-01-31 23:59:59 UTC

// The fixed seed gives the same bytes in each run. Such noise hardly compresses, so big.bin fills
// most of the archive; the damaged archive case depends on that.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Returns stdout and stderr together when the command succeeds, else the text after the raw pclose
// status, which is a wait status: exit code 1 shows as 256. Comparing with "" therefore asks for
// both success and silence.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return "popen failed";
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int rc = ::pclose(p);
  return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
}

class FoldersTest : public ::testing::Test {
 protected:
  // Four files of 10 + 300000 + 200000 + 0 = 500010 bytes. The empty file and the empty folder are
  // here because they have no data that would reveal their loss.
  FoldersTest() {
    m.Drive('d')
        .File(std::string(kFolder) + R"(\game.exe)", "MZ program")
        .File(std::string(kFolder) + R"(\data\big.bin)", randomBytes(300000, 1))
        .File(std::string(kFolder) + R"(\data\text.txt)", std::string(200000, 'a'))
        .File(std::string(kFolder) + R"(\empty.cfg)", "")
        .Dir(std::string(kFolder) + R"(\logs)");
  }
  // The hook is a global and may capture this fixture, so it has to go before the members do. A
  // hook must not call SetStepHookForTests itself: step() holds the same mutex while it runs the
  // hook.
  ~FoldersTest() override {
    SetStepHookForTests(nullptr);
    fs::testing::ClearFaults();
  }

  // RootPath selects the folder to archive and GameName gives the "alpha" in the archive path. The
  // time, counts and sizes are not set here, since the job fills them in.
  ArchiveManifest Manifest() {
    return {.GameName = "Alpha",
            .GameID = "g1",
            .Source = "standalone",
            .RootPath = kFolder,
            .ExePath = std::string(kFolder) + R"(\game.exe)",
            .AppVersion = "v0.19.11"};
  }
  // Throttle calls the callback under its mutex, so push_back needs no lock of its own even if
  // several threads read files.
  Result<ArchiveResult> Archive(const Context& c, std::optional<ArchiveResult>* partial = nullptr) {
    return ArchiveAndDelete(
        c, *procs, "i1", kArchive, [&](const Progress& p) { reports.push_back(p); }, Manifest(),
        partial);
  }
  // Every file below `dir` (relative, '/') with its bytes.
  std::map<std::string, std::string> Tree(const std::string& hostDir) {
    std::map<std::string, std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(hostDir)) {
      const std::string rel = std::filesystem::relative(e.path(), hostDir).string();
      if (e.is_directory()) {
        // The trailing slash tells an empty folder from an empty file, so a comparison of two
        // trees also notices a lost "logs/".
        out[rel + "/"] = "";
      } else {
        std::ifstream in(e.path(), std::ios::binary);
        out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    return out;
  }
  // A missing folder gives the same empty list as an empty one; where the difference matters, a
  // test also has to ask Lstat or Exists.
  std::vector<std::string> Names(const std::string& winDir) {
    std::vector<std::string> out;
    if (auto l = fs::ReadDir(winDir)) {
      for (const auto& e : *l) out.push_back(e.name);
    }
    return out;
  }
  // Built from kT0 and not from the clock, so it fits only jobs started before the clock is
  // advanced.
  std::string RemovalName() { return std::string(kFolder) + ".vt-removing-" + std::to_string(kT0); }

  velmorant::testing::TestMachine m;
  FakeClock clock{kT0};
  std::stop_source stop;
  // Takes the token of stop and the address of clock, so both must be declared above it.
  Context ctx = Context::FromStopToken(stop.get_token(), &clock);
  std::shared_ptr<platform::FakeProcesses> procs = std::make_shared<platform::FakeProcesses>();
  std::vector<Progress> reports;
};

// Unpacks with unzip and Python, so an error shared by the project's own zip writer and reader
// cannot hide.
TEST_F(FoldersTest, ArchiveThenDeletePassesAnIndependentReader) {
  const auto before = Tree(m.Host(kFolder));
  auto r = Archive(ctx);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ArchivePath, R"(D:\Archive\alpha\alpha__20250131T235959Z.zip)");
  EXPECT_EQ(r->FileCount, 4);
  EXPECT_EQ(r->TotalBytes, 500010);
  EXPECT_FALSE(fs::Lstat(kFolder));
  // Empty means that the folder, its removal name and the marker are all gone.
  EXPECT_EQ(Names(R"(D:\Play)"), std::vector<std::string>{});

  const std::string zip = m.Host(r->ArchivePath);
  EXPECT_EQ(std::filesystem::file_size(zip), static_cast<uintmax_t>(r->ZipBytes));
  EXPECT_NE(run("unzip -t " + zip).find("No errors detected"), std::string::npos)
      << run("unzip -t " + zip);
  const std::string out = m.Host(R"(D:\out)");
  ASSERT_EQ(run("python3 -m zipfile -e " + zip + " " + out), "");
  EXPECT_EQ(Tree(out), before);

  auto manifest = fs::ReadFile(R"(D:\Archive\alpha\alpha__20250131T235959Z.json)");
  ASSERT_TRUE(manifest);
  auto j = nlohmann::json::parse(*manifest);
  EXPECT_EQ(j["fileCount"], 4);
  EXPECT_EQ(j["zipBytes"], r->ZipBytes);
  EXPECT_EQ(j["rootPath"], kFolder);

  std::set<std::string> phases;
  for (const Progress& p : reports) phases.insert(p.Phase);
  EXPECT_EQ(phases, (std::set<std::string>{"archive", "verify", "delete"}));
  EXPECT_EQ(reports.back().Phase, "delete");
  // Counts files, not folders. The last report passes the throttle regardless of time, so this
  // holds however quickly the deletion runs.
  EXPECT_EQ(reports.back().Done, 4);
}

// An archive root without room for the folder and 1 GiB more is refused
// before anything moves. A sparse file as large as the disk's free space
// makes the folder too big without using the disk.
TEST_F(FoldersTest, TooLittleRoomInTheArchiveRootIsRefusedFirst) {
  // Created first so that the free space can be measured on the same path that the job will ask
  // about.
  ASSERT_TRUE(fs::MkdirAll(kArchive));
  auto free = FreeBytesFor(kArchive);
  ASSERT_TRUE(free) << free.error().message();
  // The job needs this length plus 500010 bytes plus 1 GiB, so it is still refused if nearly 1 GiB
  // becomes free in the meantime.
  m.SparseFile(std::string(kFolder) + R"(\data\huge.pak)", static_cast<uint64_t>(*free));
  const int64_t total = 10 + 300000 + 200000 + *free;  // every file of the folder

  auto r = Archive(ctx);
  ASSERT_FALSE(r);
  const std::string err = r.error().message();
  // Only the two ends of the message are compared, because the free space named between them can
  // change after the measurement above.
  EXPECT_TRUE(err.starts_with("в папке архива мало места: свободно ")) << err;
  EXPECT_TRUE(err.ends_with(", нужно до " + human(total + (int64_t{1} << 30)))) << err;
  EXPECT_TRUE(fs::Exists(std::string(kFolder) + R"(\data\huge.pak)"));
  EXPECT_FALSE(fs::Lstat(RemovalName()));
  // Not even the game's subfolder exists: the refusal comes before the marker, the rename and the
  // slug folder.
  EXPECT_TRUE(Names(kArchive).empty());
  EXPECT_TRUE(reports.empty());
}

TEST_F(FoldersTest, NeverOverwritesAnEarlierArchive) {
  auto first = Archive(ctx);
  ASSERT_TRUE(first) << first.error().message();
  const std::string firstBytes = fs::ReadFile(first->ArchivePath).value_or("");
  // Recreates the folder that the first job deleted. The clock has not moved, so the second job
  // arrives at the same base name, finds its .zip taken and goes on to "-2".
  m.File(std::string(kFolder) + R"(\other.txt)", "second game, same slug, same second");
  auto second = Archive(ctx);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->ArchivePath, R"(D:\Archive\alpha\alpha__20250131T235959Z-2.zip)");
  // The fallback differs from the "" used above, so two failed reads cannot pass as equal.
  EXPECT_EQ(fs::ReadFile(first->ArchivePath).value_or("<missing>"), firstBytes);
}

TEST_F(FoldersTest, FileAddedDuringTheJobKeepsTheFolder) {
  SetStepHookForTests([&](std::string_view step) {
    // At this step the archive has passed its check but lacks its final name. The job still
    // finishes the archive, and only the last walk before deletion finds the extra file.
    if (step == "verified") m.File(RemovalName() + R"(\data\new.sav)", "written meanwhile");
    return Ok();
  });
  std::optional<ArchiveResult> partial;
  auto r = Archive(ctx, &partial);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("архив создан (D:\\Archive\\alpha\\"))
      << r.error().message();
  EXPECT_NE(r.error().message().find("data/new.sav"), std::string::npos) << r.error().message();
  // Set although the call failed: the caller learns of the finished archive from here, as the
  // result holds only the error.
  ASSERT_TRUE(partial);
  EXPECT_TRUE(fs::Exists(partial->ArchivePath));
  // Read under the original name, which shows that the folder was moved back with the new file in
  // it.
  EXPECT_EQ(fs::ReadFile(std::string(kFolder) + R"(\data\new.sav)").value_or(""),
            "written meanwhile");
  EXPECT_TRUE(fs::Exists(std::string(kFolder) + R"(\data\big.bin)"));
}

// The cases run on the same folder one after another, so each also relies on the one before having
// put it back.
TEST_F(FoldersTest, FaultsBeforeTheArchiveIsFinalPutTheFolderBack) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string wantPrefix;
  };
  const Case cases[] = {
      {"cancel while packing",
       [&] {
         SetStepHookForTests(nullptr);
         reports.clear();
       },
       "context canceled"},
      {"file grows after the walk",
       [&] {
         SetStepHookForTests([&](std::string_view step) {
           // The list is already taken and says 0 bytes, while packing then reads the 4 bytes of
           // "more". Verification compares the two sizes.
           if (step == "walked") {
             std::ofstream(m.Host(RemovalName() + R"(\empty.cfg)"), std::ios::app) << "more";
           }
           return Ok();
         });
       },
       "проверка архива: размер empty.cfg не совпадает"},
      {"damaged archive",
       [&] {
         SetStepHookForTests([&](std::string_view step) {
           if (step == "written") {
             const std::string partial =
                 m.Host(R"(D:\Archive\alpha\alpha__20250131T235959Z.zip.partial)");
             std::fstream f(partial, std::ios::in | std::ios::out | std::ios::binary);
             // The middle of the file falls in the data of big.bin, as the other entries pack down
             // to very little. The directory at the end of the zip stays intact, so the archive
             // opens, the sizes match, and only reading the entry's content fails.
             f.seekp(static_cast<std::streamoff>(std::filesystem::file_size(partial) / 2));
             f.put('\x5a').put('\xa5').put('\x5a');
           }
           return Ok();
         });
       },
       "проверка архива: data/big.bin: "},
  };
  for (const Case& c : cases) {
    c.arrange();
    // A stop request cannot be taken back, so each case gets its own source.
    std::stop_source s;
    Context job = Context::FromStopToken(s.get_token(), &clock);
    auto cancelling = [&](const Progress& p) {
      // The first report of a phase is never throttled, so the stop is requested as soon as bytes
      // are counted, and a later Add or open returns the context's error.
      if (std::string_view(c.name) == "cancel while packing" && p.Phase == "archive")
        s.request_stop();
    };
    auto r = ArchiveAndDelete(job, *procs, "i1", kArchive, cancelling, Manifest(), nullptr);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.wantPrefix))
        << c.name << ": " << r.error().message();
    EXPECT_TRUE(fs::Exists(std::string(kFolder) + R"(\data\big.bin)")) << c.name;
    EXPECT_EQ(Names(R"(D:\Play)"), std::vector<std::string>{"Alpha"}) << c.name;
    // The partial archive is removed on each of these failures; the slug folder itself stays.
    EXPECT_EQ(Names(R"(D:\Archive\alpha)"), std::vector<std::string>{}) << c.name;
    SetStepHookForTests(nullptr);
    (void)fs::WriteFile(std::string(kFolder) + R"(\empty.cfg)", "");  // undo the growth
  }
}

// deleteTree takes no context. By then the marker is gone and files are disappearing, so the job
// runs on to the end and reports success.
TEST_F(FoldersTest, CancelDuringTheFinalDeletionHasNoEffect) {
  auto r = ArchiveAndDelete(
      ctx, *procs, "i1", kArchive,
      [&](const Progress& p) {
        if (p.Phase == "delete") stop.request_stop();
      },
      Manifest(), nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(fs::Lstat(kFolder));
  EXPECT_EQ(Names(R"(D:\Play)"), std::vector<std::string>{});
}

TEST_F(FoldersTest, LinksInsideTheFolder) {
  m.File(R"(D:\Outside\keep.txt)", "not the game's");
  ASSERT_TRUE(fs::Symlink(R"(D:\Outside)", std::string(kFolder) + R"(\linked)"));
  auto r = Archive(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("в папке игры 1 ссылок (junction/symlink)"))
      << r.error().message();
  EXPECT_TRUE(fs::Exists(std::string(kFolder) + R"(\game.exe)"));
  // Links are counted before the archive root is created, so a refusal leaves nothing behind.
  EXPECT_FALSE(fs::Exists(kArchive));

  // Plain deletion accepts links: the walk lists the link as an entry that is not a folder, and
  // only the link is removed, not its target.
  ASSERT_TRUE(DeleteFolder(ctx, *procs, "i1", kFolder, nullptr));
  EXPECT_EQ(fs::ReadFile(R"(D:\Outside\keep.txt)").value_or(""), "not the game's");
  EXPECT_EQ(Names(R"(D:\Play)"), std::vector<std::string>{});
}

// A bind mount of the same file system has the device number of the folder
// around it; it is still a mount point, and what it shows is never deleted.
TEST_F(FoldersTest, AMountInsideTheFolderIsLeftAlone) {
  m.File(R"(D:\Elsewhere\keep.txt)", "not the game's").Dir(std::string(kFolder) + R"(\mnt)");
  velmorant::testing::Mounts mounts;
  if (!mounts.Bind(m.Host(R"(D:\Elsewhere)"), m.Host(std::string(kFolder) + R"(\mnt)")))
    GTEST_SKIP() << "no right to mount";

  // walkFolder counts a mount point as a link and does not enter it, hence the link message with a
  // count of 1.
  auto r = Archive(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("в папке игры 1 ссылок")) << r.error().message();

  // The mount point, and the folder that keeps it.
  Status st = DeleteFolder(ctx, *procs, "i1", kFolder, nullptr);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("не удалось удалить 2 объектов (первый: remove " +
                                               RemovalName() +
                                               R"(\mnt: a mount point, left in place))"))
      << st.error().message();
  EXPECT_TRUE(st.error().message().ends_with("; остаток лежит в " + RemovalName()));
  EXPECT_EQ(Names(RemovalName()), std::vector<std::string>{"mnt"});
  // The mount moved along with its renamed parent, so it has to be released under the removal
  // name.
  EXPECT_TRUE(mounts.Unmount(m.Host(RemovalName() + R"(\mnt)")));
  EXPECT_EQ(fs::ReadFile(R"(D:\Elsewhere\keep.txt)").value_or(""), "not the game's");
}

// Here the mount is the folder itself, which lockRenameTo refuses before it asks for holders or
// renames anything.
TEST_F(FoldersTest, AFolderThatIsAMountIsNotDeleted) {
  m.File(R"(D:\Elsewhere\keep.txt)", "not the game's").Dir(R"(D:\Play\Bound)");
  velmorant::testing::Mounts mounts;
  if (!mounts.Bind(m.Host(R"(D:\Elsewhere)"), m.Host(R"(D:\Play\Bound)")))
    GTEST_SKIP() << "no right to mount";
  Status st = DeleteFolder(ctx, *procs, "i1", R"(D:\Play\Bound)", nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "удаление папки запрещено: папка установки — точка подключения другого диска");
  EXPECT_EQ(fs::ReadFile(R"(D:\Elsewhere\keep.txt)").value_or(""), "not the game's");
}

// Lstat looks at the link and not at its target, so the job stops before the rename and the real
// folder keeps its files.
TEST_F(FoldersTest, ALinkAsTheFolderIsNeverFollowed) {
  ASSERT_TRUE(fs::Symlink(kFolder, R"(D:\Play\Shortcut)"));
  Status st = DeleteFolder(ctx, *procs, "i1", R"(D:\Play\Shortcut)", nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "удаление папки запрещено: папка установки — ссылка (junction/symlink)");
  EXPECT_TRUE(fs::Exists(std::string(kFolder) + R"(\game.exe)"));
}

TEST_F(FoldersTest, DeletionCountsWhatItCouldNotDelete) {
  // removeOne tries twice, so the fault has to outlast the first try to be counted.
  fs::testing::InjectFault(fs::testing::Op::Remove, "text.txt", Error("permission denied"), -1);
  Status st =
      DeleteFolder(ctx, *procs, "i1", kFolder, [&](const Progress& p) { reports.push_back(p); });
  ASSERT_FALSE(st);
  // The file, then its folder and the root, which stay non-empty.
  EXPECT_TRUE(st.error().message().starts_with("не удалось удалить 3 объектов (первый: remove "))
      << st.error().message();
  EXPECT_TRUE(st.error().message().ends_with("; остаток лежит в " + RemovalName()))
      << st.error().message();
  fs::testing::ClearFaults();
  EXPECT_EQ(Names(RemovalName()), std::vector<std::string>{"data"});
  EXPECT_EQ(Names(RemovalName() + R"(\data)"), std::vector<std::string>{"text.txt"});
  ASSERT_FALSE(reports.empty());
  // Done counts files attempted, not files deleted: it reaches 4 although text.txt is still there.
  EXPECT_EQ(reports.back().Done, 4);
  EXPECT_EQ(reports.back().Total, 4);
  EXPECT_EQ(reports.back().Unit, "files");
}

TEST_F(FoldersTest, AHeldFolderStaysWhereItIs) {
  // The held path is a file deep inside, while the job asks about the folder as a whole.
  procs->SetHeld({std::string(kFolder) + R"(\data\big.bin)"});
  Status st = DeleteFolder(ctx, *procs, "i1", kFolder, nullptr);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with(ErrFolderBusy.message())) << st.error().message();
  EXPECT_EQ(Names(R"(D:\Play)"), std::vector<std::string>{"Alpha"});
}

TEST_F(FoldersTest, RecoveryAfterTheJobDiedAtEachStep) {
  for (const char* died : {"renamed", "walked", "written", "verified", "final", "manifest"}) {
    SetStepHookForTests([died](std::string_view step) -> Status {
      // A failing step returns at once without moveBack, so the disk stays as a killed program
      // would leave it: the folder under its removal name, with the marker beside it.
      if (step == died) return Fail(Error("killed"));
      return Ok();
    });
    const auto before = Tree(m.Host(R"(D:\Play)"));
    auto r = Archive(ctx);
    ASSERT_FALSE(r) << died;
    SetStepHookForTests(nullptr);
    EXPECT_FALSE(fs::Lstat(kFolder)) << died << ": the folder is under its removal name";

    Recovered rec = RecoverInterrupted(kArchive, {kFolder});
    EXPECT_EQ(rec.restored, std::vector<std::string>{kFolder}) << died;
    EXPECT_TRUE(rec.leftovers.empty()) << died;
    // Compares the whole parent, so a forgotten marker would show up as well.
    EXPECT_EQ(Tree(m.Host(R"(D:\Play)")), before) << died;
    for (const std::string& n : Names(R"(D:\Archive\alpha)")) {
      EXPECT_FALSE(n.ends_with(".partial")) << died << ": " << n;
    }
    // Gives the next job its own removal name and stamp; a job stopped at "final" leaves a
    // finished .zip behind.
    clock.Advance(std::chrono::seconds(1));
  }
}

// Folders that share a parent are recovered from one listing of it; a folder
// put back, or a marker removed, must not hide what another folder left there.
TEST_F(FoldersTest, RecoveryOfSeveralFoldersInOneParent) {
  const std::string stamp = ".vt-removing-" + std::to_string(kT0);
  for (const char* name : {"Beta", "Gamma"}) {
    const std::string removal = std::string(R"(D:\Play\)") + name + stamp;
    m.File(removal + R"(\game.exe)", "exe").File(removal + ".archiving", "");
  }
  m.File(std::string(R"(D:\Play\Delta)") + stamp + ".archiving", "");  // a marker alone
  m.Dir(std::string(R"(D:\Play\Epsilon)") + stamp);                    // no marker: left
  // Beta's return drops the cached listing, so Alpha is looked up in a fresh one. Delta's lone
  // marker drops it again, while Epsilon changes nothing and Gamma is found in the listing read
  // for Epsilon.
  Recovered rec = RecoverInterrupted(kArchive, {R"(D:\Play\Beta)", kFolder, R"(D:\Play\Delta)",
                                                R"(D:\Play\Epsilon)", R"(D:\Play\Gamma)"});
  EXPECT_EQ(rec.restored, (std::vector<std::string>{R"(D:\Play\Beta)", R"(D:\Play\Gamma)"}));
  EXPECT_EQ(rec.leftovers, std::vector<std::string>{std::string(R"(D:\Play\Epsilon)") + stamp});
  EXPECT_EQ(Names(R"(D:\Play)"),
            (std::vector<std::string>{"Alpha", "Beta", "Epsilon" + stamp, "Gamma"}));
  EXPECT_EQ(Names(R"(D:\Play\Gamma)"), std::vector<std::string>{"game.exe"});
}

TEST_F(FoldersTest, RecoveryLeavesADeletionThatHadBegun) {
  // Renamed without a marker, as a deletion looks once it has begun. Putting it back would present
  // a game without its game.exe as installed.
  ASSERT_TRUE(fs::Rename(kFolder, RemovalName()));
  ASSERT_TRUE(fs::Remove(RemovalName() + R"(\game.exe)"));
  // Belongs to another game: partial archives are cleared from every subfolder of the archive
  // root, whichever install folders are passed in.
  m.File(R"(D:\Archive\beta\beta__20250101T000000Z.zip.partial)", "half");
  Recovered rec = RecoverInterrupted(kArchive, {kFolder});
  EXPECT_TRUE(rec.restored.empty());
  EXPECT_EQ(rec.leftovers, std::vector<std::string>{RemovalName()});
  EXPECT_EQ(rec.removed,
            std::vector<std::string>{R"(D:\Archive\beta\beta__20250101T000000Z.zip.partial)"});
  EXPECT_FALSE(fs::Lstat(kFolder));
}

}  // namespace
}  // namespace velmorant::cleanup

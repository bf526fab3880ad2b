#include "internal/platform/fs/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "internal/platform/fs/fs_fake.h"
#include "internal/platform/machine/machine.h"
#include "internal/testing/test_machine.h"

namespace velmorant::fs {
namespace {

using velmorant::testing::TestMachine;

std::vector<std::string> names(const std::vector<FileInfo>& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(f.name);
  return out;
}

class FsTest : public ::testing::Test {
 protected:
  void TearDown() override { testing::ClearFaults(); }
  TestMachine tm_;
};

TEST_F(FsTest, ReadWriteStatThroughTheDriveMap) {
  tm_.File("C:\\Games\\Foo\\save.dat", "hello").ModTime("C:\\Games\\Foo\\save.dat", -86400);
  auto text = ReadFile("c:\\GAMES\\foo\\SAVE.DAT");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "hello");

  auto fi = Stat("C:\\games\\foo\\save.dat");
  ASSERT_TRUE(fi);
  EXPECT_EQ(fi->name, "save.dat");  // the name as stored
  EXPECT_TRUE(fi->isRegular);
  EXPECT_EQ(fi->size, 5);
  EXPECT_EQ(fi->mtimeSec, -86400);
  EXPECT_TRUE(Exists("C:\\Games\\Foo"));
  EXPECT_TRUE(IsDirectory("C:\\Games\\Foo"));
  EXPECT_FALSE(IsDirectory("C:\\Games\\Foo\\save.dat"));
  EXPECT_FALSE(Exists("C:\\Games\\Nope"));
  EXPECT_FALSE(Exists("Q:\\x"));
  EXPECT_EQ(Stat("C:\\")->name, "\\");

  auto missing = ReadFile("C:\\Games\\Nope.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
  EXPECT_EQ(missing.error().message(), "open C:\\Games\\Nope.txt: file does not exist");
  auto noDrive = Stat("Q:\\x");
  ASSERT_FALSE(noDrive);
  EXPECT_EQ(noDrive.error().message(), "stat Q:\\x: no such drive");
  EXPECT_TRUE(Is(noDrive.error(), platform::ErrNoDrive));
  EXPECT_EQ(ReadFile("relative\\x").error().message(),
            "open relative\\x: not an absolute Windows path");

  ASSERT_TRUE(WriteFile("C:\\GAMES\\Foo\\new.txt", "n", 0600));
  EXPECT_EQ(::access((tm_.DriveHost('c') + "/Games/Foo/new.txt").c_str(), F_OK),
            0);  // into the existing folder
  EXPECT_EQ(Stat("C:\\Games\\Foo\\new.txt")->mode & 0777, 0600u);
}

TEST_F(FsTest, ReadDirSortedWithLstatInfo) {
  tm_.File("C:\\d\\b.txt", "bb").File("C:\\d\\a.txt", "a").Dir("C:\\d\\C").Dir("C:\\d\\sub");
  ASSERT_TRUE(Symlink("C:\\d\\sub", "C:\\d\\link"));
  auto list = ReadDir("C:\\D");
  ASSERT_TRUE(list);
  EXPECT_EQ(names(*list), (std::vector<std::string>{"C", "a.txt", "b.txt", "link", "sub"}));
  EXPECT_TRUE((*list)[0].isDir);
  EXPECT_EQ((*list)[2].size, 2);
  EXPECT_TRUE((*list)[3].isSymlink);
  EXPECT_FALSE((*list)[3].isDir);
  EXPECT_EQ(Readlink("C:\\d\\link"), "C:\\d\\sub");
  EXPECT_TRUE(Stat("C:\\d\\link")->isDir);
  EXPECT_TRUE(Lstat("C:\\d\\link")->isSymlink);
  EXPECT_TRUE(Is(ReadDir("C:\\d\\a.txt").error(), ErrNotDir));
}

TEST_F(FsTest, ReadDirTypesGivesEachEntrysKindAsReadDirDoesAndALinkItsLstat) {
  tm_.File("C:\\d\\b.txt", "bb").File("C:\\d\\a.txt", "a").Dir("C:\\d\\C").Dir("C:\\d\\sub");
  ASSERT_TRUE(Symlink("C:\\d\\sub", "C:\\d\\link"));
  ASSERT_TRUE(Symlink("C:\\d\\gone", "C:\\d\\dangling"));
  ASSERT_EQ(::mkfifo((tm_.DriveHost('c') + "/d/pipe").c_str(), 0600), 0);
  auto full = ReadDir("C:\\D");
  auto kinds = ReadDirTypes("c:\\d");
  ASSERT_TRUE(full && kinds);
  ASSERT_EQ(names(*kinds), names(*full));
  for (size_t i = 0; i < full->size(); ++i) {
    const FileInfo& f = (*full)[i];
    const FileInfo& k = (*kinds)[i];
    SCOPED_TRACE(f.name);
    EXPECT_EQ(k.isDir, f.isDir);
    EXPECT_EQ(k.isRegular, f.isRegular);
    EXPECT_EQ(k.isSymlink, f.isSymlink);
    EXPECT_EQ(k.mode & S_IFMT, f.mode & S_IFMT);
    EXPECT_EQ(k.ino, f.ino);
    // A link, and any kind but a plain file or folder, is stat'ed whole.
    if (!f.isDir && !f.isRegular) {
      EXPECT_EQ(k.size, f.size);
      EXPECT_EQ(k.mtimeNsec, f.mtimeNsec);
      EXPECT_EQ(k.mode, f.mode);
    }
  }
  EXPECT_TRUE(Is(ReadDirTypes("C:\\d\\a.txt").error(), ErrNotDir));
  EXPECT_TRUE(Is(ReadDirTypes("C:\\nope").error(), ErrNotExist));
}

TEST_F(FsTest, MkdirRemoveRename) {
  tm_.Dir("C:\\Data");
  ASSERT_TRUE(MkdirAll("c:\\DATA\\x\\y\\z"));
  ASSERT_TRUE(MkdirAll("C:\\data\\X\\Y"));  // existing folders in another letter case
  EXPECT_EQ(::access((tm_.DriveHost('c') + "/Data/x/y/z").c_str(), F_OK), 0);
  EXPECT_TRUE(Is(Mkdir("C:\\Data\\x").error(), ErrExist));
  ASSERT_TRUE(WriteFile("C:\\Data\\x\\f", "1"));
  EXPECT_TRUE(Is(MkdirAll("C:\\Data\\x\\f\\g").error(), ErrNotDir));
  EXPECT_TRUE(Is(Remove("C:\\Data\\x").error(), ErrNotEmpty));

  ASSERT_TRUE(Rename("C:\\Data\\x\\f", "C:\\Data\\g"));
  EXPECT_EQ(ReadFile("C:\\Data\\g"), "1");
  ASSERT_TRUE(Remove("C:\\Data\\g"));
  ASSERT_TRUE(
      Symlink("C:\\Data\\x", "C:\\Data\\outside"));  // a link into the tree: removed, not followed
  ASSERT_TRUE(RemoveAll("C:\\Data\\x"));
  EXPECT_FALSE(Exists("C:\\Data\\x"));
  EXPECT_TRUE(Lstat("C:\\Data\\outside"));
  EXPECT_TRUE(RemoveAll("C:\\Data\\never-there"));
  EXPECT_TRUE(Is(Remove("C:\\Data\\never-there").error(), ErrNotExist));
}

TEST_F(FsTest, LinkNeverReplacesAndSetAsideKeepsEveryCopy) {
  tm_.File("C:\\Data\\new", "new").File("C:\\Data\\old", "old");
  EXPECT_TRUE(Is(Link("C:\\Data\\new", "C:\\Data\\old").error(), ErrExist));
  EXPECT_EQ(ReadFile("C:\\Data\\old"), "old");
  ASSERT_TRUE(Link("C:\\Data\\new", "C:\\Data\\linked"));
  EXPECT_EQ(ReadFile("C:\\Data\\linked"), "new");

  // Two files set aside within one second get two names.
  Result<std::string> first = SetAside("C:\\Data\\new");
  ASSERT_TRUE(first) << first.error().message();
  tm_.File("C:\\Data\\new", "again");
  Result<std::string> second = SetAside("C:\\Data\\new");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(first->starts_with("C:\\Data\\new.bad-")) << *first;
  EXPECT_NE(*first, *second);
  EXPECT_EQ(ReadFile(*first), "new");
  EXPECT_EQ(ReadFile(*second), "again");
  EXPECT_FALSE(Exists("C:\\Data\\new"));
  EXPECT_TRUE(Is(SetAside("C:\\Data\\new").error(), ErrNotExist));
}

TEST_F(FsTest, AtomicWritesAndTempFiles) {
  tm_.File("C:\\cfg\\settings.json", "old");
  ASSERT_TRUE(WriteFileAtomic("C:\\cfg\\settings.json", "new", 0600));
  EXPECT_EQ(ReadFile("C:\\cfg\\settings.json"), "new");
  EXPECT_EQ(Stat("C:\\cfg\\settings.json")->mode & 0777, 0600u);
  EXPECT_EQ(names(*ReadDir("C:\\cfg")), (std::vector<std::string>{"settings.json"}));

  // A failed rename keeps the old file and leaves no temporary file behind.
  testing::InjectFault(testing::Op::Rename, "settings.json", Error("disk on fire"));
  auto s = WriteFileAtomic("C:\\cfg\\settings.json", "newer");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("disk on fire"), std::string::npos);
  EXPECT_EQ(ReadFile("C:\\cfg\\settings.json"), "new");
  EXPECT_EQ(names(*ReadDir("C:\\cfg")), (std::vector<std::string>{"settings.json"}));

  std::string tempPath;
  {
    auto t = TempFile::Create("C:\\cfg\\out.zip");
    ASSERT_TRUE(t) << t.error().message();
    tempPath = t->Path();
    EXPECT_TRUE(tempPath.starts_with("C:\\cfg\\.out.zip.tmp-")) << tempPath;
    ASSERT_TRUE(t->Write("partial"));
  }  // dropped without Commit: discarded
  EXPECT_FALSE(Exists(tempPath));
  EXPECT_FALSE(Exists("C:\\cfg\\out.zip"));

  auto t = TempFile::Create("C:\\cfg\\out.zip");
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->Write("whole"));
  ASSERT_TRUE(t->Commit("C:\\cfg\\out.zip"));
  EXPECT_EQ(ReadFile("C:\\cfg\\out.zip"), "whole");
  EXPECT_FALSE(t->Commit("C:\\cfg\\out.zip"));  // exactly one ending
  EXPECT_TRUE(t->Discard());                    // and a later Discard is a no-op
  EXPECT_EQ(ReadFile("C:\\cfg\\out.zip"), "whole");
}

// A temporary file at a name the format fixes: created exclusively, locked
// by its writer (a second open of it cannot take the lock until the writer
// is done), and gone when discarded.
TEST_F(FsTest, TempFileAtAFixedNameAndItsLock) {
  tm_.Dir("C:\\out");
  {
    auto t = TempFile::CreateAt("C:\\out\\a.zip.tmp");
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->Path(), "C:\\out\\a.zip.tmp");
    EXPECT_TRUE(Is(TempFile::CreateAt("C:\\out\\a.zip.tmp").error(), ErrExist));
    EXPECT_EQ(t->file().TryLock(), true);
    auto other = File::Open("C:\\out\\a.zip.tmp", kRead);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->TryLock(), false);
  }
  EXPECT_FALSE(Exists("C:\\out\\a.zip.tmp"));

  auto t = TempFile::CreateAt("C:\\out\\b.zip.tmp");
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->Write("whole"));
  ASSERT_TRUE(t->Commit("C:\\out\\b.zip"));
  EXPECT_EQ(ReadFile("C:\\out\\b.zip"), "whole");
  EXPECT_FALSE(Exists("C:\\out\\b.zip.tmp"));
}

// A FIFO without a writer: a non-blocking open returns at once and shows
// what the file is, where a plain open would wait for a writer for ever.
TEST_F(FsTest, NonBlockingOpenOfAFifo) {
  tm_.Dir("C:\\p");
  ASSERT_EQ(::mkfifo((tm_.Host("C:\\p") + "/pipe").c_str(), 0644), 0);
  auto f = File::Open("C:\\p\\pipe", kRead | kNonBlock);
  ASSERT_TRUE(f) << f.error().message();
  auto info = f->Stat();
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->isRegular);
}

// A file from outside is read only when it is a regular file within its
// limits; everything else fails at once with a clear error.
TEST_F(FsTest, ReadFileTakesOnlyARegularFileWithinItsLimits) {
  tm_.File("C:\\in\\ok.json", "{}").File("C:\\in\\big.json", std::string(2000, 'x'));
  tm_.Fifo("C:\\in\\pipe.json").Dir("C:\\in\\folder.json");
  ASSERT_TRUE(Symlink("C:\\in\\ok.json", "C:\\in\\link.json"));
  ASSERT_TRUE(Symlink("C:\\in\\loop.json", "C:\\in\\loop.json"));
  struct Case {
    std::string path;
    ReadLimits limits;
    std::string want;  // the content, or the error's text
  };
  const ReadLimits small{.maxBytes = 1000, .followLink = false};
  const std::vector<Case> cases = {
      {"C:\\in\\ok.json", small, "{}"},
      {"C:\\in\\link.json", {.maxBytes = 1000, .followLink = true}, "{}"},
      {"C:\\in\\link.json", small, "open C:\\in\\link.json: is a link"},
      {"C:\\in\\loop.json", small, "open C:\\in\\loop.json: is a link"},
      {"C:\\in\\pipe.json", {}, "open C:\\in\\pipe.json: not a regular file"},
      {"C:\\in\\folder.json", {}, "open C:\\in\\folder.json: not a regular file"},
      {"C:\\in\\big.json", small, "read C:\\in\\big.json: larger than 1000 bytes"},
      {"C:\\in\\big.json", {.maxBytes = 2000}, std::string(2000, 'x')},
  };
  for (const Case& c : cases) {
    auto r = ReadFile(c.path, c.limits);
    EXPECT_EQ(r ? *r : r.error().message(), c.want) << c.path;
  }
}

// At a fixed temporary name, every failing step of the commit keeps the old
// target and removes the temporary file.
TEST_F(FsTest, TempFileWithAFixedName) {
  const std::string target = "C:\\cfg\\settings.json";
  const std::string temp = "C:\\cfg\\settings.json.tmp";
  tm_.File(target, "old");
  {
    auto t = TempFile::CreateAt(temp, 0600);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->Path(), temp);
    EXPECT_EQ(Stat(temp)->mode & 0777, 0600u);
    EXPECT_EQ(Stat(temp)->size, 0);
    ASSERT_TRUE(t->Write("new"));
    ASSERT_TRUE(t->Commit(target));
  }
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_EQ(Stat(target)->mode & 0777, 0600u);
  EXPECT_FALSE(Exists(temp));

  for (testing::Op op :
       {testing::Op::Write, testing::Op::Sync, testing::Op::Close, testing::Op::Rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    Status st = Ok();
    {
      auto t = TempFile::CreateAt(temp, 0600);
      ASSERT_TRUE(t) << t.error().message();
      testing::InjectFault(op, "settings.json.tmp", Error("injected"));
      st = t->Write("newer");
      if (st) st = t->Commit(target);
      testing::ClearFaults();
    }  // after a failed Write the owner drops it unfinished
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("injected"), std::string::npos) << st.error().message();
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_FALSE(Exists(temp));
  }
}

TEST_F(FsTest, StreamingFile) {
  auto f = File::Open("C:\\big.bin", kReadWrite | kCreate | kExclusive);
  ASSERT_TRUE(f) << f.error().message();
  ASSERT_TRUE(f->Write("0123456789"));
  ASSERT_TRUE(f->Sync());
  char buf[4];
  auto n = f->ReadAt(buf, 6);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "6789");
  EXPECT_EQ(f->Stat()->size, 10);
  ASSERT_TRUE(f->Close());
  EXPECT_TRUE(Is(File::Open("C:\\big.bin", kWrite | kCreate | kExclusive).error(), ErrExist));

  tm_.SparseFile("C:\\huge.bin", 6ull << 30);
  EXPECT_EQ(Stat("C:\\huge.bin")->size, int64_t{6} << 30);
}

TEST_F(FsTest, WalkInNameOrderWithoutFollowingLinks) {
  tm_.File("C:\\w\\b\\2.txt", "")
      .File("C:\\w\\a.txt", "")
      .File("C:\\w\\b\\1.txt", "")
      .Dir("C:\\w\\skip\\deep");
  ASSERT_TRUE(Symlink("C:\\w\\b", "C:\\w\\c-link"));
  std::vector<std::string> seen;
  Walk("C:\\w", [&](const std::string& path, const Result<FileInfo>& info) {
    EXPECT_TRUE(info) << path;
    seen.push_back(path);
    return path == "C:\\w\\skip" ? WalkAction::SkipDir : WalkAction::Continue;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"C:\\w", "C:\\w\\a.txt", "C:\\w\\b", "C:\\w\\b\\1.txt",
                                            "C:\\w\\b\\2.txt", "C:\\w\\c-link", "C:\\w\\skip"}));

  // An unreadable folder is reported with its error; the walk goes on.
  testing::InjectFault(testing::Op::ReadDir, "\\b", Error("no access"));
  std::vector<std::string> errors;
  int visited = 0;
  Walk("C:\\w", [&](const std::string& path, const Result<FileInfo>& info) {
    ++visited;
    if (!info) errors.push_back(path + " | " + info.error().message());
    return WalkAction::Continue;
  });
  EXPECT_EQ(errors, (std::vector<std::string>{"C:\\w\\b | readdir C:\\w\\b: no access"}));
  EXPECT_EQ(visited, 7);  // root, a.txt, b, b's error, c-link, skip, skip\deep

  int stops = 0;
  Walk("C:\\w", [&](const std::string&, const Result<FileInfo>&) {
    ++stops;
    return WalkAction::Stop;
  });
  EXPECT_EQ(stops, 1);
}

TEST_F(FsTest, DirNeverFollowsALinkInside) {
  tm_.File("C:\\Out\\victim.txt", "victim").Dir("C:\\Loc");
  ASSERT_TRUE(Symlink("C:\\Out", "C:\\Loc\\dlink"));
  ASSERT_TRUE(Symlink("C:\\Out\\victim.txt", "C:\\Loc\\flink"));
  auto d = Dir::Open("c:\\loc");
  ASSERT_TRUE(d) << d.error().message();

  // Neither folder nor file is reached through a link; nothing is made outside.
  EXPECT_FALSE(d->Sub("dlink", true));
  EXPECT_FALSE(d->OpenFile("flink", kWrite | kTruncate));
  auto planted = TempFile::CreateIn(*d, "flink");
  ASSERT_FALSE(planted);
  EXPECT_TRUE(Is(planted.error(), ErrExist));
  EXPECT_FALSE(d->Sub("..", true));
  EXPECT_FALSE(d->OpenFile("dlink/victim.txt", kRead));

  // A committed file replaces the link itself; the folder made is a real one.
  auto sub = d->Sub("new", true);
  ASSERT_TRUE(sub) << sub.error().message();
  EXPECT_EQ(sub->Path(), "c:\\loc\\new");
  auto t = TempFile::CreateIn(*d, "x.tmp");
  ASSERT_TRUE(t) << t.error().message();
  ASSERT_TRUE(t->Write("mine"));
  ASSERT_TRUE(t->CommitIn("flink"));
  EXPECT_TRUE(d->Lstat("flink")->isRegular);
  EXPECT_EQ(*ReadFile("C:\\Loc\\flink"), "mine");
  EXPECT_FALSE(Lstat("C:\\Loc\\x.tmp"));
  ASSERT_TRUE(d->Remove("dlink"));
  EXPECT_EQ(*ReadFile("C:\\Out\\victim.txt"), "victim");
  EXPECT_FALSE(Exists("C:\\Out\\new"));

  // A discarded one leaves nothing.
  auto gone = TempFile::CreateIn(*d, "y.tmp");
  ASSERT_TRUE(gone);
  ASSERT_TRUE(gone->Discard());
  EXPECT_FALSE(Lstat("C:\\Loc\\y.tmp"));

  // A rename inside the folder replaces a link at the new name, never its
  // target, and takes single names only.
  ASSERT_TRUE(Symlink("C:\\Out\\victim.txt", "C:\\Loc\\flink2"));
  tm_.File("C:\\Loc\\z.tmp", "renamed");
  EXPECT_FALSE(d->Rename("z.tmp", "..\\Out\\victim.txt"));
  ASSERT_TRUE(d->Rename("z.tmp", "flink2"));
  EXPECT_TRUE(d->Lstat("flink2")->isRegular);
  EXPECT_EQ(*ReadFile("C:\\Loc\\flink2"), "renamed");
  EXPECT_EQ(*ReadFile("C:\\Out\\victim.txt"), "victim");
  testing::InjectFault(testing::Op::Rename, "flink2", Error("injected"));
  Status s = d->Rename("flink2", "flink3");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "rename c:\\loc\\flink2: injected");
  EXPECT_TRUE(d->Lstat("flink2"));
}

TEST_F(FsTest, SyncFilesNamesTheFileThatFailed) {
  tm_.File("C:\\Out\\a.dat", "a").File("C:\\Out\\sub\\b.dat", "b").File("C:\\Out\\c.dat", "c");
  const std::vector<std::string> files = {"C:\\Out\\a.dat", "c:\\out\\SUB\\b.dat",
                                          "C:\\Out\\c.dat"};
  size_t failed = 99;
  ASSERT_TRUE(SyncFiles(files, &failed));
  EXPECT_EQ(failed, 99u);
  ASSERT_TRUE(SyncFiles(std::vector<std::string>{}));
  ASSERT_TRUE(SyncFolder("C:\\Out\\sub"));

  testing::InjectFault(testing::Op::Sync, "b.dat", Error("injected"));
  Status s = SyncFiles(files, &failed);
  ASSERT_FALSE(s);
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(s.error().message(), "sync c:\\out\\SUB\\b.dat: injected");

  const std::vector<std::string> withGone = {"C:\\Out\\a.dat", "C:\\Out\\gone.dat"};
  s = SyncFiles(withGone, &failed);
  ASSERT_FALSE(s);
  EXPECT_EQ(failed, 1u);
  EXPECT_TRUE(Is(s.error(), ErrNotExist)) << s.error().message();

  testing::InjectFault(testing::Op::Sync, "C:\\Out\\sub", Error("injected"));
  s = SyncFolder("C:\\Out\\sub");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "sync C:\\Out\\sub: injected");
  EXPECT_FALSE(SyncFolder("C:\\Out\\missing"));
}

TEST_F(FsTest, SetModTimeOnAnOpenFile) {
  auto f = File::Open("C:\\t.dat", kWrite | kCreate);
  ASSERT_TRUE(f) << f.error().message();
  ASSERT_TRUE(f->Write("x"));
  ASSERT_TRUE(f->SetModTime(1'000'000'000, 5));
  ASSERT_TRUE(f->Close());
  auto fi = Stat("C:\\t.dat");
  ASSERT_TRUE(fi);
  EXPECT_EQ(fi->mtimeSec, 1'000'000'000);
  EXPECT_EQ(fi->mtimeNsec, 5);
}

// Writes a file on the host directly, as another program would.
void writeOutside(const std::string& host) { ASSERT_EQ(::close(::creat(host.c_str(), 0644)), 0); }

class FolderCacheTest : public FsTest {
 protected:
  // The host path a Windows path resolves to, relative to drive C's folder.
  std::string Resolved(std::string_view win) {
    auto h = HostPath(win);
    EXPECT_TRUE(h) << h.error().message();
    if (!h) return "";
    const std::string& c = tm_.DriveHost('C');
    return h->starts_with(c) ? h->substr(c.size()) : *h;
  }
  platform::FolderCache cache_;
};

TEST_F(FolderCacheTest, AFolderIsListedOncePerPass) {
  tm_.File("C:\\Games\\Foo\\Save.DAT", "x").File("C:\\Games\\Foo\\config.ini", "y");
  platform::ResolveScope scope(cache_);
  EXPECT_EQ(Resolved("C:\\Games\\Foo\\save.dat"), "/Games/Foo/Save.DAT");
  EXPECT_EQ(Resolved("C:\\Games\\Foo\\CONFIG.INI"), "/Games/Foo/config.ini");
  EXPECT_EQ(Resolved("C:\\Games\\Foo\\missing.txt"), "/Games/Foo/missing.txt");
  EXPECT_EQ(Resolved("c:\\GAMES\\foo\\Save.DAT"), "/Games/Foo/Save.DAT");
  // C:\Games\Foo, then C:\ and C:\Games for the last path's other spelling.
  EXPECT_EQ(cache_.Listings(), 3);
  // Exact spellings are always looked up on the disk, so a name made by
  // another program during the pass is found when asked for as it is.
  writeOutside(tm_.Host("C:\\Games\\Foo") + "/Other.txt");
  EXPECT_EQ(Resolved("C:\\Games\\Foo\\Other.txt"), "/Games/Foo/Other.txt");
}

TEST_F(FolderCacheTest, ChangesMadeThroughFsDuringThePassResolve) {
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string asked, want;
  };
  const std::vector<Case> cases = {
      {"created", [] { ASSERT_TRUE(WriteFile("C:\\D\\New.TXT", "n")); }, "c:\\d\\NEW.txt",
       "/D/New.TXT"},
      {"renamed away", [] { ASSERT_TRUE(Rename("C:\\D\\Old.txt", "C:\\D\\Fresh.txt")); },
       "C:\\D\\OLD.TXT", "/D/OLD.TXT"},
      {"renamed to", [] { ASSERT_TRUE(Rename("C:\\D\\Old.txt", "C:\\D\\Fresh.txt")); },
       "C:\\D\\fresh.TXT", "/D/Fresh.txt"},
      {"removed", [] { ASSERT_TRUE(Remove("C:\\D\\Old.txt")); }, "C:\\D\\old.txt", "/D/old.txt"},
      {"removed tree", [] { ASSERT_TRUE(RemoveAll("C:\\D\\Sub")); }, "C:\\D\\SUB\\in.txt",
       "/D/SUB/in.txt"},
      {"folder made", [] { ASSERT_TRUE(MkdirAll("C:\\D\\Made\\Deeper")); },
       "C:\\D\\made\\DEEPER\\x", "/D/Made/Deeper/x"},
      {"linked", [] { ASSERT_TRUE(Link("C:\\D\\Old.txt", "C:\\D\\Second.txt")); },
       "C:\\D\\SECOND.txt", "/D/Second.txt"},
      {"temporary committed",
       [] {
         auto t = TempFile::Create("C:\\D\\Kept.json");
         ASSERT_TRUE(t);
         ASSERT_TRUE(t->Write("{}"));
         ASSERT_TRUE(t->Commit("C:\\D\\Kept.json"));
       },
       "C:\\D\\kept.JSON", "/D/Kept.json"},
      {"folder made where one was missing", [] { ASSERT_TRUE(MkdirAll("C:\\D\\Absent\\In")); },
       "C:\\D\\absent\\IN\\x", "/D/Absent/In/x"},
      {"file made in a folder that was missing",
       [] {
         ASSERT_TRUE(MkdirAll("C:\\D\\Absent\\Deep"));
         ASSERT_TRUE(WriteFile("C:\\D\\Absent\\Deep\\Made.txt", "m"));
       },
       "C:\\D\\Absent\\DEEP\\made.TXT", "/D/Absent/Deep/Made.txt"},
      {"renamed onto a missing folder", [] { ASSERT_TRUE(Rename("C:\\D\\Sub", "C:\\D\\Absent")); },
       "C:\\D\\Absent\\IN.TXT", "/D/Absent/in.txt"},
      {"removed and made again",
       [] {
         ASSERT_TRUE(RemoveAll("C:\\D\\Sub"));
         ASSERT_TRUE(MkdirAll("C:\\D\\Sub\\Gone"));
         ASSERT_TRUE(WriteFile("C:\\D\\Sub\\Gone\\Back.txt", "b"));
       },
       "C:\\D\\sub\\GONE\\back.txt", "/D/Sub/Gone/Back.txt"},
      {"made in a folder",
       [] {
         auto d = Dir::Open("C:\\D");
         ASSERT_TRUE(d);
         ASSERT_TRUE(d->Sub("Inner", true));
         ASSERT_TRUE(d->OpenFile("Note.txt", kWrite | kCreate));
       },
       "C:\\D\\inner\\..\\NOTE.TXT", "/D/Note.txt"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(RemoveAll("C:\\D"));
    tm_.File("C:\\D\\Old.txt", "o").File("C:\\D\\Sub\\in.txt", "i");
    platform::FolderCache cache;
    platform::ResolveScope scope(cache);
    // Every folder involved is listed, and every missing one found
    // missing, before the change.
    (void)HostPath("C:\\D\\nothing");
    (void)HostPath("C:\\D\\Sub\\nothing");
    (void)HostPath("C:\\D\\Absent\\In\\nothing");
    (void)HostPath("C:\\D\\Absent\\Deep\\nothing");
    (void)HostPath("C:\\D\\Sub\\Gone\\nothing");
    c.change();
    EXPECT_EQ(Resolved(c.asked), c.want) << c.name;
  }
}

TEST_F(FolderCacheTest, AListingReadAnywayServesTheSearch) {
  tm_.File("C:\\D\\Data.bin", "d").File("C:\\D\\Sub\\x", "x");
  platform::ResolveScope scope(cache_);
  auto list = ReadDir("C:\\D");
  ASSERT_TRUE(list);
  EXPECT_EQ(Resolved("C:\\D\\DATA.BIN"), "/D/Data.bin");
  EXPECT_EQ(Resolved("C:\\D\\sub\\X"), "/D/Sub/x");  // C:\D\Sub is listed now
  EXPECT_EQ(cache_.Listings(), 1);
  // What the pass changes later is applied to the offered listing too.
  ASSERT_TRUE(WriteFile("C:\\D\\Late.txt", "l"));
  EXPECT_EQ(Resolved("C:\\D\\late.TXT"), "/D/Late.txt");
  EXPECT_EQ(cache_.Listings(), 1);
}

// A pass lists a folder's names and kinds once: later listings of it are
// answered from that read until fs changes something in the folder (a change
// by another program is not seen meanwhile), and each answer is the one a
// fresh read gives. A listing with sizes and times always reads the disk.
TEST_F(FolderCacheTest, NamesAndKindsAreReadOncePerPassUntilAChangeInTheFolder) {
  tm_.File("C:\\D\\b.txt", "bb").File("C:\\D\\Sub\\x", "x");
  ASSERT_TRUE(Symlink("C:\\D\\Sub", "C:\\D\\link"));
  const std::string host = tm_.Host("C:\\D");
  auto same = [](const std::vector<FileInfo>& got, const std::vector<FileInfo>& want) {
    ASSERT_EQ(names(got), names(want));
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].isDir, want[i].isDir) << want[i].name;
      EXPECT_EQ(got[i].isSymlink, want[i].isSymlink) << want[i].name;
      EXPECT_EQ(got[i].ino, want[i].ino) << want[i].name;
    }
  };
  const auto fresh = ReadDirTypes("C:\\D");
  ASSERT_TRUE(fresh);
  platform::ResolveScope scope(cache_);
  for (int round = 0; round < 3; ++round) {
    auto kinds = ReadDirTypes(round == 1 ? "c:\\d" : "C:\\D");
    ASSERT_TRUE(kinds);
    same(*kinds, *fresh);
  }
  EXPECT_EQ(cache_.Reads(host), 1);
  writeOutside(host + "/outside.txt");
  same(*ReadDirTypes("C:\\D"), *fresh);
  EXPECT_EQ(cache_.Reads(host), 1);

  // A change through fs drops the folder's listing: the next one reads it.
  ASSERT_TRUE(WriteFile("C:\\D\\late.txt", "l"));
  auto after = ReadDirTypes("C:\\D");
  ASSERT_TRUE(after);
  EXPECT_EQ(names(*after),
            (std::vector<std::string>{"Sub", "b.txt", "late.txt", "link", "outside.txt"}));
  EXPECT_EQ(cache_.Reads(host), 2);
  ASSERT_TRUE(Remove("C:\\D\\late.txt"));
  EXPECT_EQ(names(*ReadDirTypes("C:\\D")),
            (std::vector<std::string>{"Sub", "b.txt", "link", "outside.txt"}));
  EXPECT_EQ(cache_.Reads(host), 3);
  // A folder below a removed one is read again once it exists again.
  ASSERT_TRUE(ReadDirTypes("C:\\D\\Sub"));
  ASSERT_TRUE(RemoveAll("C:\\D\\Sub"));
  tm_.File("C:\\D\\Sub\\y", "y");
  EXPECT_EQ(names(*ReadDirTypes("C:\\D\\Sub")), std::vector<std::string>{"y"});

  // ReadDir gives sizes and times as the disk has them now.
  writeOutside(host + "/outside2.txt");
  auto full = ReadDir("C:\\D");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 5u);
}

// The threads of one pass search and list the same folder at once while one
// of them changes it through fs: each answer is the disk's, and the changes
// are all seen once they are made.
TEST_F(FolderCacheTest, ThreadsOfOnePassShareItsListingsWhileItChangesThem) {
  constexpr int kNames = 20;
  std::vector<std::string> before;
  for (int i = 0; i < kNames; ++i) {
    tm_.File("C:\\D\\Name" + std::to_string(i) + ".txt", "x");
    before.push_back("Name" + std::to_string(i) + ".txt");
  }
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    platform::ResolveScope scope(cache_);
    for (int i = 0; i < kNames; ++i)
      ASSERT_TRUE(WriteFile("C:\\D\\New" + std::to_string(i) + ".txt", "n"));
  });
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      platform::ResolveScope scope(cache_);
      for (int round = 0; round < 30; ++round) {
        const std::string i = std::to_string((round + t) % kNames);
        EXPECT_EQ(Resolved("c:\\d\\NAME" + i + ".TXT"), "/D/Name" + i + ".txt");
        auto listed = ReadDirTypes("C:\\D");
        ASSERT_TRUE(listed);
        std::vector<std::string> old;
        for (const std::string& n : names(*listed))
          if (n.starts_with("Name")) old.push_back(n);
        std::sort(old.begin(), old.end());
        std::vector<std::string> want = before;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(old, want);
        EXPECT_LE(listed->size(), size_t{2 * kNames});
      }
    });
  }
  for (std::thread& t : threads) t.join();
  platform::ResolveScope scope(cache_);
  for (int i = 0; i < kNames; ++i)
    EXPECT_EQ(Resolved("C:\\d\\new" + std::to_string(i) + ".TXT"),
              "/D/New" + std::to_string(i) + ".txt");
  EXPECT_EQ(ReadDirTypes("C:\\D")->size(), size_t{2 * kNames});
}

TEST_F(FolderCacheTest, PathsBelowAMissingFolderAreStillLookedUpAsAsked) {
  tm_.Dir("C:\\Games");
  platform::ResolveScope scope(cache_);
  EXPECT_FALSE(Exists("C:\\Games\\Gone 1"));
  EXPECT_FALSE(Exists("C:\\Games\\Gone 1\\game.exe"));
  EXPECT_FALSE(IsDirectory("C:\\Games\\Gone 1\\Sub\\deeper"));
  // Another program makes the folder: a path below it spelled as on the
  // disk is found at once.
  ASSERT_EQ(::mkdir(tm_.Host("C:\\Games\\Gone 1").c_str(), 0755), 0);
  writeOutside(tm_.Host("C:\\Games\\Gone 1") + "/game.exe");
  EXPECT_TRUE(Exists("C:\\Games\\Gone 1\\game.exe"));
  EXPECT_TRUE(Exists("C:\\Games\\Gone 1"));
  // The next pass sees it in every spelling.
  platform::FolderCache next;
  platform::ResolveScope nextScope(next);
  EXPECT_TRUE(Exists("c:\\games\\GONE 1\\Game.EXE"));
}

TEST_F(FolderCacheTest, ATrustingPassTakesPathsBelowAMissingFolderAsMissing) {
  // A folder missing right below the drive, and one further down.
  for (const std::string gone : {"C:\\Games", "C:\\Lib\\Games"}) {
    tm_.Dir("C:\\Lib");
    platform::FolderCache cache(platform::FolderCache::kTrustMissing);
    platform::ResolveScope scope(cache);
    EXPECT_FALSE(Exists(gone + "\\Bench 1")) << gone;
    EXPECT_FALSE(IsDirectory(gone + "\\Bench 2")) << gone;
    // Made by another program during the pass: not seen until the next one.
    ASSERT_EQ(::mkdir(tm_.Host(gone).c_str(), 0755), 0) << gone;
    ASSERT_EQ(::mkdir(tm_.Host(gone + "\\Bench 2").c_str(), 0755), 0) << gone;
    EXPECT_FALSE(IsDirectory(gone + "\\Bench 2")) << gone;
    // Made through fs on this thread: seen at once.
    ASSERT_TRUE(MkdirAll(gone + "\\Bench 3"));
    EXPECT_TRUE(IsDirectory(gone + "\\Bench 3")) << gone;
    {
      platform::FolderCache next(platform::FolderCache::kTrustMissing);
      platform::ResolveScope nextScope(next);
      EXPECT_TRUE(IsDirectory(gone + "\\bench 2")) << gone;
    }
    ASSERT_TRUE(RemoveAll(gone));
  }
}

// Stat and Lstat answer from what the resolution already saw where they can;
// the answers must be the disk's own, with a folder cache or without.
TEST_F(FsTest, StatAndLstatAnswerAsTheDiskDoes) {
  tm_.File("C:\\S\\File.txt", "12345").Dir("C:\\S\\Folder");
  ASSERT_TRUE(Symlink("C:\\S\\File.txt", "C:\\S\\to-file"));
  ASSERT_TRUE(Symlink("C:\\S\\Folder", "C:\\S\\to-folder"));
  ASSERT_TRUE(Symlink("C:\\S\\nowhere", "C:\\S\\dangling"));
  ASSERT_EQ(::chmod(tm_.Host("C:\\S\\Folder").c_str(), 0750), 0);
  struct Case {
    std::string path;
    std::string host;  // what it names on the disk, relative to drive C
  };
  const std::vector<Case> cases = {
      {"C:\\S\\File.txt", "/S/File.txt"},
      {"c:\\s\\FILE.TXT", "/S/File.txt"},
      {"C:\\S\\Folder", "/S/Folder"},
      {"C:\\S\\FOLDER", "/S/Folder"},
      {"C:\\S\\to-file", "/S/to-file"},
      {"C:\\S\\TO-FOLDER", "/S/to-folder"},
      {"C:\\S\\to-folder\\..\\File.txt", "/S/File.txt"},
      {"C:\\S\\dangling", "/S/dangling"},
      {"C:\\S\\missing", "/S/missing"},
      {"C:\\S\\Missing\\deeper\\still", "/S/Missing/deeper/still"},
      {"C:\\S\\File.txt\\below", "/S/File.txt/below"},
      {"C:\\S\\dangling\\below", "/S/dangling/below"},
      {"C:\\Nothing\\At\\All", "/Nothing/At/All"},
      {"C:\\", "/"},
  };
  auto check = [&](const Case& c, bool follow) {
    SCOPED_TRACE(c.path + (follow ? " stat" : " lstat"));
    const std::string host = tm_.DriveHost('C') + (c.host == "/" ? "" : c.host);
    struct stat st {};
    const int rc = follow ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st);
    const int err = errno;
    auto got = follow ? Stat(c.path) : Lstat(c.path);
    ASSERT_EQ(got.has_value(), rc == 0) << (got ? "" : got.error().message());
    if (got) {
      EXPECT_EQ(got->mode, uint32_t(st.st_mode));
      EXPECT_EQ(got->size, int64_t(st.st_size));
      EXPECT_EQ(got->isSymlink, S_ISLNK(st.st_mode));
      return;
    }
    ASSERT_TRUE(err == ENOENT || err == ENOTDIR) << err;
    EXPECT_EQ(got.error().message(),
              std::string(follow ? "stat " : "lstat ") + c.path + ": " +
                  (err == ENOENT ? "file does not exist" : "not a directory"));
  };
  for (int pass = 0; pass < 2; ++pass) {
    std::optional<platform::FolderCache> cache;
    std::optional<platform::ResolveScope> scope;
    if (pass == 1) {
      cache.emplace();
      scope.emplace(*cache);
    }
    for (int round = 0; round < 2; ++round)  // a cache answers the second round
      for (const Case& c : cases) {
        check(c, true);
        check(c, false);
      }
  }
}

TEST_F(FsTest, CanonicalResolvesEveryLink) {
  tm_.File("C:\\Real\\Deep\\f.txt", "f");
  ASSERT_TRUE(Symlink("C:\\Real", "C:\\Via"));
  ASSERT_TRUE(Symlink("Deep\\f.txt", "C:\\Real\\rel-link"));
  struct Case {
    std::string path, want;
  };
  const std::vector<Case> cases = {
      {"C:\\Real\\Deep\\f.txt", "C:\\Real\\Deep\\f.txt"},
      {"c:\\via\\DEEP", "C:\\Real\\Deep"},
      {"C:\\Via\\rel-link", "C:\\Real\\Deep\\f.txt"},
      {"C:\\", "C:\\"},
  };
  for (const Case& c : cases) {
    auto r = Canonical(c.path);
    ASSERT_TRUE(r) << c.path << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.path;
  }
  auto missing = Canonical("C:\\Via\\nothing\\here");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotExist)) << missing.error().message();
  EXPECT_TRUE(missing.error().message().starts_with("realpath C:\\Via\\nothing\\here"))
      << missing.error().message();
}

TEST_F(FolderCacheTest, AFolderMadeInThePassIsNeverListed) {
  platform::ResolveScope scope(cache_);
  ASSERT_TRUE(MkdirAll("C:\\Moved\\slot1"));
  const int64_t before = cache_.Listings();
  for (int i = 0; i < 5; ++i) {
    const std::string name = "C:\\Moved\\slot1\\F" + std::to_string(i) + ".sav";
    ASSERT_TRUE(WriteFile(name + ".tmp", "x"));
    ASSERT_TRUE(Rename(name + ".tmp", name));
  }
  EXPECT_EQ(Resolved("C:\\moved\\SLOT1\\f3.SAV"), "/Moved/slot1/F3.sav");
  EXPECT_EQ(Resolved("C:\\Moved\\slot1\\f3.sav.TMP"), "/Moved/slot1/f3.sav.TMP");
  EXPECT_EQ(cache_.Listings(), before);
}

TEST_F(FolderCacheTest, AFolderRenamedAwayTakesItsListingsAlong) {
  tm_.File("C:\\A\\B\\one.txt", "1");
  platform::ResolveScope scope(cache_);
  EXPECT_EQ(Resolved("C:\\A\\B\\Q.TXT"), "/A/B/Q.TXT");  // lists C:\A\B
  ASSERT_TRUE(Rename("C:\\A", "C:\\Z"));
  // Another program makes the folder again, with other content.
  ASSERT_EQ(::mkdir(tm_.Host("C:\\A").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tm_.Host("C:\\A") + "/B").c_str(), 0755), 0);
  writeOutside(tm_.Host("C:\\A") + "/B/q.txt");
  EXPECT_EQ(Resolved("C:\\A\\B\\Q.TXT"), "/A/B/q.txt");
  EXPECT_EQ(Resolved("C:\\z\\b\\ONE.txt"), "/Z/B/one.txt");
}

// The stamp tells a later pass whether what an earlier one worked out from
// the cache's listings still holds: reads leave it, each change made through
// fs moves it, and another cache has another.
TEST_F(FolderCacheTest, TheStampMovesWithEachChangeMadeThroughFs) {
  tm_.File("C:\\D\\a.txt", "a");
  EXPECT_EQ(platform::CurrentFolderCacheStamp(), platform::FolderCacheStamp{});
  platform::ResolveScope scope(cache_);
  const platform::FolderCacheStamp start = platform::CurrentFolderCacheStamp();
  EXPECT_NE(start.cache, 0u);
  ASSERT_TRUE(ReadDirTypes("C:\\D"));
  EXPECT_EQ(Resolved("C:\\D\\A.TXT"), "/D/a.txt");
  EXPECT_EQ(platform::CurrentFolderCacheStamp(), start);

  std::vector<platform::FolderCacheStamp> seen = {start};
  for (const std::function<Status()>& change : std::vector<std::function<Status()>>{
           [] { return Mkdir("C:\\D\\New"); },
           [] { return WriteFile("C:\\D\\b.txt", "b"); },
           [] { return Rename("C:\\D\\b.txt", "C:\\D\\c.txt"); },
           [] { return RemoveAll("C:\\D\\New"); },
       }) {
    ASSERT_TRUE(change());
    const platform::FolderCacheStamp now = platform::CurrentFolderCacheStamp();
    EXPECT_EQ(now.cache, start.cache);
    EXPECT_GT(now.changes, seen.back().changes);
    seen.push_back(now);
  }
  // Another program's change is not noted, as in the listings.
  writeOutside(tm_.Host("C:\\D") + "/outside.txt");
  EXPECT_EQ(platform::CurrentFolderCacheStamp(), seen.back());
  {
    platform::FolderCache inner;
    platform::ResolveScope nested(inner);
    EXPECT_NE(platform::CurrentFolderCacheStamp().cache, start.cache);
  }
  EXPECT_EQ(platform::CurrentFolderCacheStamp(), seen.back());
}

TEST_F(FolderCacheTest, OnlyTheThreadsHoldingAScopeUseTheCache) {
  tm_.File("C:\\D\\a.txt", "a");
  {
    platform::ResolveScope scope(cache_);
    EXPECT_EQ(Resolved("C:\\D\\B.TXT"), "/D/B.TXT");
    // Another thread, without a scope, sees every change at once and its
    // own writes leave this cache alone.
    std::thread([&] {
      writeOutside(tm_.Host("C:\\D") + "/b.txt");
      EXPECT_EQ(Resolved("C:\\D\\B.TXT"), "/D/b.txt");
    }).join();
    {
      platform::FolderCache inner;
      platform::ResolveScope nested(inner);
      EXPECT_EQ(Resolved("C:\\D\\B.TXT"), "/D/b.txt");  // a fresh listing
      EXPECT_EQ(inner.Listings(), 1);
    }
    EXPECT_EQ(cache_.Listings(), 1);  // the outer scope is back, nothing listed again
  }
  // Without a scope nothing is kept.
  ASSERT_TRUE(Remove("C:\\D\\b.txt"));
  writeOutside(tm_.Host("C:\\D") + "/B.txt");
  EXPECT_EQ(Resolved("C:\\D\\b.TXT"), "/D/B.txt");
  EXPECT_EQ(cache_.Listings(), 1);
}

TEST_F(FsTest, FaultSeam) {
  tm_.File("C:\\f\\one.txt", "1").File("C:\\f\\two.txt", "2");
  const Error injected("injected");
  struct Case {
    testing::Op op;
    std::string substring;
    int times;
    std::vector<bool> okOnEachRead;  // ReadFile of one.txt, repeated
  };
  const Case cases[] = {
      {testing::Op::Open, "one.txt", 1, {false, true}},
      {testing::Op::Read, "one", 2, {false, false, true}},
      {testing::Op::Any, "", -1, {false, false, false}},
      {testing::Op::Open, "two.txt", 1, {true}},
      {testing::Op::Write, "one.txt", 1, {true}},
  };
  for (const auto& c : cases) {
    testing::ClearFaults();
    testing::InjectFault(c.op, c.substring, injected, c.times);
    for (size_t i = 0; i < c.okOnEachRead.size(); ++i) {
      auto r = ReadFile("C:\\f\\one.txt");
      EXPECT_EQ(r.has_value(), c.okOnEachRead[i]) << c.substring << " read " << i;
      if (!r) {
        EXPECT_TRUE(Is(r.error(), injected));
        EXPECT_NE(r.error().message().find("C:\\f\\one.txt: injected"), std::string::npos)
            << r.error().message();
      }
    }
  }
  testing::ClearFaults();
  testing::InjectFault(testing::Op::Stat, "f", injected, -1);
  EXPECT_FALSE(IsDirectory("C:\\f"));
  testing::ClearFaults();
  EXPECT_TRUE(IsDirectory("C:\\f"));
}

TEST(FsTreeTest, IsDirectoryAndExists) {
  TestMachine m;
  m.File("C:\\Games\\Foo\\save.dat", "x").Dir("C:\\Games\\Empty");
  ASSERT_TRUE(Symlink("C:\\Games\\Foo", "C:\\Games\\FooLink"));
  ASSERT_TRUE(Symlink("C:\\Games\\Nowhere", "C:\\Games\\Dangling"));
  struct Case {
    const char* path;
    bool isDir;
    bool exists;
  };
  const Case cases[] = {
      {"C:\\Games\\Foo", true, true},        {"c:\\games\\foo\\SAVE.DAT", false, true},
      {"C:\\Games\\FooLink", true, true},  // links are followed
      {"C:\\Games\\Dangling", false, false}, {"C:\\Games\\Missing", false, false},
      {"Q:\\NoDrive", false, false},         {"relative\\path", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDirectory(c.path), c.isDir) << c.path;
    EXPECT_EQ(Exists(c.path), c.exists) << c.path;
  }
}

TEST(FsTreeTest, DirSizeAndCount) {
  TestMachine m;
  m.File("C:\\G\\a.bin", "12345")
      .File("C:\\G\\sub\\b.bin", "123")
      .File("C:\\G\\sub\\deep\\c.bin", "")
      .SparseFile("C:\\G\\big.bin", 3ull << 30)
      .ModTime("C:\\G\\a.bin", 1'600'000'000)
      .ModTime("C:\\G\\sub\\b.bin", 1'700'000'000)
      .ModTime("C:\\G\\sub\\deep\\c.bin", 1'650'000'000)
      .ModTime("C:\\G\\big.bin", 1'500'000'000)
      .Dir("C:\\Empty")
      .File("C:\\Old\\a", "ab")
      .ModTime("C:\\Old\\a", -86400)
      .File("C:\\Single.txt", "hello")
      .ModTime("C:\\Single.txt", 1'234'567'890);
  // A folder that cannot be listed is skipped with its contents.
  m.File("C:\\G\\locked\\hidden.bin", std::string(77, 'h'));
  testing::InjectFault(testing::Op::ReadDir, "locked", Error("permission denied"), -1);

  struct Case {
    const char* root;
    DirTotals want;
  };
  const Case cases[] = {
      {"C:\\G", {5 + 3 + 0 + (3ll << 30), 4, 1'700'000'000}},
      {"C:\\Empty", {0, 0, 0}},
      {"C:\\Old", {2, 1, 0}},  // times before 1970 never lower the start value 0
      {"C:\\Single.txt", {5, 1, 1'234'567'890}},
      {"C:\\Missing", {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(DirSizeAndCount(c.root), c.want) << c.root;
  testing::ClearFaults();
}

TEST(FsTreeTest, DirSizeAndCountDoesNotFollowLinks) {
  TestMachine m;
  m.File("C:\\L\\a.bin", "12345")
      .Dir("C:\\L\\sub")
      .File("C:\\Other\\x.bin", std::string(1000, 'x'));
  // A link is one entry of its own (its size is the length of its target
  // text) and is never entered, so a loop ends and C:\Other is not counted.
  ASSERT_TRUE(Symlink("..\\Other", "C:\\L\\toOther"));
  ASSERT_TRUE(Symlink("..", "C:\\L\\sub\\loop"));
  ASSERT_TRUE(Symlink("C:\\L", "C:\\LLink"));
  DirTotals t = DirSizeAndCount("C:\\L");
  EXPECT_EQ(t.files, 3);
  EXPECT_EQ(t.bytes, 5 + 8 /* "../Other" */ + 2 /* ".." */);
  // The root itself being a link: not followed, counted as one entry.
  DirTotals root = DirSizeAndCount("C:\\LLink");
  EXPECT_EQ(root.files, 1);
  EXPECT_LT(root.bytes, 1000);
  EXPECT_GT(root.newestUnix, 0);
}

}  // namespace
}  // namespace velmorant::fs

namespace velmorant::fs {
namespace {

TEST(HostIsWithin, ElementBoundariesAndExactBytes) {
  struct Case {
    const char* path;
    const char* dir;
    bool want;
  } cases[] = {
      {"/p/a/b", "/p/a", true},    {"/p/a/b", "/p/a/", true},
      {"/p/a", "/p/a", true},      {"/p/a", "/p/a//", true},
      {"/p/ab", "/p/a", false},    {"/p/A/b", "/p/a", false},
      {"/p", "/p/a", false},       {"/x", "/", true},
      {"/p/a", "", false},         {"/", "/", true},
      {"", "/p", false},           {"/p/a\\b", "/p/a", false},
      {"/p/a/../b", "/p/a", true},  // the text as it stands: host paths come cleaned
  };
  for (const auto& c : cases)
    EXPECT_EQ(HostIsWithin(c.path, c.dir), c.want) << c.path << " in " << c.dir;
}

// The check reads names, not the disk: a path through a link lies where the
// link says only once it is resolved, which is why the guards that act on a
// folder compare resolved paths.
TEST(HostIsWithin, LinksCountOnlyResolved) {
  velmorant::testing::TestMachine m;
  m.File("C:\\Real\\Save\\slot.sav", "x");
  ASSERT_TRUE(Symlink("C:\\Real", "C:\\Link"));
  auto real = HostPath("C:\\Real");
  auto through = HostPath("C:\\Link\\Save");
  ASSERT_TRUE(real && through);
  EXPECT_FALSE(HostIsWithin(*through, *real));
  auto canon = Canonical("C:\\Link\\Save");
  ASSERT_TRUE(canon) << canon.error().message();
  auto resolved = HostPath(*canon);
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(HostIsWithin(*resolved, *real));
}

}  // namespace
}  // namespace velmorant::fs

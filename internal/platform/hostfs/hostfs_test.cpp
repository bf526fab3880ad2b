/*
 * Runs the hostfs calls against real files, links, FIFOs and folders, then checks the result
 * through separate raw calls or a re-read, so that content, mode, error text and leftover names
 * are all compared. Tests that touch the disk work inside a TempDir of their own and share nothing
 * with one another. The helpers below build the input: writeHost goes through WriteFileAtomic
 * itself, makeSparse makes huge files cheaply, and names lists a folder to show that no temporary
 * file stayed behind. Several tests are tables of cases that print the case's name when one fails.
 */
#include "internal/platform/hostfs/hostfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "internal/testing/temp_dir.h"
#include "internal/util/sha256.h"

namespace velmorant::hostfs {
namespace {

using testing::ReadHostFile;
using testing::TempDir;

// A failed ASSERT returns from this helper and not from the test that called it, so the test goes
// on with the failure recorded.
void writeHost(const std::string& path, const std::string& data) {
  ASSERT_TRUE(WriteFileAtomic(path, data));
}

// A file of `size` bytes that holds only `head` at the start and `tail` at
// the end; the rest is a hole, so the disk holds almost nothing.
void makeSparse(const std::string& path, off_t size, const std::string& head,
                const std::string& tail) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
  // Writing the tail so that it ends at `size` is what gives the file its length: for 8 GiB and
  // "tail" the offset is 8589934588, and the gap after the head stays a hole.
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), size - off_t(tail.size())),
            ssize_t(tail.size()));
  ::close(fd);
}

// List sorts by name, so callers can compare the whole vector or index into it.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  Result<std::vector<Entry>> list = List(dir);
  for (const Entry& e : list.value()) out.push_back(e.name);
  return out;
}

TEST(HostfsTest, CappedReadRefusesWhatIsNoPlainFileOrTooLarge) {
  TempDir dir;
  writeHost(dir.Sub("small"), "twelve bytes");
  ASSERT_EQ(::mkfifo(dir.Sub("fifo").c_str(), 0600), 0);  // no writer: an open would wait
  ASSERT_EQ(::symlink("/dev/zero", dir.Sub("zero").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Sub("small").c_str(), dir.Sub("link").c_str()), 0);
  // Far above the 1 MiB cap used below, so the read has to give up early instead of loading the
  // content.
  makeSparse(dir.Sub("sparse"), off_t(8) << 30, "head", "tail");  // 8 GiB, nearly all hole
  ASSERT_EQ(::mkdir(dir.Sub("folder").c_str(), 0755), 0);

  struct Case {
    std::string name;
    size_t cap;
    std::string want;  // the content, or the error text
    bool ok;
    bool missing = false;
  };
  // The cap is inclusive: the 12 bytes of "small" pass with a cap of 12 and fail with 11. The link
  // to it reads as the file, while the link to a device is refused for what it points at.
  const Case cases[] = {
      {"small", 12, "twelve bytes", true},
      {"link", 64, "twelve bytes", true},
      {"small", 11, "read " + dir.Sub("small") + ": larger than 11 bytes", false},
      {"fifo", 64, "open " + dir.Sub("fifo") + ": not a regular file", false},
      {"zero", 64, "open " + dir.Sub("zero") + ": not a regular file", false},
      {"folder", 64, "open " + dir.Sub("folder") + ": not a regular file", false},
      {"sparse", 1 << 20, "read " + dir.Sub("sparse") + ": larger than 1048576 bytes", false},
      {"absent", 64, "open " + dir.Sub("absent") + ": file does not exist", false, true},
  };
  for (const Case& c : cases) {
    Result<std::string> got = ReadFile(dir.Sub(c.name), c.cap);
    // Fatal on a mismatch, because the branches below take the value or the error according to
    // `ok`.
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      EXPECT_EQ(got.error().message(), c.want) << c.name;
      EXPECT_EQ(IsMissing(got.error()), c.missing) << c.name;
    }
  }
}

// A crash after the temporary file is written and before the rename: the
// child ends without any destructor or commit running.
TEST(HostfsTest, AtomicWriteLeavesTheTargetWholeWhenTheWriterDiesBeforeTheRename) {
  TempDir dir;
  const std::string target = dir.Sub("apps.json");
  writeHost(target, "{\"apps\":[\"old\"]}");

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Result<TempFile> t = TempFile::Create(target, 0644);
    // Exit code 1 marks a failed setup, so that the parent does not mistake it for the intended
    // crash, which exits with 0.
    if (!t || !t->Write("{\"apps\":[\"new, but cut")) ::_exit(1);
    ::_exit(0);  // the crash
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(ReadHostFile(target), "{\"apps\":[\"old\"]}");
  std::vector<std::string> left = names(dir.path());
  ASSERT_EQ(left.size(), 2u);  // the target and the abandoned temporary file beside it
  // The temporary name begins with a dot, which sorts before "apps.json", hence index 0.
  EXPECT_TRUE(left[0].starts_with(".apps.json.tmp-")) << left[0];

  // The next writer is not disturbed by the one left behind.
  ASSERT_TRUE(WriteFileAtomic(target, "{\"apps\":[\"new\"]}", 0600));
  EXPECT_EQ(ReadHostFile(target), "{\"apps\":[\"new\"]}");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mode comes from the new file that was renamed into place; the old target had been written
  // with the default 0644.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(HostfsTest, TemporaryFileCommitsOrIsGone) {
  TempDir dir;
  const std::string target = dir.Sub("cfg");
  writeHost(target, "old");
  struct Case {
    std::string name;
    int end;  // 0 commit, 1 discard, 2 destructor
    std::string want;
  };
  for (const Case& c :
       {Case{"commit", 0, "new"}, Case{"discard", 1, "old"}, Case{"destructor", 2, "old"}}) {
    // The commit case leaves "new" in the target, so every case starts again from "old".
    writeHost(target, "old");
    {
      // The inner block ends the TempFile's life before the checks. For commit and discard this
      // also shows that the destructor running afterwards undoes nothing.
      Result<TempFile> t = TempFile::Create(target);
      ASSERT_TRUE(t) << c.name;
      ASSERT_TRUE(t->Write("new"));
      // The bytes can be read at the temporary path before Commit, so Write does not hold them
      // back in a buffer of the process.
      EXPECT_EQ(ReadHostFile(t->Path()), "new");
      if (c.end == 0) {
        ASSERT_TRUE(t->Commit());
      } else if (c.end == 1) {
        t->Discard();
      }
    }
    EXPECT_EQ(ReadHostFile(target), c.want) << c.name;
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"cfg"}) << c.name;
  }
}

TEST(HostfsTest, ExclusiveCreateReplacesALinkWithoutFollowingIt) {
  TempDir dir;
  writeHost(dir.Sub("victim"), "keep");
  ASSERT_EQ(::symlink(dir.Sub("victim").c_str(), dir.Sub("req.json").c_str()), 0);
  Result<Writer> w = Writer::CreateExclusive(dir.Sub("req.json"), 0600);
  ASSERT_TRUE(w) << w.error().message();
  ASSERT_TRUE(w->Write("secret"));
  ASSERT_TRUE(w->Close());
  EXPECT_EQ(ReadHostFile(dir.Sub("victim")), "keep");
  EXPECT_EQ(ReadHostFile(dir.Sub("req.json")), "secret");
  struct stat st {};
  // lstat looks at the entry itself; stat would also report a regular file if the link were still
  // there.
  ASSERT_EQ(::lstat(dir.Sub("req.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// 512 MiB, mostly hole: a copy that held the file in memory would need that
// much; the streamed one stays within a small buffer.
TEST(HostfsTest, StreamedCopyOfALargeSparseFile) {
  TempDir dir;
  const off_t size = off_t(512) << 20;
  makeSparse(dir.Sub("big"), size, "first bytes", "last bytes");
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);

  ASSERT_TRUE(CopyFile(dir.Sub("big"), dir.Sub("copy"), 0600));

  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is a peak in kB that does not fall, so the difference is the growth during the copy.
  // The limit of 256 MiB is half the file's size, which a copy held in memory would exceed.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kB more at the peak";
  struct stat st {};
  ASSERT_EQ(::stat(dir.Sub("copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Comparing digests read in chunks checks all 512 MiB without loading either file whole.
  Result<std::string> a = FileSHA256(dir.Sub("big"));
  Result<std::string> b = FileSHA256(dir.Sub("copy"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"big", "copy"}));
}

TEST(HostfsTest, CopyRefusesASpecialSourceAndLeavesNoTemporaryFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.Sub("fifo").c_str(), 0600), 0);
  Status s = CopyFile(dir.Sub("fifo"), dir.Sub("to"));
  ASSERT_FALSE(s);
  // The error names the open and not the copy: the source is refused before a temporary file for
  // the target exists, as the listing below confirms.
  EXPECT_EQ(s.error().message(), "open " + dir.Sub("fifo") + ": not a regular file");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"fifo"});
}

TEST(HostfsTest, FileDigestMatchesTheDigestOfItsBytes) {
  TempDir dir;
  std::string bytes;
  // Since 7 is odd, the low byte runs through all 256 values before it repeats, NUL included, so
  // text handling that stops at a zero byte would show up.
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7);  // several read chunks
  writeHost(dir.Sub("f"), bytes);
  EXPECT_EQ(FileSHA256(dir.Sub("f")).value(), util::Sha256Hex(bytes));
}

TEST(HostfsTest, ListRemoveAllAndFolders) {
  TempDir dir;
  ASSERT_TRUE(MkdirAll(dir.Sub("a/b/c"), 0700));
  ASSERT_TRUE(MkdirAll(dir.Sub("a/b/c")));  // already there
  writeHost(dir.Sub("a/file"), "x");
  writeHost(dir.Sub("outside"), "kept");
  // A link inside the tree to a file beside it: RemoveAll must unlink the link and leave "outside"
  // alone.
  ASSERT_EQ(::symlink(dir.Sub("outside").c_str(), dir.Sub("a/b/link").c_str()), 0);
  Result<std::vector<Entry>> list = List(dir.Sub("a"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "b");
  EXPECT_EQ((*list)[0].kind, Kind::Dir);
  EXPECT_EQ((*list)[1].name, "file");
  EXPECT_EQ((*list)[1].kind, Kind::File);
  // The parent "x" does not exist, and Mkdir, unlike MkdirAll, does not create it.
  EXPECT_TRUE(IsMissing(Mkdir(dir.Sub("x/y")).error()));
  EXPECT_TRUE(Is(Mkdir(dir.Sub("a")).error(), ErrExist));

  ASSERT_TRUE(RemoveAll(dir.Sub("a")));
  ASSERT_TRUE(RemoveAll(dir.Sub("a")));  // missing is fine
  EXPECT_FALSE(Exists(dir.Sub("a")));
  EXPECT_EQ(ReadHostFile(dir.Sub("outside")), "kept");
  ASSERT_TRUE(Remove(dir.Sub("outside")));
  ASSERT_TRUE(Remove(dir.Sub("outside")));
}

// A tree whose inner folders are swapped with a link to another folder all
// the time while it is removed: the other folder loses nothing.
TEST(HostfsTest, RemoveAllNeverFollowsALinkSwappedIn) {
  TempDir dir;
  ASSERT_TRUE(MkdirAll(dir.Sub("victim")));
  for (int i = 0; i < 100; ++i) writeHost(dir.Sub("victim/f" + std::to_string(i)), "kept");
  constexpr int kInner = 20;
  for (int i = 0; i < kInner; ++i) {
    ASSERT_TRUE(MkdirAll(dir.Sub("tree/in" + std::to_string(i))));
    writeHost(dir.Sub("tree/in" + std::to_string(i) + "/x"), "x");
  }
  ASSERT_EQ(::symlink(dir.Sub("victim").c_str(), dir.Sub("tree/link").c_str()), 0);
  std::atomic<bool> stop{false};
  // Each exchange is atomic, so a name switches between folder and link with no gap. While the
  // tree is intact, a pass over the names moves the victim link on by one: it rests at in0 after
  // the first pass and at in1 after the second. Once names are gone the calls fail, which is
  // ignored.
  std::thread swapper([&] {
    while (!stop)
      for (int i = 0; i < kInner; ++i)
        (void)::renameat2(AT_FDCWD, dir.Sub("tree/in" + std::to_string(i)).c_str(), AT_FDCWD,
                          dir.Sub("tree/link").c_str(), RENAME_EXCHANGE);
  });
  // A round may fail because entries change under it, so its result is ignored and the number of
  // rounds is bounded.
  for (int round = 0; round < 20 && Exists(dir.Sub("tree")); ++round)
    (void)RemoveAll(dir.Sub("tree"));
  // Nothing between the thread's start and the join may return early: destroying a joinable
  // std::thread ends the process.
  stop = true;
  swapper.join();
  // With the swapper stopped the tree holds still, so this removal has to succeed, also when an
  // earlier round already took everything.
  ASSERT_TRUE(RemoveAll(dir.Sub("tree")));
  EXPECT_FALSE(Exists(dir.Sub("tree")));
  int kept = 0;
  for (int i = 0; i < 100; ++i)
    kept += ReadHostFile(dir.Sub("victim/f" + std::to_string(i))) == "kept";
  EXPECT_EQ(kept, 100);
}

TEST(HostfsTest, CopyFileStopsAtItsBound) {
  TempDir dir;
  writeHost(dir.Sub("ten"), "0123456789");
  // The bound is inclusive: ten bytes pass with 10 and fail with 9.
  ASSERT_TRUE(CopyFile(dir.Sub("ten"), dir.Sub("copy"), 0600, Links::Follow, 10));
  EXPECT_EQ(ReadHostFile(dir.Sub("copy")), "0123456789");
  Status over = CopyFile(dir.Sub("ten"), dir.Sub("over"), 0600, Links::Follow, 9);
  ASSERT_FALSE(over);
  EXPECT_TRUE(Is(over.error(), ErrTooLarge));
  // The text ends with the message of ErrTooLarge because that error is wrapped as the cause,
  // which is also how Is finds it.
  EXPECT_EQ(over.error().message(),
            "copy " + dir.Sub("ten") + ": larger than 9 bytes: file too large");
  EXPECT_FALSE(Exists(dir.Sub("over")));
}

TEST(HostfsTest, DirAndBase) {
  struct Case {
    std::string path, dir, base;
  };
  // Repeated and trailing slashes do not count: "/a//b/" splits into "/a" and "b". The root is
  // both its own folder and its own last element.
  for (const Case& c :
       {Case{"/usr/bin/sunshine", "/usr/bin", "sunshine"}, Case{"/sunshine", "/", "sunshine"},
        Case{"sunshine", ".", "sunshine"}, Case{"/a//b/", "/a", "b"}, Case{"/", "/", "/"}}) {
    EXPECT_EQ(Dir(c.path), c.dir) << c.path;
    EXPECT_EQ(Base(c.path), c.base) << c.path;
  }
}

}  // namespace
}  // namespace velmorant::hostfs

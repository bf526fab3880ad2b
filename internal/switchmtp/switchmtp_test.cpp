// Sessions on the scripted device: recognising the console, names, walks,
// case-folded look-ups, the writes and their refusals, one session per
// device at a time.
#include "internal/switchmtp/switchmtp.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "internal/platform/mtp/mtp_fake.h"

namespace velmorant::switchmtp {
namespace {

using mtp::FakeBackend;
using mtp::FakeDevice;

// The third id has only two "#" fields, so it is a console with an empty serial. The phone shows
// that the serial is cut out whatever the vendor.
TEST(SwitchMtpTest, RecognisesTheConsoleAndItsSerial) {
  struct Case {
    std::string pnp;
    bool isSwitch;
    std::string serial;
  } cases[] = {
      {"\\\\?\\usb#vid_057e&pid_201d#XKW100#{6ac27878}", true, "XKW100"},
      {"\\\\?\\USB#VID_057E&PID_201D#abc#x", true, "abc"},
      {"usb#vid_057e&pid_201d", true, ""},
      {"\\\\?\\usb#vid_18d1&pid_4ee1#PHONE#{x}", false, "PHONE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSwitch(Device{.PnPID = c.pnp}), c.isSwitch) << c.pnp;
    EXPECT_EQ(SerialOf(c.pnp), c.serial) << c.pnp;
  }
}

TEST(SwitchMtpTest, FindSwitchTakesTheFirstConsole) {
  auto b = std::make_shared<FakeBackend>();
  Devices devs(b);
  auto none = devs.FindSwitch();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // The phone is attached first, so taking simply the first device would give the wrong answer.
  // "SECOND" is there to show that listing order decides between two consoles.
  b->Attach(std::make_shared<FakeDevice>(
      mtp::DeviceInfo{.PnPID = mtp::USBPnPID(0x18D1, 0x4EE1, "PHONE"), .FriendlyName = "Phone"}));
  b->Attach(std::make_shared<FakeDevice>(FakeDevice::Switch("FIRST", "Living room")));
  b->Attach(std::make_shared<FakeDevice>(FakeDevice::Switch("SECOND")));
  auto sw = devs.FindSwitch();
  ASSERT_TRUE(sw && sw->has_value());
  EXPECT_EQ((*sw)->Serial, "FIRST");
  EXPECT_EQ((*sw)->FriendlyName, "Living room");
  // With no vendor given the phone is listed too: one phone and two consoles make three.
  auto all = devs.ListDevices();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);

  // A failed listing must come back as that error, unchanged, and not as "no console attached".
  b->FailList(Error("GetDevices: HRESULT 0x80070005"));
  auto failed = devs.FindSwitch();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "GetDevices: HRESULT 0x80070005");
}

// A console "XKW1" attached to a scripted backend. The members are initialised in their declared
// order before the constructor body runs, so `backend` must stay above `devs`, which is built from
// it.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() { backend->Attach(dev); }

  // Runs `fn` in a session on the console.
  Status With(bool writable, const std::function<Status(Session&)>& fn) {
    // Each call opens and closes a session of its own, so a test can change the device between two
    // calls.
    return devs.WithSession(Context::Background(), dev->info().PnPID, writable, fn);
  }

  std::shared_ptr<FakeDevice> dev = std::make_shared<FakeDevice>(FakeDevice::Switch("XKW1"));
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  Devices devs{backend};
};

// Three nodes cover the naming rule: both names set (the original one wins), only the display
// name, and neither. The last is missing from the list, and its id turns up in `nameless`.
TEST_F(SessionTest, NamesFallBackAndNamelessObjectsAreNoted) {
  const std::string folder = dev->MakeFolder("Saves/t");
  dev->AddNode("Saves/t", mtp::Node{.Name = "shown", .OriginalName = "original.dat"}, "x");
  dev->AddNode("Saves/t", mtp::Node{.Name = "byname.dat"}, "yy");
  const std::string nameless = dev->AddNode("Saves/t", mtp::Node{}, "zzz");
  ASSERT_TRUE(With(false, [&](Session& s) -> Status {
    Omitted om;
    auto kids = s.Children(folder, &om);
    if (!kids) return Fail(kids.error());
    EXPECT_EQ(kids->size(), 2u);
    EXPECT_EQ(kids->at(0).Name, "original.dat");
    EXPECT_EQ(kids->at(1).Name, "byname.dat");
    EXPECT_EQ(kids->at(1).Size, 2);
    EXPECT_EQ(om.nameless, std::vector<std::string>{nameless});
    return Ok();
  }));
}

TEST_F(SessionTest, WalkGoesDownTwentyFiveLevelsAndNotesDeeperFolders) {
  // Folders d1 .. d25 nested; a file in d24 lies 25 levels below the walked
  // folder, one in d25 26 levels.
  const std::string root = dev->MakeFolder("Saves/root");
  std::string path = "Saves/root", rel, rel24;
  // The walk lists the root at depth 0 and d24 at depth 24, the last one allowed, so f25 is found.
  // The folder d25 would be listed at depth 25 and is only noted.
  for (int level = 1; level <= 25; level++) {
    path += "/d" + std::to_string(level);
    rel += (rel.empty() ? "" : "/") + ("d" + std::to_string(level));
    if (level == 24) {
      dev->Put(path + "/f25", "a");
      rel24 = rel;
    }
  }
  // After the loop `path` ends in d25, so this file lies in the folder that is not listed.
  dev->Put(path + "/f26", "b");
  dev->Put("Saves/root/top.dat", "c");
  ASSERT_TRUE(With(false, [&](Session& s) -> Status {
    Omitted om;
    auto files = s.Walk(root, &om);
    if (!files) return Fail(files.error());
    std::vector<std::string> rels;
    for (const WalkEntry& e : *files) rels.push_back(e.Rel);
    // Everything below d1 comes before top.dat, because a folder is walked at its place in the
    // listing. f26 must not appear.
    EXPECT_EQ(rels, (std::vector<std::string>{rel24 + "/f25", "top.dat"}));
    // The noted path is that of the folder d25 itself, relative to the walked root.
    EXPECT_EQ(om.tooDeep, std::vector<std::string>{rel});
    return Ok();
  }));
}

TEST_F(SessionTest, ChildIsFoundUnderCaseFolding) {
  const std::string folder = dev->MakeFolder("Saves/t");
  dev->MakeFolder("Saves/t/SAVE");
  dev->MakeFolder("Saves/t/ÄRGER");
  ASSERT_TRUE(With(false, [&](Session& s) -> Status {
    // "ärger" against "ÄRGER" needs folding beyond ASCII.
    for (const char* ask : {"save", "ärger"}) {
      auto c = s.Child(folder, ask);
      if (!c) return Fail(c.error());
      EXPECT_TRUE(c->has_value()) << ask;
    }
    // A prefix of "SAVE" is no match: whole names are compared.
    auto missing = s.Child(folder, "sav");
    EXPECT_TRUE(missing && !missing->has_value());
    return Ok();
  }));
}

// A reader over `data`.
ReadFunc from(std::string data) {
  // The position is held by a shared pointer, so copies of the returned function go on from the
  // same place, and the lambda can move it without being mutable.
  auto pos = std::make_shared<size_t>(0);
  return [data = std::move(data), pos](std::span<char> buf) -> Result<size_t> {
    // Once all data is handed out this is 0, which is how a ReadFunc signals its end.
    const size_t n = std::min(buf.size(), data.size() - *pos);
    std::copy_n(data.data() + *pos, n, buf.data());
    *pos += n;
    return n;
  };
}

TEST_F(SessionTest, ReadOnlySessionRefusesEveryWrite) {
  const std::string folder = dev->MakeFolder("Saves/t");
  dev->Put("Saves/t/keep.dat", "k");
  // Compared again after the session, to show that the refused calls changed no file.
  const auto before = dev->Files();
  ASSERT_TRUE(With(false, [&](Session& s) -> Status {
    auto f = s.CreateFolder(folder, "new");
    EXPECT_TRUE(!f && Is(f.error(), ErrReadOnly));
    Status file = s.CreateFile(folder, "new.dat", 1, from("x"));
    EXPECT_TRUE(!file && Is(file.error(), ErrReadOnly));
    // Even an empty list is refused, because write access is checked before the list is looked at.
    Status del = s.Delete({});
    EXPECT_EQ(del ? "" : del.error().message(), "switchmtp: сессия открыта только на чтение");
    return Ok();
  }));
  EXPECT_EQ(dev->Files(), before);
  EXPECT_FALSE(dev->Has("Saves/t/new"));
}

// Size 0 ends at once without asking the source. For 12 declared bytes the source gives 10, then 0
// when asked for the other 2. For size 4 only 4 bytes are asked for, so "456789ABC" is never read.
TEST_F(SessionTest, CreateFileSendsExactlyTheDeclaredSize) {
  const std::string folder = dev->MakeFolder("Saves/t");
  struct Case {
    std::string name;
    std::string data;
    int64_t size;
    std::string err;  // "" when it must succeed
    std::optional<std::string> stored;
  } cases[] = {
      {"empty.dat", "", 0, "", ""},
      {"short.dat", "0123456789", 12, "запись short.dat: передано 10 из 12 байт", std::nullopt},
      {"long.dat", "0123456789ABC", 4, "", "0123"},
  };
  ASSERT_TRUE(With(true, [&](Session& s) -> Status {
    for (const Case& c : cases) {
      Status st = s.CreateFile(folder, c.name, c.size, from(c.data));
      EXPECT_EQ(st ? "" : st.error().message(), c.err) << c.name;
    }
    return Ok();
  }));
  // The short file must not exist at all, which nullopt stands for; an empty file is "".
  for (const Case& c : cases) EXPECT_EQ(dev->Get("Saves/t/" + c.name), c.stored) << c.name;
}

TEST_F(SessionTest, CreateFileUsesTheOptimalSizeElseTheDefaultChunk) {
  const std::string folder = dev->MakeFolder("Saves/t");
  const std::string big(600000, 'x');
  ASSERT_TRUE(With(true, [&](Session& s) { return s.CreateFile(folder, "a", 600000, from(big)); }));
  // 2 × 262,144 + 75,712 = 600,000.
  EXPECT_EQ(dev->ChunkSizes(), (std::vector<size_t>{262144, 262144, 75712}));
  dev->SetOptimalWriteSize(250000);
  ASSERT_TRUE(With(true, [&](Session& s) { return s.CreateFile(folder, "b", 600000, from(big)); }));
  // The device keeps adding to one list of chunk sizes, so the first file's three chunks stand
  // before the second's 250,000 + 250,000 + 100,000.
  EXPECT_EQ(dev->ChunkSizes(),
            (std::vector<size_t>{262144, 262144, 75712, 250000, 250000, 100000}));
  EXPECT_EQ(dev->Get("Saves/t/b"), big);
}

// Here the source is fine and the device's own write fails, so the cause is passed on behind the
// file's name.
TEST_F(SessionTest, FailedWriteCommitsNothing) {
  const std::string folder = dev->MakeFolder("Saves/t");
  dev->Fail(FakeDevice::Op::CreateFile, "w.dat", Error("IStream.Write: HRESULT 0x8007001F"));
  Status st = With(true, [&](Session& s) { return s.CreateFile(folder, "w.dat", 3, from("abc")); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "запись w.dat: IStream.Write: HRESULT 0x8007001F");
  EXPECT_FALSE(dev->Has("Saves/t/w.dat"));
}

TEST_F(SessionTest, DeletingAFolderRemovesEverythingBelowIt) {
  dev->Put("Saves/t/a/b/c.dat", "c");
  dev->Put("Saves/t/a/d.dat", "d");
  dev->Put("Saves/t/keep.dat", "k");
  ASSERT_TRUE(With(true, [&](Session& s) -> Status {
    // The look-up starts at the device object, whose children are the storages, and goes down one
    // name at a time. Only the id of "a" is passed to the delete.
    auto root = s.Child(std::string(kDeviceObjectID), "Saves");
    auto t = s.Child((*root)->ID, "t");
    auto a = s.Child((*t)->ID, "a");
    return s.Delete({(*a)->ID});
  }));
  EXPECT_EQ(dev->Files(), (std::map<std::string, std::string>{{"Saves/t/keep.dat", "k"}}));
}

TEST_F(SessionTest, OpenFailureSkipsTheWork) {
  bool ran = false;
  // This id was never attached, so the backend cannot open it.
  Status st = devs.WithSession(Context::Background(), mtp::USBPnPID(0x057E, 1, "GONE"), false,
                               [&](Session&) {
                                 ran = true;
                                 return Ok();
                               });
  EXPECT_FALSE(st);
  EXPECT_FALSE(ran);
}

TEST_F(SessionTest, OneSessionPerDeviceAtATime) {
  std::promise<void> opened, release;
  std::thread first([&] {
    (void)With(false, [&](Session&) {
      opened.set_value();
      release.get_future().wait();
      return Ok();
    });
  });
  // Waiting here makes sure that the first thread is inside its session before the second call is
  // tried.
  opened.get_future().wait();
  // A second job does not open the device while the first holds it: with
  // its context ended it gives up waiting.
  auto [ctx, source] = Context::Background().WithCancel();
  // Stopped before the call, so the wait gives up at once; a live context would block here, as the
  // first session is still held.
  source->request_stop();
  Status refused = devs.WithSession(ctx, dev->info().PnPID, true, [](Session&) { return Ok(); });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrCanceled));
  // One that waits runs once the first has closed.
  std::promise<void> secondRan;
  // It does not matter whether this thread reaches the wait before or after the release below: it
  // can run only once the first session is closed.
  std::thread second([&] {
    EXPECT_TRUE(With(true, [&](Session&) {
      secondRan.set_value();
      return Ok();
    }));
  });
  release.set_value();
  secondRan.get_future().wait();
  first.join();
  second.join();
  // The two sessions that ran never had connections open at the same time.
  EXPECT_EQ(dev->MaxOpenConnections(), 1);
}

}  // namespace
}  // namespace velmorant::switchmtp

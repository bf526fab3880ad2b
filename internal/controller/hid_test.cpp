/*
 * Checks the report parsers byte by byte, then the manager against a fake HID platform and against
 * real nodes in a temporary tree. The parser tests build reports with small helpers and compare
 * the resulting frames with table rows. The manager tests run on a fake clock, so scans happen
 * only when a test advances it, but each pad's reader is a real thread. A test therefore has to
 * wait for a pushed report, join the readers or poll before it looks at what a reader has done.
 */
#include "internal/controller/hid.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/logging/log.h"
#include "internal/platform/pads/pads_fake.h"
#include "internal/testing/pad_fixtures.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::controller {
namespace {

using Bytes = std::vector<uint8_t>;

// A report of `n` bytes with id `id`, sticks at `sticks` and the three button
// bytes at `buttons` (offsets from the start, the id included).
Bytes report(uint8_t id, size_t n, size_t sticks, size_t buttons, std::array<uint8_t, 4> st,
             std::array<uint8_t, 3> b) {
  // The caller has to pick offsets that fit: sticks + 3 and buttons + 2 must stay below n, as
  // nothing here checks them. The tightest row is the 12-byte 0x31 report, whose button bytes at 9
  // fill 9 to 11.
  Bytes r(n, 0);
  r[0] = id;
  for (size_t i = 0; i < 4; ++i) r[sticks + i] = st[i];
  for (size_t i = 0; i < 3; ++i) r[buttons + i] = b[i];
  return r;
}

// The four stick bytes go in as LX, LY, RX, RY. X is (byte - 128) * 256, so 0 gives -32768 and 255
// gives 32512. Y is turned over, so that up is positive: 64 gives (128 - 64) * 256 = 16384.
TEST(HidParseTest, SonyRows) {
  const std::array<uint8_t, 4> st = {0, 128, 255, 64};
  const std::array<uint8_t, 3> cross = {0x28, 0x00, 0x00};  // hat 8 (none) + Cross
  struct Case {
    std::string name;
    parsed (*parse)(std::span<const uint8_t>);
    Bytes r;
    bool ok;
  };
  // Id and length together choose the layout. For the DS5, id 0x01 with 64 bytes has its buttons
  // at 8, while the same id with 10 or 78 bytes has them at 5; 11 bytes fits neither and is
  // refused. The short rows sit one byte under an accepted length: 9 against 10 for USB, 11
  // against 12 for Bluetooth.
  std::vector<Case> cases = {
      {"DS4 9 bytes", parseDS4, report(0x01, 9, 1, 5, st, cross), false},
      {"DS4 USB 10 bytes", parseDS4, report(0x01, 10, 1, 5, st, cross), true},
      {"DS4 BT 0x11 78 bytes from byte 3", parseDS4, report(0x11, 78, 3, 7, st, cross), true},
      {"DS4 BT 0x19", parseDS4, report(0x19, 12, 3, 7, st, cross), true},
      {"DS4 BT 0x11 of 11 bytes", parseDS4, report(0x11, 11, 3, 7, st, cross), false},
      {"DS4 id 0x1a", parseDS4, report(0x1a, 78, 3, 7, st, cross), false},
      {"DS5 empty", parseDS5, Bytes{}, false},
      {"DS5 USB 64 full", parseDS5, report(0x01, 64, 1, 8, st, cross), true},
      {"DS5 10 basic", parseDS5, report(0x01, 10, 1, 5, st, cross), true},
      {"DS5 78 basic", parseDS5, report(0x01, 78, 1, 5, st, cross), true},
      {"DS5 11 bytes", parseDS5, report(0x01, 11, 1, 5, st, cross), false},
      {"DS5 BT 0x31 of 12", parseDS5, report(0x31, 12, 2, 9, st, cross), false},
      {"DS5 BT 0x31 of 78", parseDS5, report(0x31, 78, 2, 9, st, cross), true},
      {"DS5 id 0x02", parseDS5, report(0x02, 64, 1, 8, st, cross), false},
  };
  for (const auto& c : cases) {
    parsed p = c.parse(c.r);
    EXPECT_EQ(p.ok, c.ok) << c.name;
    // A refused report has no frame worth comparing, and a row whose ok differs has already failed
    // above.
    if (!c.ok || !p.ok) continue;
    EXPECT_EQ(p.frame.LX, -32768) << c.name;
    EXPECT_EQ(p.frame.LY, 0) << c.name;
    EXPECT_EQ(p.frame.RX, 32512) << c.name;
    EXPECT_EQ(p.frame.RY, 16384) << c.name;
    EXPECT_EQ(p.frame.Buttons, kA) << c.name;
    EXPECT_EQ(p.frame.Kind, "playstation") << c.name;
    EXPECT_TRUE(p.frame.Connected) << c.name;
  }
  // Stick byte 0 on Y is up at full scale, clamped.
  auto up = parseDS4(report(0x01, 10, 1, 5, {128, 0, 128, 255}, {8, 0, 0}));
  // (128 - 0) * 256 is 32768, one more than int16_t holds, so without the clamp full up would wrap
  // to full down. The other end needs none: (128 - 255) * 256 = -32512.
  EXPECT_EQ(up.frame.LY, 32767);
  EXPECT_EQ(up.frame.RY, -32512);
}

// The low half of the first byte is a hat direction, not a set of bits: 0 is up, the values go
// clockwise in steps of 45 degrees, and 8 or more means released. The high half holds the face
// buttons as bits, so 0x18 is a released hat plus 0x10, which is kX.
TEST(HidParseTest, SonyButtons) {
  struct Case {
    std::array<uint8_t, 3> b;
    uint16_t want;
  };
  std::vector<Case> cases = {
      {{0x08, 0, 0}, 0},
      {{0x00, 0, 0}, kDpadUp},
      {{0x01, 0, 0}, kDpadUp | kDpadRight},
      {{0x03, 0, 0}, kDpadDown | kDpadRight},
      {{0x05, 0, 0}, kDpadDown | kDpadLeft},
      {{0x07, 0, 0}, kDpadUp | kDpadLeft},
      {{0x0f, 0, 0}, 0},
      {{0x18, 0, 0}, kX},
      {{0x48, 0, 0}, kB},
      {{0x88, 0, 0}, kY},
      {{0x08, 0x01, 0}, kLB},
      {{0x08, 0x02, 0}, kRB},
      {{0x08, 0x10, 0}, kBack},
      {{0x08, 0x20, 0}, kStart},
      {{0x08, 0xCC, 0}, 0},  // L2, R2, stick clicks
      {{0x08, 0, 0x01}, kGuide},
      {{0x08, 0, 0x02}, 0},  // touch pad
  };
  // The casts make a failure print numbers; a uint8_t would be streamed as a character.
  for (const auto& c : cases)
    EXPECT_EQ(sonyButtons(c.b[0], c.b[1], c.b[2]), c.want)
        << int(c.b[0]) << " " << int(c.b[1]) << " " << int(c.b[2]);
}

// Builds a 64-byte input report: a three-byte header, the button bits at 8 to 15 and four 16-bit
// axes from 16 on, all low byte first. Bit 0x4000 thus lands as 0x40 in byte 9, and an x of 1000
// (0x03E8) as E8 03 in bytes 16 and 17.
Bytes steamReport(uint64_t bits, int16_t lx, int16_t ly, int16_t rx = 0, int16_t ry = 0,
                  bool zeroId = false) {
  Bytes r(64, 0);
  r[0] = 0x01;
  r[1] = 0x00;
  r[2] = 0x01;
  for (int i = 0; i < 8; ++i) r[8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  auto put = [&](size_t at, int16_t v) {
    r[at] = static_cast<uint8_t>(v & 0xff);
    r[at + 1] = static_cast<uint8_t>((v >> 8) & 0xff);
  };
  put(16, lx);
  put(18, ly);
  put(20, rx);
  put(22, ry);
  // Inserted last, so every offset above moves up by one and the report grows to 65 bytes; the
  // parser has to skip the extra byte.
  if (zeroId) r.insert(r.begin(), 0x00);
  return r;
}

// The left stick and the left pad share the coordinates at 16 and 18, and the touch bit tells
// whose they are. While it is set, the stick must not take them: it goes to the centre, or keeps
// its last position when 0x800000 is set too. A click turns the coordinates into one D-pad
// direction by the larger axis, and a tie goes to the vertical one, so (5000, -5000) is down.
TEST(HidParseTest, SteamRows) {
  constexpr uint64_t touch = 0x80000, click = 0x20000, keep = 0x800000, right = 0x100000;
  struct Case {
    std::string name;
    std::vector<Bytes> reports;  // the last one is checked
    bool ok;
    uint16_t buttons;
    int16_t lx, ly, rx, ry;
  };
  std::vector<Case> cases = {
      {"short", {Bytes(23, 1)}, false, 0, 0, 0, 0, 0},
      {"not input data",
       {[] {
         // Only the type in byte 2 is changed, so the refusal can't come from the length or the
         // rest of the header.
         auto r = steamReport(0, 0, 0);
         r[2] = 0x02;
         return r;
       }()},
       false,
       0,
       0,
       0,
       0,
       0},
      {"stick", {steamReport(0x80 | 0x4000, 1000, -2000)}, true, kA | kStart, 1000, -2000, 0, 0},
      {"zero id in front", {steamReport(0x20, 5, 6, 0, 0, true)}, true, kB, 5, 6, 0, 0},
      {"touch without click centres the stick",
       {steamReport(0, 1000, 1000), steamReport(touch, 9000, 9000)},
       true,
       0,
       0,
       0,
       0,
       0},
      {"touch with 0x800000 keeps the stick",
       {steamReport(0, 1000, 1000), steamReport(touch | keep, 9000, 9000)},
       true,
       0,
       1000,
       1000,
       0,
       0},
      {"click right edge", {steamReport(touch | click, 20000, 100)}, true, kDpadRight, 0, 0, 0, 0},
      {"click left edge", {steamReport(touch | click, -20000, 100)}, true, kDpadLeft, 0, 0, 0, 0},
      {"click on the diagonal is up",
       {steamReport(touch | click, 5000, 5000)},
       true,
       kDpadUp,
       0,
       0,
       0,
       0},
      {"click on the diagonal below is down",
       {steamReport(touch | click, 5000, -5000)},
       true,
       kDpadDown,
       0,
       0,
       0,
       0},
      {"right pad only while touched", {steamReport(0, 0, 0, 3000, -4000)}, true, 0, 0, 0, 0, 0},
      {"right pad touched", {steamReport(right, 0, 0, 3000, -4000)}, true, 0, 0, 0, 3000, -4000},
      {"button table",
       {steamReport(0x40 | 0x10 | 0x08 | 0x04 | 0x1000 | 0x2000 | 0x100 | 0x800 | 0x400 | 0x200, 0,
                    0)},
       true,
       kX | kY | kLB | kRB | kBack | kGuide | kDpadUp | kDpadDown | kDpadLeft | kDpadRight,
       0,
       0,
       0,
       0},
  };
  for (const auto& c : cases) {
    // A fresh state for each row, as the stick position survives from one report to the next and
    // would leak into the following case.
    steamState s;
    parsed p;
    // Every report passes through the same state, but p keeps only the last result. In the
    // 0x800000 row the first report stores 1000, 1000, and the second has to return it in spite of
    // its own 9000, 9000.
    for (const auto& r : c.reports) p = s.parse(r);
    EXPECT_EQ(p.ok, c.ok) << c.name;
    if (!p.ok) continue;
    EXPECT_EQ(p.frame.Buttons, c.buttons) << c.name;
    EXPECT_EQ(p.frame.LX, c.lx) << c.name;
    EXPECT_EQ(p.frame.LY, c.ly) << c.name;
    EXPECT_EQ(p.frame.RX, c.rx) << c.name;
    EXPECT_EQ(p.frame.RY, c.ry) << c.name;
    EXPECT_EQ(p.frame.Kind, "steam") << c.name;
  }
}

using testing::kDS5;
// Same vendor and product as kSteam but without the "&mi_02" part, so only the interface check can
// tell the two apart.
const std::string kSteamNoMi =
    R"(\\?\hid#vid_28de&pid_1102#0003:28de:1102.0002#{4d1e55b2-f16f-11cf-88cb-001111000030})";
const std::string kSteam =
    R"(\\?\hid#vid_28de&pid_1102&mi_02#0003:28de:1102.0003#{4d1e55b2-f16f-11cf-88cb-001111000030})";
const std::string kMouse =
    R"(\\?\hid#vid_046d&pid_c077#0003:046d:c077.0004#{4d1e55b2-f16f-11cf-88cb-001111000030})";

// A full 64-byte USB report with both sticks centred. The low half of b0 should be 8 for a
// released hat: 0x08 holds nothing, 0x28 holds Cross.
Bytes ds5Press(uint8_t b0) { return report(0x01, 64, 1, 8, {128, 128, 128, 128}, {b0, 0, 0}); }

TEST(HidManagerTest, ScanOpensOnlyOurPadsAndFollowsThem) {
  FakeClock clock;
  auto hid = std::make_shared<pads::FakeHid>();
  hid->Add(kDS5, {0x054C, 0x0CE6});
  hid->Add(kSteamNoMi, {0x28DE, 0x1102});
  hid->Add(kSteam, {0x28DE, 0x1102});
  hid->Add(kMouse, {0x046D, 0xC077});
  hidManager m(hid, clock);

  // The first call scans, as no scan has been made yet. An opened pad yields no frame until its
  // reader has stored a report.
  EXPECT_TRUE(m.frames(clock.Steady()).empty());  // opened, nothing reported yet
  EXPECT_EQ(hid->Opens(kDS5), 1);
  EXPECT_EQ(hid->Opens(kSteam), 1);
  EXPECT_EQ(hid->Opens(kSteamNoMi), 0);
  EXPECT_EQ(hid->Opens(kMouse), 0);
  EXPECT_EQ(hid->AttributeQueries(kMouse), 0);  // no vendor of ours in the path
  EXPECT_EQ(m.models().size(), 2u);

  hid->Push(kDS5, ds5Press(0x28));
  // The reader takes the report on its own thread; without this wait the next frames could run
  // before it.
  hid->WaitDrained(kDS5);
  auto f = m.frames(clock.Steady());
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Buttons, kA);

  // Silent for more than 1.5 s: still connected, nothing held.
  clock.Advance(std::chrono::milliseconds(1501));
  // 1501 ms is past the silence limit but short of the 2 s between scans, so this call judges the
  // old report without a new scan.
  f = m.frames(clock.Steady());
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f[0].Connected);
  EXPECT_EQ(f[0].Buttons, 0);
  EXPECT_EQ(f[0].Kind, "playstation");

  // Unplugged: gone once its reader has ended; back at the next scan.
  hid->Unplug(kDS5);
  // Joins the reader, which makes the count of open readers below certain, and clears the scan
  // time, so the next frames scans and finds the pad gone.
  m.shutdown();
  EXPECT_EQ(hid->OpenReaders(), 0);
  EXPECT_TRUE(m.frames(clock.Steady()).empty());
  hid->Add(kDS5, {0x054C, 0x0CE6});
  // The frames call above has just scanned, so the pad added since is found only after another
  // full 2 s.
  clock.Advance(std::chrono::seconds(2));
  m.frames(clock.Steady());
  EXPECT_EQ(hid->Opens(kDS5), 2);
  m.shutdown();
}

TEST(HidManagerTest, UnpluggedPadLeavesAndReturnsWithinTwoSeconds) {
  FakeClock clock;
  auto hid = std::make_shared<pads::FakeHid>();
  hid->Add(kDS5, {0x054C, 0x0CE6});
  hidManager m(hid, clock);
  m.frames(clock.Steady());
  hid->Push(kDS5, ds5Press(0x28));
  hid->WaitDrained(kDS5);
  ASSERT_EQ(m.frames(clock.Steady()).size(), 1u);

  hid->Unplug(kDS5);
  // The reader ends on its own; the frames after that hold no pad.
  for (;;) {
    // Spins until the reader thread has noticed the unplug and frames has dropped the pad. The
    // fake clock stands still meanwhile, so no pass through the loop scans again.
    if (m.frames(clock.Steady()).empty() && m.models().empty()) break;
  }
  hid->Add(kDS5, {0x054C, 0x0CE6});
  clock.Advance(std::chrono::seconds(1));
  m.frames(clock.Steady());
  // One second has passed since the only scan. The second step makes it exactly 2 s, which already
  // counts as due.
  EXPECT_EQ(hid->Opens(kDS5), 1);  // no scan before 2 s
  clock.Advance(std::chrono::seconds(1));
  m.frames(clock.Steady());
  EXPECT_EQ(hid->Opens(kDS5), 2);
}

TEST(HidManagerTest, OpenFailureIsLoggedAtEveryScan) {
  logging::Capture log;
  FakeClock clock;
  auto hid = std::make_shared<pads::FakeHid>();
  hid->Add(kDS5, {0x054C, 0x0CE6});
  hid->FailOpen(kDS5, "open /dev/hidraw0: Permission denied");
  hidManager m(hid, clock);
  m.frames(clock.Steady());
  clock.Advance(std::chrono::seconds(2));
  m.frames(clock.Steady());
  int failures = 0;
  for (const auto& l : log.Lines())
    if (l.find("hid pad open failed") != std::string::npos &&
        l.find("Permission denied") != std::string::npos)
      ++failures;
  // One line for each of the two scans, at 0 s and 2 s: a failed pad stays out of the map, so the
  // next scan tries it again.
  EXPECT_EQ(failures, 2);
  EXPECT_TRUE(m.models().empty());
}

TEST(HidManagerTest, CloseAllStopsAStreamingReaderAndRescansAtOnce) {
  FakeClock clock;
  auto hid = std::make_shared<pads::FakeHid>();
  hid->Add(kDS5, {0x054C, 0x0CE6});
  hidManager m(hid, clock);
  m.frames(clock.Steady());
  for (int i = 0; i < 50; ++i) hid->Push(kDS5, ds5Press(0x08));
  m.closeAll();
  // The map is empty at once, whether or not the reader has ended; only shutdown waits for it.
  EXPECT_TRUE(m.models().empty());
  m.shutdown();  // joins: the reader saw the stop despite a full queue
  EXPECT_EQ(hid->OpenReaders(), 0);
  m.frames(clock.Steady());  // the scan time was reset by the close
  EXPECT_EQ(hid->Opens(kDS5), 2);
}

TEST(HidManagerTest, RealNodesUnreadableOneLoggedOthersRead) {
  logging::Capture log;
  testing::TempDir dir;
  testing::PadTree t(dir.Sub("m"));
  FakeClock clock;
  t.UsbDevice("1-2", {0x054C, 0x0CE6}, "DualSense", 4);
  std::string locked = t.Hid(t.UsbInterface("1-2", 3), 3, {0x054C, 0x0CE6});
  t.UsbDevice("1-3", {0x054C, 0x05C4}, "Wireless Controller", 1);
  std::string open = t.Hid(t.UsbInterface("1-3", 0), 3, {0x054C, 0x05C4});
  ::chmod(locked.c_str(), 0200);
  ::chmod(open.c_str(), 0666);
  ::chmod(dir.path().c_str(), 0755);
  // Opening a FIFO for reading and writing succeeds on Linux without a peer. Holding this end open
  // also keeps the pad's reader from seeing a hang-up before the test wants one.
  int w = ::open(open.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(w, 0);
  auto sys = pads::LinuxSystem(t.sys(), t.dev(), clock);
  hidManager m(sys.hid, clock);
  // As root the permission is looked at for "nobody", as for a user.
  if (::geteuid() == 0) ::setfsuid(65534);
  // The scan opens the nodes on the calling thread, which is why a file system user id set for
  // this thread alone decides the outcome.
  m.frames(clock.Steady());
  if (::geteuid() == 0) ::setfsuid(0);
  EXPECT_EQ(m.models(), (std::vector<padModel>{modelDS4}));
  int failures = 0;
  for (const auto& l : log.Lines())
    if (l.find("hid pad open failed") != std::string::npos &&
        l.find("Permission denied") != std::string::npos)
      ++failures;
  EXPECT_EQ(failures, 1);

  // A DS4 report through the FIFO reaches the frames; closing the writer is
  // an unplug that ends the reader.
  uint8_t r[10] = {0x01, 0x80, 0x80, 0x80, 0x80, 0x28, 0, 0, 0, 0};
  // Ten bytes is the shortest USB report the DS4 parser takes. A write this small goes into a FIFO
  // in one piece, so the reader can't get half of it.
  ASSERT_EQ(::write(w, r, sizeof r), 10);
  std::vector<Frame> f;
  while (f.empty()) f = m.frames(clock.Steady());
  EXPECT_EQ(f[0].Buttons, kA);
  ::close(w);
  while (!m.models().empty()) m.frames(clock.Steady());
}

}  // namespace
}  // namespace velmorant::controller

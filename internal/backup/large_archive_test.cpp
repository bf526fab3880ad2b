// Archives beyond the plain zip limits, checked by an outside reader: a file
// over 4 GiB (sparse, so it costs no disk) and more than 65,535 entries; and
// a restore of a 5 GiB preallocated file.
// Each case runs as its own test program (VELMORANT_LARGE_CASE picks it).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/backup/engine_fixture.h"
#include "internal/zip/test_tools.h"

namespace velmorant::backup {
namespace {

using testtools::EngineTest;
namespace tt = testtools;

class LargeArchiveTest : public EngineTest {};

TEST_F(LargeArchiveTest, FileOver4GiBUsesZip64) {
  constexpr uint64_t kHuge = (4ull << 30) + 12345;
  machine.SparseFile("C:\\Saves\\Big\\huge.bin", kHuge).File("C:\\Saves\\Big\\small.sav", "s");
  AddLocation("sav_big", "C:\\Saves\\Big");
  auto made = Backup();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].TotalBytes, static_cast<int64_t>(kHuge + 1));
  // Local header of the first entry ("huge.bin"): version 45, sizes 0xFFFFFFFF
  // with the zip64 extra field after the time field.
  std::string head = tt::ReadAll(machine.Host(made[0].ArchivePath)).substr(0, 64);
  EXPECT_EQ(tt::Le16(head, 4), 45u);
  EXPECT_EQ(tt::Le32(head, 18), 0xFFFFFFFFu);
  EXPECT_EQ(tt::Le16(head, 30 + 8 + 9), 0x0001u);
  // Python reads the zip64 records; unzip inflates and checks every CRC.
  auto py = tt::PythonCheck(machine.Host(made[0].ArchivePath), false, false);
  ASSERT_EQ(py.code, 0) << py.out;
  EXPECT_EQ(py.out, "2 " + std::to_string(kHuge + 1) + "\n");
  auto uz = tt::Run({"unzip", "-tq", machine.Host(made[0].ArchivePath)});
  EXPECT_EQ(uz.code, 0) << uz.out;
}

// A preallocated 5 GiB file (sparse on the host) among ordinary saves packs
// over a thousand times; the engine's own archive of it restores, and what
// comes back has the snapshot's content hash.
TEST_F(LargeArchiveTest, SparseFileOf5GiBAmongOthersRestores) {
  constexpr uint64_t kHuge = 5ull << 30;
  machine.SparseFile("C:\\Saves\\Pre\\world.dat", kHuge);
  for (int i = 0; i < 50; i++) {
    machine.File(fmt::format("C:\\Saves\\Pre\\slots\\s{}.sav", i), fmt::format("slot {}", i));
  }
  AddLocation("sav_pre", "C:\\Saves\\Pre");
  auto made = Backup();
  ASSERT_EQ(made.size(), 1u);
  ASSERT_TRUE(fs::RemoveAll("C:\\Saves\\Pre"));
  auto back = eng->RestoreSnapshot(Context::Background(), made[0].ID, true, nullptr, nullptr);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->Verified, 51);
  auto again = eng->scanFiles(Context::Background(), "C:\\Saves\\Pre");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->contentHash, made[0].ContentHash);
}

TEST_F(LargeArchiveTest, MoreThan65535Entries) {
  constexpr int kFiles = 66000;
  // Written straight into the drive's host folder: 66,000 calls through the
  // test machine would cost more than the archive itself.
  machine.Dir("C:\\Saves\\Many");
  std::string host = machine.Host("C:\\Saves\\Many");
  for (int d = 0; d < 66; d++) {
    std::string dir = host + "/d" + std::to_string(d);
    std::filesystem::create_directory(dir);
    for (int f = 0; f < 1000; f++) std::ofstream(dir + "/f" + std::to_string(f)) << "x";
  }
  AddLocation("sav_many", "C:\\Saves\\Many");
  auto made = Backup();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].FileCount, kFiles);
  auto py = tt::PythonCheck(machine.Host(made[0].ArchivePath), false);
  ASSERT_EQ(py.code, 0) << py.out;
  EXPECT_EQ(py.out, "66000 66000\n");
  auto uz = tt::Run({"unzip", "-tq", machine.Host(made[0].ArchivePath)});
  EXPECT_EQ(uz.code, 0) << uz.out;
}

}  // namespace
}  // namespace velmorant::backup

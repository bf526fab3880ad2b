#include "internal/platform/process/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/testing/test_machine.h"

namespace velmorant::platform {
namespace {

TEST(LinuxProcessesTest, StartsHelperSeesItRunAndReadsItsExitCode) {
  testing::TestMachine m;
  m.Dir("C:\\Games\\Helper");
  std::string host = m.Host("C:\\Games\\Helper\\helper");
  std::filesystem::copy_file(VELMORANT_PROCESS_HELPER, host);
  std::filesystem::permissions(host, std::filesystem::perms::owner_all);

  int code = -1;
  auto started = Processes()->Start("C:\\Games\\Helper\\helper", "C:\\Games\\Helper", &code);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(code, 0);
  uint32_t pid = (*started)->Pid();

  auto snap = Processes()->Snapshot();
  ASSERT_TRUE(snap) << snap.error().message();
  const ProcEntry* found = nullptr;
  for (const auto& p : *snap)
    if (p.pid == pid) found = &p;
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->path, "C:\\Games\\Helper\\helper");
  EXPECT_EQ(found->name, "helper");
  EXPECT_EQ(found->ppid, static_cast<uint32_t>(getpid()));
  EXPECT_GT(found->startedAt, 1'600'000'000);

  auto tracked = Processes()->OpenTracked(pid);
  ASSERT_NE(tracked, nullptr);
  EXPECT_FALSE(tracked->Exited().ended);

  std::ofstream(m.Host("C:\\Games\\Helper\\stop")) << "x";
  ExitStatus st = (*started)->Wait();
  EXPECT_TRUE(st.ended);
  EXPECT_EQ(st.code, 7u);
  EXPECT_TRUE(tracked->Exited().ended);
  EXPECT_EQ(tracked->Exited().code, 7u);
  // Processes we did not start cannot report an exit code here.
  EXPECT_EQ(Processes()->OpenTracked(1), nullptr);
}

TEST(LinuxProcessesTest, StartOfMissingExecutableFails) {
  testing::TestMachine m;
  m.Dir("C:\\Games");
  int code = 0;
  auto r = Processes()->Start("C:\\Games\\missing.exe", "C:\\Games", &code);
  ASSERT_FALSE(r);
  EXPECT_NE(code, 0);
}

}  // namespace
}  // namespace velmorant::platform

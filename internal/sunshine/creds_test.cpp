/*
 * Checks the generated login, its round trip through a real vault in a test machine, and the
 * waiting loop of VerifyLogin. The loop runs on a fake clock that a second thread advances, so its
 * 90 seconds take no real waiting, and results are judged by the lines emitted and the fake
 * seconds passed.
 */
#include "internal/sunshine/creds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/platform/fs/fs.h"
#include "internal/secrets/secrets.h"
#include "internal/testing/test_machine.h"

namespace velmorant::sunshine {
namespace {

TEST(NewCredsTest, TwentyCharactersOfTheAlphabet) {
  auto [u1, p1] = NewCreds();
  auto [u2, p2] = NewCreds();
  EXPECT_EQ(u1, "velmorant");
  EXPECT_EQ(u2, "velmorant");
  EXPECT_NE(p1, p2);
  // Pins the alphabet's size, which NewCreds uses to decide which random bytes to reject.
  EXPECT_EQ(kPasswordAlphabet.size(), 57u);
  for (const std::string& p : {p1, p2}) {
    EXPECT_EQ(p.size(), 20u);
    for (char c : p) EXPECT_NE(kPasswordAlphabet.find(c), std::string_view::npos) << c;
  }
}

TEST(StoredCredsTest, RoundTripAndUnusableEntries) {
  testing::TestMachine m;
  ASSERT_TRUE(fs::MkdirAll("C:\\data"));
  auto vault = secrets::Vault::Open(
      "C:\\data", std::make_shared<secrets::UserProtector>(std::string("C:\\data\\key")));
  // The vault is still empty here; the later steps write to the same entry, so their order
  // matters.
  Result<Creds> none = LoadCreds(vault.get());
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), secrets::ErrSecretNotFound));
  ASSERT_TRUE(StoreCreds(vault.get(), {"me", "pw"}));
  Result<Creds> got = LoadCreds(vault.get());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->User, "me");
  EXPECT_EQ(got->Pass, "pw");
  // Written past StoreCreds to get an entry that parses but has an empty user, which must read as
  // not found.
  ASSERT_TRUE(vault->Set("sunshine", "web", R"({"user":"","pass":"x"})"));
  EXPECT_TRUE(Is(LoadCreds(vault.get()).error(), secrets::ErrSecretNotFound));
  EXPECT_EQ(LoadCreds(nullptr).error().message(), "хранилище секретов недоступно");
  EXPECT_EQ(StoreCreds(nullptr, {"a", "b"}).error().message(), "хранилище секретов недоступно");
}

// Runs VerifyLogin while a helper moves the fake clock whenever the loop
// sleeps; returns the lines and the fake seconds that passed.
std::pair<std::vector<std::string>, int64_t> verify(
    const std::function<Result<void>(const Creds&, int64_t elapsed)>& check, bool known = true) {
  FakeClock clock;
  const auto start = clock.Steady();
  std::atomic<bool> done{false};
  // The clock moves only while someone sleeps on it, so a VerifyLogin that never sleeps ends with
  // zero seconds passed.
  std::thread mover([&] {
    while (!done.load()) {
      if (clock.Sleepers() > 0) clock.Advance(std::chrono::seconds(1));
      std::this_thread::yield();
    }
  });
  std::vector<std::string> lines;
  VerifyLogin(
      [&]() -> Result<Creds> {
        if (!known) return Fail(Error("secret not found"));
        return Creds{"u", "p"};
      },
      [&](const Creds& c) {
        return check(
            c, std::chrono::duration_cast<std::chrono::seconds>(clock.Steady() - start).count());
      },
      [&](const std::string& l) { lines.push_back(l); }, clock, {});
  // The mover must be told to finish before the join, and joined before `clock` and `done` go out
  // of scope.
  done = true;
  mover.join();
  return {lines, std::chrono::duration_cast<std::chrono::seconds>(clock.Steady() - start).count()};
}

TEST(VerifyLoginTest, WaitsForTheHostStopsOnARefusal) {
  auto [up, upAfter] = verify([](const Creds&, int64_t elapsed) -> Result<void> {
    if (elapsed < 20) return Fail(Error("connection refused"));
    return {};
  });
  EXPECT_EQ(up, std::vector<std::string>{"API Sunshine отвечает, логин принят ✅"});
  // Sleeps of 3 seconds put the checks at 0, 3 and so on to 18, then 21, the first one past 20.
  EXPECT_GE(upAfter, 20);
  EXPECT_LE(upAfter, 23);

  int calls = 0;
  auto [refused, refusedAfter] = verify([&](const Creds&, int64_t) -> Result<void> {
    ++calls;
    return Fail(ErrAPIUnauthorized);
  });
  EXPECT_EQ(refused,
            std::vector<std::string>{
                "ВНИМАНИЕ: API Sunshine не подтвердил логин: Sunshine отклонил логин/пароль"});
  EXPECT_EQ(calls, 1);
  // Zero seconds with one call proves that a refusal ends the loop before any sleep.
  EXPECT_EQ(refusedAfter, 0);

  auto [never, neverAfter] =
      verify([](const Creds&, int64_t) -> Result<void> { return Fail(Error("down")); });
  EXPECT_EQ(never, std::vector<std::string>{"ВНИМАНИЕ: API Sunshine не подтвердил логин: down"});
  // Persistent failures run up to the deadline, and the line carries the last error.
  EXPECT_GE(neverAfter, 90);

  // The check would accept here, so the message shows that a failed load ends the run first.
  auto [unknown, _] = verify([](const Creds&, int64_t) -> Result<void> { return {}; }, false);
  EXPECT_EQ(unknown,
            std::vector<std::string>{
                "Логин Sunshine Velmorant'у неизвестен — pairing из Velmorant недоступен, пока "
                "не введёшь его"});
}

}  // namespace
}  // namespace velmorant::sunshine

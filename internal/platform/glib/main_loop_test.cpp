// The shared GLib main loop on a thread of its own: work posted from other
// threads runs there in order, Invoke runs at once on the loop's thread, and
// a Quit that comes before Run is not lost.
#include "internal/platform/glib/main_loop.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace velmorant::platform::glib {
namespace {

TEST(MainLoopTest, QuitBeforeRunReturnsAtOnce) {
  MainLoop loop;
  loop.Quit();
  loop.Quit();  // a second call does nothing
  loop.Run();
  EXPECT_TRUE(loop.Quitting());
}

TEST(MainLoopTest, AQuitRacingTheStartIsSeen) {
  for (int round = 0; round < 50; ++round) {
    std::promise<MainLoop*> made;
    std::latch quitDone(1);
    std::thread t([&] {
      MainLoop loop;
      made.set_value(&loop);
      loop.Run();
      quitDone.wait();  // the loop outlives the Quit call that ended it
      Drain(10);        // a start check still queued finds the loop's state
    });
    made.get_future().get()->Quit();
    quitDone.count_down();
    t.join();
  }
}

TEST(MainLoopTest, PostedWorkRunsOnTheLoopThreadInOrder) {
  std::promise<MainLoop*> made;
  std::thread::id loopThread;
  std::vector<int> order;
  std::vector<std::thread::id> where;
  std::thread t([&] {
    MainLoop loop;
    loopThread = std::this_thread::get_id();
    made.set_value(&loop);
    loop.Run();
    Drain(100);
  });
  MainLoop* loop = made.get_future().get();
  EXPECT_FALSE(loop->OnLoopThread());
  for (int i = 0; i < 3; ++i) {
    Post([&, i] {
      order.push_back(i);
      where.push_back(std::this_thread::get_id());
    });
  }
  // Invoke from another thread queues; on the loop thread it runs at once,
  // before the work that was queued around it.
  loop->Invoke([&] {
    order.push_back(3);
    where.push_back(std::this_thread::get_id());
    loop->Invoke([&] { order.push_back(4); });
    Post([&] { order.push_back(6); });
    order.push_back(5);
  });
  Post([&] { loop->Quit(); });
  t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(where, std::vector<std::thread::id>(4, loopThread));
}

}  // namespace
}  // namespace velmorant::platform::glib

// A group of tasks with one lifetime: every task runs under the group's
// context, and `Stop` cancels that context and waits until every task has
// returned. A service that starts work which may outlive the call (a watch, a
// pass after a scan) or that must not outlive a resource (the database) runs
// that work in a group it owns and stops the group first on shut-down. A
// service whose own loops run until it is stopped (a watch, a poll) runs them
// in a child group of the application's, so that one Stop of the
// application's group ends them too.
//
//   util::TaskGroup tasks;
//   tasks.Start([](const Context& ctx) { while (!ctx.Done()) step(); });
//   Status st = tasks.Run([&](const Context& ctx) { return engine.Backup(ctx); });
//   tasks.Stop();  // cancels both and waits for them
//
//   util::TaskGroup loops(appTasks);  // a child: appTasks.Stop() ends it too
//   loops.Start([](const Context& ctx) { while (!ctx.Done()) poll(); });
//   loops.Stop();  // ends and waits for the child's tasks only
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <type_traits>

#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::util {

class TaskGroup {
 public:
  // An open group whose contexts run on `clock` (the system clock if null).
  explicit TaskGroup(const Clock* clock = nullptr);
  // A child group of `parent` (which must outlive it), on the parent's
  // clock: the parent's Cancel and Stop cancel the child's tasks and wait for
  // them as for its own (Stop also refuses the child's later tasks), while
  // the parent's Wait does not wait for them, since a child holds work that
  // runs until it is stopped. Born stopped when the parent is. A task of a
  // child must not make another child of the same parent (the parent's
  // Stop, waiting for that task, holds the list of children).
  explicit TaskGroup(TaskGroup& parent);
  // Stops the group.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // The context of the tasks started now: cancelled by Cancel and Stop.
  Context ctx() const;

  // Runs `fn(ctx())` on a thread of its own. Returns false, without running
  // `fn`, once the group is stopped. Any thread may call it.
  bool Start(std::function<void(const Context&)> fn);

  // Runs `fn(ctx())` on the calling thread as one of the group's tasks, so
  // that Stop waits for it to return; returns what `fn` returns. Once the
  // group is stopped, fails with ErrCanceled without calling `fn`. `fn`
  // returns a Result<T> or a Status.
  template <class F>
  auto Run(F&& fn) -> std::invoke_result_t<F&, const Context&> {
    std::optional<Context> c = enter();
    if (!c) return Fail(ErrCanceled);
    struct Leave {
      TaskGroup* g;
      ~Leave() { g->leave(); }
    } leave{this};
    return fn(*c);
  }

  // Waits until every task has returned, without cancelling any (the
  // tasks of child groups excepted).
  void Wait();
  // Cancels the running tasks (those of child groups too) and waits for
  // them; tasks started later run under a fresh context.
  void Cancel();
  // Cancels every task (those of child groups too), waits for them and
  // refuses new ones. Idempotent. Must not be called from one of the
  // group's own tasks.
  void Stop();

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::optional<Context> enter();
  void leave();
  // Joins the threads taken out of the list and waits until no task runs.
  void drain(std::unique_lock<std::mutex>& lock, std::list<Task> threads);

  const Clock* clock_;
  TaskGroup* parent_ = nullptr;
  std::mutex childrenMu_;  // held while children_ is walked, so none goes meanwhile
  std::set<TaskGroup*> children_;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::stop_source stop_;
  std::list<Task> threads_;
  int running_ = 0;  // threads and Run calls that have not returned
  bool stopped_ = false;
};

}  // namespace velmorant::util

/*
 * Counts tasks in and out and ends them as one. Start and enter raise running_ under mu_; the end
 * of the thread or leave lowers it and wakes idle_ at zero. Cancel and Stop request the stop, pass
 * the call on to the children and then drain. Where one group's childrenMu_ and mu_ are held
 * together, childrenMu_ is taken first.
 */
#include "internal/util/task_group.h"

#include <utility>

namespace velmorant::util {

TaskGroup::TaskGroup(const Clock* clock) : clock_(clock ? clock : &SystemClock()) {}

TaskGroup::TaskGroup(TaskGroup& parent) : clock_(parent.clock_), parent_(&parent) {
  std::lock_guard children(parent.childrenMu_);
  parent.children_.insert(this);
  std::lock_guard lock(parent.mu_);
  if (parent.stopped_) {
    stopped_ = true;
    stop_.request_stop();
  }
}

TaskGroup::~TaskGroup() {
  Stop();
  if (parent_) {
    std::lock_guard children(parent_->childrenMu_);
    parent_->children_.erase(this);
  }
}

Context TaskGroup::ctx() const {
  std::lock_guard lock(mu_);
  return Context::FromStopToken(stop_.get_token(), clock_);
}

bool TaskGroup::Start(std::function<void(const Context&)> fn) {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  // Finished threads are joined here so the list does not grow.
  threads_.remove_if([](const Task& t) { return t.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  const Context c = Context::FromStopToken(stop_.get_token(), clock_);
  ++running_;
  threads_.push_back(Task{std::jthread([this, fn = std::move(fn), c, done] {
                            fn(c);
                            // `done` is set under mu_, so a thread that Start finds done has let
                            // go of the lock and can be joined while Start holds it.
                            std::lock_guard l(mu_);
                            done->store(true);
                            if (--running_ == 0) idle_.notify_all();
                          }),
                          done});
  return true;
}

std::optional<Context> TaskGroup::enter() {
  std::lock_guard lock(mu_);
  if (stopped_) return std::nullopt;
  ++running_;
  return Context::FromStopToken(stop_.get_token(), clock_);
}

void TaskGroup::leave() {
  std::lock_guard lock(mu_);
  if (--running_ == 0) idle_.notify_all();
}

void TaskGroup::drain(std::unique_lock<std::mutex>& lock, std::list<Task> threads) {
  // Unlocked because each thread takes mu_ to count itself out. Run calls have no thread to join,
  // so the wait below covers them.
  lock.unlock();
  threads.clear();  // joins
  lock.lock();
  idle_.wait(lock, [this] { return running_ == 0; });
}

void TaskGroup::Wait() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0; });
  drain(lock, std::exchange(threads_, {}));
}

void TaskGroup::Cancel() {
  std::unique_lock lock(mu_);
  stop_.request_stop();
  // A stop request cannot be taken back, so later tasks need a new source; a stopped group keeps
  // the old one and its ctx() stays cancelled.
  if (!stopped_) stop_ = std::stop_source();
  lock.unlock();
  {
    std::lock_guard children(childrenMu_);
    for (TaskGroup* c : children_) c->Cancel();
  }
  lock.lock();
  drain(lock, std::exchange(threads_, {}));
}

void TaskGroup::Stop() {
  std::unique_lock lock(mu_);
  // Set before childrenMu_ is taken: a child being made either sees it and is born stopped or is
  // in the list walked below.
  stopped_ = true;
  stop_.request_stop();
  lock.unlock();
  {
    std::lock_guard children(childrenMu_);
    for (TaskGroup* c : children_) c->Stop();
  }
  lock.lock();
  drain(lock, std::exchange(threads_, {}));
}

}  // namespace velmorant::util

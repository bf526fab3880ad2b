/*
 * Turns libpulse's asynchronous requests into blocking calls. A call opens a Session, which takes
 * the locks and connects if need be, then starts an operation and sleeps in finish until a
 * callback on the main loop's own thread has filled a struct on the caller's stack and signalled.
 * The context is kept between calls; one that fails is dropped, and the next call makes a new one.
 * The helpers that touch the context expect the main loop's lock to be held.
 */
#include <pulse/pulseaudio.h>

#include <functional>
#include <mutex>

#include "internal/platform/audio/audio_system.h"

namespace velmorant::platform::audio {
namespace {

// The limit of one wait, in microseconds, not of a whole call: Endpoints can wait four times
// (connection, server info, sinks, sources), so it may block for nearly 20 s.
constexpr pa_usec_t kWaitLimit = 5 * PA_USEC_PER_SEC;

class Pulse final : public AudioSystem {
 public:
  Pulse() : loop_(pa_threaded_mainloop_new()) { pa_threaded_mainloop_start(loop_); }

  ~Pulse() override {
    // The context may be touched only under the loop's lock, but stopping joins the loop's thread
    // and would deadlock with that lock held; hence drop, unlock, stop and free, in that order.
    pa_threaded_mainloop_lock(loop_);
    dropContext();
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  Result<std::vector<Endpoint>> Endpoints() override {
    Session s(*this);
    if (auto ok = s.ready(); !ok) return Fail(ok.error());
    auto info = serverInfo();
    if (!info) return Fail(info.error());
    struct Lists {
      Pulse* self;
      std::vector<Endpoint> out;
      bool done = false;
      std::string failed;  // the server's reason when the listing failed (eol < 0)
    } sinks{this, {}}, sources{this, {}};
    auto* sinkOp = pa_context_get_sink_info_list(
        ctx_,
        [](pa_context* c, const pa_sink_info* i, int eol, void* d) {
          auto* l = static_cast<Lists*>(d);
          // `eol` is 0 for an entry, positive at the end of the list and negative on failure, and
          // `i` may be read only when it is 0. Both endings set `done`, so a failed listing ends
          // the wait at once and `failed` tells the two apart.
          if (eol < 0) l->failed = pa_strerror(pa_context_errno(c));
          if (eol) {
            l->done = true;
            pa_threaded_mainloop_signal(l->self->loop_, 0);
            return;
          }
          l->out.push_back({i->name, i->description ? i->description : "", Flow::Render, false});
        },
        &sinks);
    if (auto ok = finish(sinkOp, [&] { return sinks.done; }); !ok) return Fail(ok.error());
    if (!sinks.failed.empty()) return Fail(Errorf("list sinks: {}", sinks.failed));
    auto* sourceOp = pa_context_get_source_info_list(
        ctx_,
        [](pa_context* c, const pa_source_info* i, int eol, void* d) {
          auto* l = static_cast<Lists*>(d);
          if (eol < 0) l->failed = pa_strerror(pa_context_errno(c));
          if (eol) {
            l->done = true;
            pa_threaded_mainloop_signal(l->self->loop_, 0);
            return;
          }
          // A sink's monitor source carries what the sink plays; it is no input device, so it
          // stays out of the list.
          if (i->monitor_of_sink != PA_INVALID_INDEX) return;
          l->out.push_back({i->name, i->description ? i->description : "", Flow::Capture, false});
        },
        &sources);
    if (auto ok = finish(sourceOp, [&] { return sources.done; }); !ok) return Fail(ok.error());
    if (!sources.failed.empty()) return Fail(Errorf("list sources: {}", sources.failed));
    std::vector<Endpoint> out;
    for (auto& e : sinks.out) {
      e.isDefault = e.id == info->defaultSink;
      out.push_back(std::move(e));
    }
    for (auto& e : sources.out) {
      e.isDefault = e.id == info->defaultSource;
      out.push_back(std::move(e));
    }
    return out;
  }

  Status SetDefault(const std::string& id) override {
    Session s(*this);
    if (auto ok = s.ready(); !ok) return ok;
    // A source is known by listing the sources; anything else goes to the
    // server as a sink, which answers for a name it does not know.
    struct Find {
      Pulse* self;
      const std::string& id;
      bool source = false;
      bool done = false;
    } f{this, id};
    auto* op = pa_context_get_source_info_list(
        ctx_,
        [](pa_context*, const pa_source_info* i, int eol, void* d) {
          auto* f = static_cast<Find*>(d);
          if (eol) {
            f->done = true;
            pa_threaded_mainloop_signal(f->self->loop_, 0);
            return;
          }
          if (i->monitor_of_sink == PA_INVALID_INDEX && f->id == i->name) f->source = true;
        },
        &f);
    if (auto ok = finish(op, [&] { return f.done; }); !ok) return ok;
    Success r{this};
    op = f.source ? pa_context_set_default_source(ctx_, id.c_str(), &Success::cb, &r)
                  : pa_context_set_default_sink(ctx_, id.c_str(), &Success::cb, &r);
    return r.wait("SetDefaultEndpoint", op);
  }

  Result<SinkVolume> DefaultSinkVolume() override {
    Session s(*this);
    if (auto ok = s.ready(); !ok) return Fail(ok.error());
    auto info = serverInfo();
    if (!info) return Fail(info.error());
    if (info->defaultSink.empty())
      return Fail(Error("GetDefaultAudioEndpoint: no default output device"));
    struct Get {
      Pulse* self;
      SinkVolume v;
      bool found = false, done = false;
    } g{this, {}};
    auto* op = pa_context_get_sink_info_by_name(
        ctx_, info->defaultSink.c_str(),
        [](pa_context*, const pa_sink_info* i, int eol, void* d) {
          auto* g = static_cast<Get*>(d);
          if (eol) {
            g->done = true;
            pa_threaded_mainloop_signal(g->self->loop_, 0);
            return;
          }
          // A known name calls back with the sink and then with a positive `eol`; a failed lookup
          // brings only a negative one, so `found` stays false.
          g->found = true;
          g->v.sink = i->name;
          g->v.muted = i->mute != 0;
          g->v.channels.assign(i->volume.values, i->volume.values + i->volume.channels);
        },
        &g);
    if (auto ok = finish(op, [&] { return g.done; }); !ok) return Fail(ok.error());
    if (!g.found)
      return Fail(Errorf("GetDefaultAudioEndpoint: {}", pa_strerror(pa_context_errno(ctx_))));
    return g.v;
  }

  Status SetSinkVolume(const SinkVolume& current, uint32_t target, std::string_view step) override {
    // pa_cvolume holds a fixed array of PA_CHANNELS_MAX levels; a longer list would be written
    // past its end.
    if (current.channels.empty() || current.channels.size() > PA_CHANNELS_MAX)
      return Fail(Errorf("{}: the sink has no volume channels", step));
    Session s(*this);
    if (auto ok = s.ready(); !ok) return ok;
    pa_cvolume cv;
    cv.channels = uint8_t(current.channels.size());
    for (size_t i = 0; i < current.channels.size(); ++i) cv.values[i] = current.channels[i];
    // Sets the loudest channel to `target` and keeps the balance: 40000 and 20000 with target
    // 10000 become 10000 and 5000.
    pa_cvolume_scale(&cv, pa_volume_t(target));
    Success r{this};
    auto* op =
        pa_context_set_sink_volume_by_name(ctx_, current.sink.c_str(), &cv, &Success::cb, &r);
    return r.wait(step, op);
  }

  Status SetSinkMute(const std::string& sink, bool muted) override {
    Session s(*this);
    if (auto ok = s.ready(); !ok) return ok;
    Success r{this};
    auto* op = pa_context_set_sink_mute_by_name(ctx_, sink.c_str(), muted, &Success::cb, &r);
    return r.wait("SetMute", op);
  }

 private:
  // Holds the call lock and the main loop's lock, and connects when needed.
  struct Session {
    // The call lock is taken first and released last, as members are destroyed after the
    // destructor's body. The loop's lock alone is not enough: waiting releases it, and another
    // thread could then start a call and drop the context this one is using.
    explicit Session(Pulse& p) : p(p), lock(p.mu_) { pa_threaded_mainloop_lock(p.loop_); }
    ~Session() { pa_threaded_mainloop_unlock(p.loop_); }
    Status ready() { return p.connect(); }
    Pulse& p;
    std::lock_guard<std::mutex> lock;
  };

  struct Success {
    Pulse* self;
    bool done = false;
    int ok = 0;
    static void cb(pa_context*, int success, void* d) {
      auto* s = static_cast<Success*>(d);
      s->ok = success;
      s->done = true;
      pa_threaded_mainloop_signal(s->self->loop_, 0);
    }
    Status wait(std::string_view step, pa_operation* op) {
      // Must return before `ctx_` is read below: finish may have dropped the context and left it
      // null.
      if (auto r = self->finish(op, [&] { return done; }); !r) return r;
      if (!ok) return Fail(Errorf("{}: {}", step, pa_strerror(pa_context_errno(self->ctx_))));
      return Ok();
    }
  };

  struct ServerInfo {
    std::string defaultSink, defaultSource;
  };

  Result<ServerInfo> serverInfo() {
    struct Get {
      Pulse* self;
      ServerInfo info;
      bool done = false;
    } g{this, {}};
    auto* op = pa_context_get_server_info(
        ctx_,
        [](pa_context*, const pa_server_info* i, void* d) {
          auto* g = static_cast<Get*>(d);
          // The names belong to libpulse and last only for the callback, so they are copied. A
          // missing one leaves an empty string, which DefaultSinkVolume reports as no default
          // output device.
          if (i && i->default_sink_name) g->info.defaultSink = i->default_sink_name;
          if (i && i->default_source_name) g->info.defaultSource = i->default_source_name;
          g->done = true;
          pa_threaded_mainloop_signal(g->self->loop_, 0);
        },
        &g);
    if (auto ok = finish(op, [&] { return g.done; }); !ok) return Fail(ok.error());
    return g.info;
  }

  // Waits (main loop locked) until `pred` holds or the wait limit passes.
  bool waitUntil(const std::function<bool()>& pred) {
    // pa_threaded_mainloop_wait has no time-out of its own, so a timer event on the loop wakes the
    // waiter when the limit passes.
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    struct Limit {
      pa_threaded_mainloop* loop;
      bool passed = false;
    } limit{loop_};
    timeval tv;
    pa_timeval_add(pa_gettimeofday(&tv), kWaitLimit);
    pa_time_event* ev = api->time_new(
        api, &tv,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* d) {
          auto* l = static_cast<Limit*>(d);
          l->passed = true;
          pa_threaded_mainloop_signal(l->loop, 0);
        },
        &limit);
    while (!pred() && !limit.passed) pa_threaded_mainloop_wait(loop_);
    // The event points at `limit` on this stack, so it must be gone before the function returns.
    api->time_free(ev);
    return pred();
  }

  // Waits for an operation's callback; a context that fails meanwhile (the
  // server went away) ends the wait with "PulseAudio: <reason>".
  Status finish(pa_operation* op, const std::function<bool()>& done) {
    if (op == nullptr) return lostServer();
    // The wait also ends when the operation stops running or the context fails; `done` is still
    // false then, which leads to lostServer below.
    bool ok = waitUntil([&] {
      return done() || pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
             !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_));
    });
    // A cancelled operation no longer calls back. Without this, a late answer after a time-out
    // would write into the caller's struct, whose stack frame is gone.
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!ok) return Fail(Error("PulseAudio: the server did not answer in time"));
    if (!done()) return lostServer();
    return Ok();
  }

  Status lostServer() {
    // The reason is read first because it is stored in the context that dropContext releases.
    Error e = Errorf("PulseAudio: {}", pa_strerror(pa_context_errno(ctx_)));
    dropContext();
    return Fail(e);
  }

  Status connect() {
    if (ctx_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY) return Ok();
    // A failed or terminated context cannot be connected again, so a new one takes its place.
    dropContext();
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Velmorant");
    if (ctx_ == nullptr) return Fail(Error("PulseAudio: cannot create a context"));
    pa_context_set_state_callback(
        ctx_,
        [](pa_context*, void* d) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(d), 0);
        },
        loop_);
    // With NOAUTOSPAWN a server that is not running is not started; the call fails instead.
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return lostServer();
    bool ready = waitUntil([&] {
      auto st = pa_context_get_state(ctx_);
      // The failure states end the wait too, so a refused connection is reported at once and not
      // after 5 s.
      return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
    });
    if (!ready) {
      dropContext();
      return Fail(Error("PulseAudio: the server did not answer in time"));
    }
    if (pa_context_get_state(ctx_) != PA_CONTEXT_READY) return lostServer();
    return Ok();
  }

  void dropContext() {
    if (!ctx_) return;
    // Cleared first, so that the state change caused by disconnecting does not call back.
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    ctx_ = nullptr;
  }

  std::mutex mu_;
  pa_threaded_mainloop* loop_;
  pa_context* ctx_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioSystem> PulseAudio() { return std::make_unique<Pulse>(); }

}  // namespace velmorant::platform::audio

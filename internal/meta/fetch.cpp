// Fetching a game's pictures from Steam's image host and SteamGridDB into the
// covers cache.
#include "internal/meta/fetch.h"

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/meta/covers.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/http/http.h"
#include "internal/util/strings.h"

namespace velmorant::meta {
namespace {

// Cache names being written in this process: a second download of the same
// picture waits for the first and then finds the file, so two writers never
// share the temporary file.
class nameLocks {
 public:
  class held {
   public:
    held(nameLocks& l, std::string name) : l_(l), name_(std::move(name)) {}
    ~held() {
      std::lock_guard lock(l_.mu_);
      l_.busy_.erase(name_);
      l_.cv_.notify_all();
    }

   private:
    nameLocks& l_;
    std::string name_;
  };
  held Take(const std::string& name) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !busy_.contains(name); });
    busy_.insert(name);
    return held(*this, name);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> busy_;
};

nameLocks& writing() {
  static nameLocks l;
  return l;
}

// The scheme and authority of a web address, lower-cased: the host that a
// pass stops asking once it gave no answer.
std::string hostOf(std::string_view address) {
  const size_t start = address.find("://");
  if (start == std::string_view::npos) return strutil::ToLowerASCII(address);
  const size_t end = address.find_first_of("/?#", start + 3);
  return strutil::ToLowerASCII(address.substr(0, end));
}

bool webAddress(std::string_view a) {
  const std::string lower = strutil::ToLowerASCII(a.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

// The covers folder of one fetch, opened on first use (and made again when it
// has gone since the settings made it). Files are found and written through
// its descriptor by their exact names: the names are ours, so the
// case-insensitive lookup of a path, which lists the whole folder for a name
// that is missing, is never needed here.
class coversFolder {
 public:
  explicit coversFolder(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  // The open folder, or nullptr when it cannot be had.
  const fs::Dir* open() {
    if (!dir_ && !tried_) {
      tried_ = true;
      if (fs::MkdirAll(path_))
        if (auto d = fs::Dir::Open(path_)) dir_ = std::move(*d);
    }
    return dir_ ? &*dir_ : nullptr;
  }

 private:
  std::string path_;
  std::optional<fs::Dir> dir_;
  bool tried_ = false;
};

// Writes `bytes` as cache file `name` of `dir` unless it is there already:
// under a temporary name first, renamed once complete and synced. Whether the
// file is there afterwards.
bool writePicture(const fs::Dir& dir, const std::string& name, std::string_view bytes) {
  nameLocks::held lock = writing().Take(name);
  if (dir.Lstat(name)) return true;  // an overlapping run wrote it meanwhile
  const std::string tmp = name + ".tmp";
  (void)dir.Remove(tmp);  // left by an earlier run that ended mid-write
  auto f = fs::TempFile::CreateIn(dir, tmp);
  if (!f) return false;
  if (!f->Write(bytes)) {
    (void)f->Discard();
    return false;
  }
  return f->CommitIn(name).has_value();  // a failed commit removed the temporary file
}

// The kinds of picture, in the order of Art's fields.
enum { kCover, kHero, kIcon, kVideo, kKinds };
constexpr const char* kKindNames[kKinds] = {"cover", "hero", "icon", "video"};

// One kind during a fetch: the name obtained (or being written) and, while
// the file is written, the writer and its outcome.
struct picture {
  std::string name;
  std::future<bool> written;  // valid until the outcome is taken
  std::jthread writer;

  // Writes `bytes` as `name` in `dir` on a thread of its own (here when
  // none can be had); `dir` must stay open until the writer has ended.
  void startWrite(const fs::Dir& dir, std::string bytes) {
    auto write = [&dir, n = name, b = std::make_shared<const std::string>(std::move(bytes))] {
      return writePicture(dir, n, *b);
    };
    std::packaged_task<bool()> task(write);
    written = task.get_future();
    try {
      writer = std::jthread(std::move(task));
    } catch (const std::system_error&) {
      std::promise<bool> now;
      written = now.get_future();
      now.set_value(write());
    }
  }
};

class artFetcher {
 public:
  artFetcher(std::shared_ptr<const config::Config> cfg, Endpoints ep)
      : cfg_(std::move(cfg)),
        ep_(std::move(ep)),
        hc_(http::Options{.timeout = ep_.requestTimeout, .connectTimeout = ep_.connectTimeout}) {}

  // Tries the ways of obtaining each kind in the order of `steps` below, a
  // later way of a kind only while the kind is missing. A picture that was
  // downloaded and checked is written on a thread of its own while the next
  // one downloads, and counts as obtained meanwhile; should its write fail,
  // the ways of that kind not yet tried are tried after the others. Returns
  // once every write has finished.
  Art fetch(const Context& ctx, const domain::Game& game, HostsDown& down) const {
    if (!cfg_) return {};  // no settings: no covers folder to fill
    const config::Config cfg = cfg_->Snapshot();
    coversFolder covers(cfg.CoversDir());
    picture got[kKinds];  // after `covers`: the writers end before the folder closes

    struct step {
      int kind;
      std::function<std::string()> address;  // "" when there is none to try
    };
    std::vector<step> steps;
    if (game.SteamAppID > 0) {
      const std::string base =
          ep_.steamImages + "/steam/apps/" + std::to_string(game.SteamAppID) + "/";
      for (auto [kind, file] : {std::pair{kCover, "library_600x900_2x.jpg"},
                                {kCover, "library_600x900.jpg"},
                                {kHero, "library_hero.jpg"},
                                {kHero, "header.jpg"},
                                {kIcon, "capsule_184x69.jpg"}})
        steps.push_back({kind, [address = base + file] { return address; }});
    }
    const std::string key = activeKey(cfg);
    std::string ref = "steam";
    int64_t id = game.SteamAppID;
    if (!key.empty() && id < 1) {  // no Steam steps came before this search
      ref = "game";
      id = sgdbSearch(ctx, down, key, game.Name);
    }
    if (!key.empty() && id >= 1) {
      auto grid = [&](int kind, const char* what, const char* query) {
        steps.push_back({kind, [this, &ctx, &down, &key, &ref, id, what, query] {
                           return sgdbFirstAsset(ctx, down, key, std::string(what) + "/" + ref, id,
                                                 query);
                         }});
      };
      grid(kCover, "grids", "?dimensions=600x900&types=static");
      grid(kHero, "heroes", "?types=static");
      grid(kIcon, "icons", "");
      if (game.VideoPath.empty()) grid(kVideo, "heroes", "?types=animated");
    }

    std::vector<bool> tried(steps.size(), false);
    for (bool again = true; again;) {
      for (size_t i = 0; i < steps.size() && !ctx.Done(); ++i) {
        picture& p = got[steps[i].kind];
        if (tried[i] || !p.name.empty()) continue;
        tried[i] = true;
        const std::string address = steps[i].address();
        if (!address.empty())
          tryDownload(ctx, down, covers, game, kKindNames[steps[i].kind], address, p);
      }
      again = false;
      for (picture& p : got)
        if (p.written.valid() && !p.written.get()) {
          p.name.clear();
          again = true;  // every step is tried once at most, so this ends
        }
    }
    return Art{.cover = got[kCover].name,
               .hero = got[kHero].name,
               .icon = got[kIcon].name,
               .video = got[kVideo].name};
  }

 private:
  // The SteamGridDB key in use: the settings' key when it is not blank; a key
  // holding a line break is refused (it would end the header it is sent in).
  static std::string activeKey(const config::Config& cfg) {
    if (strutil::TrimSpace(cfg.SteamGridDBKey).empty()) return "";
    if (cfg.SteamGridDBKey.find_first_of("\r\n") != std::string::npos) return "";
    return cfg.SteamGridDBKey;
  }

  // Sends `req` unless its host gave no answer earlier in the pass; a host
  // that gives none now is added to `down` (and logged the first time).
  Result<http::Response> ask(const Context& ctx, HostsDown& down, const http::Request& req) const {
    const std::string host = hostOf(req.url);
    if (down.Has(host)) return Fail(Error("host unreachable in this pass"));
    auto res = hc_.Do(ctx, req);
    if (!res && http::NoAnswer(res.error()) && down.Add(host))
      logging::Warn("art host unreachable", {{"host", host}, {"err", res.error()}});
    return res;
  }

  Result<nlohmann::json> sgdbGet(const Context& ctx, HostsDown& down, const std::string& key,
                                 const std::string& path) const {
    http::Request req = http::Request::Get(ep_.steamGridDB + "/api/v2/" + path);
    req.headers.emplace_back("Authorization", "Bearer " + key);
    auto res = ask(ctx, down, req);
    if (!res) return Fail(res.error());
    if (res->status != 200 || res->truncated) return Fail(Error("refused"));
    nlohmann::json j = nlohmann::json::parse(res->body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.value("success", false) != true)
      return Fail(Error("refused"));
    auto data = j.find("data");
    if (data == j.end() || !data->is_array() || data->empty() || !data->front().is_object())
      return Fail(Error("refused"));
    return data->front();
  }

  std::string sgdbFirstAsset(const Context& ctx, HostsDown& down, const std::string& key,
                             const std::string& path, int64_t id, const char* query) const {
    auto first = sgdbGet(ctx, down, key, path + "/" + std::to_string(id) + query);
    if (!first) return "";
    auto url = first->find("url");
    return url != first->end() && url->is_string() ? url->get<std::string>() : "";
  }

  int64_t sgdbSearch(const Context& ctx, HostsDown& down, const std::string& key,
                     const std::string& name) const {
    auto first = sgdbGet(ctx, down, key, "search/autocomplete/" + http::Escape(name));
    if (!first) return 0;
    auto id = first->find("id");
    return id != first->end() && id->is_number_integer() ? id->get<int64_t>() : 0;
  }

  // Obtains the picture at `address` into `out`: its cache name when the
  // cache holds it already, or its name and the write begun when it was
  // downloaded whole; leaves `out` alone when it cannot be had.
  void tryDownload(const Context& ctx, HostsDown& down, coversFolder& covers,
                   const domain::Game& game, std::string_view kind, const std::string& address,
                   picture& out) const {
    if (!webAddress(address)) return;
    http::Request req = http::Request::Get(address);
    req.maxBody = kind == "video" ? kMaxVideoBytes : kMaxPictureBytes;
    auto res = ask(ctx, down, req);
    if (!res || res->status != 200 || res->truncated) return;
    std::string ext = guessExt(res->Header("Content-Type"), address);
    if (ext.empty()) ext = ".jpg";
    auto name = CacheFileName(game.ID, kind, address, ext);
    if (!name) return;
    if (!CachePath(covers.path(), *name)) return;
    const fs::Dir* dir = covers.open();
    if (!dir) return;
    if (dir->Lstat(*name)) {
      out.name = *name;
      return;
    }
    if (!CheckImage(ext, res->body)) return;
    out.name = *name;
    out.startWrite(*dir, std::move(res->body));
  }

  std::shared_ptr<const config::Config> cfg_;
  Endpoints ep_;
  http::Client hc_;
};

}  // namespace

FetchFunc newArtFetcher(std::shared_ptr<const config::Config> cfg, Endpoints endpoints) {
  auto f = std::make_shared<artFetcher>(std::move(cfg), std::move(endpoints));
  return [f](const Context& ctx, const domain::Game& game, HostsDown& down) {
    return f->fetch(ctx, game, down);
  };
}

}  // namespace velmorant::meta

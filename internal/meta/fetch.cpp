// Fetching a game's pictures from Steam's image host and SteamGridDB into the
// covers cache.
#include "internal/meta/fetch.h"

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "internal/config/config.h"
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

class artFetcher {
 public:
  artFetcher(std::shared_ptr<const config::Config> cfg, Endpoints ep)
      : cfg_(std::move(cfg)),
        ep_(std::move(ep)),
        hc_(http::Options{
            .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout)}) {}

  Art fetch(const Context& ctx, const domain::Game& game) const {
    if (!cfg_) return {};  // no settings: no covers folder to fill
    const config::Config cfg = cfg_->Snapshot();
    Art art;
    coversFolder covers(cfg.CoversDir());
    auto tryAll = [&](std::string& slot, const char* kind,
                      std::initializer_list<const char*> files) {
      for (const char* f : files) {
        if (!slot.empty() || ctx.Done()) return;
        slot = tryDownload(
            ctx, covers, game, kind,
            ep_.steamImages + "/steam/apps/" + std::to_string(game.SteamAppID) + "/" + f);
      }
    };
    if (game.SteamAppID > 0) {
      tryAll(art.cover, "cover", {"library_600x900_2x.jpg", "library_600x900.jpg"});
      tryAll(art.hero, "hero", {"library_hero.jpg", "header.jpg"});
      tryAll(art.icon, "icon", {"capsule_184x69.jpg"});
    }
    const std::string key = activeKey(cfg);
    if (key.empty()) return art;
    std::string ref = "steam";
    int64_t id = game.SteamAppID;
    if (id < 1) {
      ref = "game";
      id = sgdbSearch(ctx, key, game.Name);
      if (id < 1) return art;
    }
    auto fromGrid = [&](std::string& slot, const char* kind, const char* what, const char* query) {
      if (!slot.empty() || ctx.Done()) return;
      const std::string url = sgdbFirstAsset(ctx, key, std::string(what) + "/" + ref, id, query);
      if (!url.empty()) slot = tryDownload(ctx, covers, game, kind, url);
    };
    fromGrid(art.cover, "cover", "grids", "?dimensions=600x900&types=static");
    fromGrid(art.hero, "hero", "heroes", "?types=static");
    fromGrid(art.icon, "icon", "icons", "");
    if (game.VideoPath.empty()) fromGrid(art.video, "video", "heroes", "?types=animated");
    return art;
  }

 private:
  // The SteamGridDB key in use: the settings' key when it is not blank; a key
  // holding a line break is refused (it would end the header it is sent in).
  static std::string activeKey(const config::Config& cfg) {
    if (strutil::TrimSpace(cfg.SteamGridDBKey).empty()) return "";
    if (cfg.SteamGridDBKey.find_first_of("\r\n") != std::string::npos) return "";
    return cfg.SteamGridDBKey;
  }

  Result<nlohmann::json> sgdbGet(const Context& ctx, const std::string& key,
                                 const std::string& path) const {
    http::Request req = http::Request::Get(ep_.steamGridDB + "/api/v2/" + path);
    req.headers.emplace_back("Authorization", "Bearer " + key);
    auto res = hc_.Do(ctx, req);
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

  std::string sgdbFirstAsset(const Context& ctx, const std::string& key, const std::string& path,
                             int64_t id, const char* query) const {
    auto first = sgdbGet(ctx, key, path + "/" + std::to_string(id) + query);
    if (!first) return "";
    auto url = first->find("url");
    return url != first->end() && url->is_string() ? url->get<std::string>() : "";
  }

  int64_t sgdbSearch(const Context& ctx, const std::string& key, const std::string& name) const {
    auto first = sgdbGet(ctx, key, "search/autocomplete/" + http::Escape(name));
    if (!first) return 0;
    auto id = first->find("id");
    return id != first->end() && id->is_number_integer() ? id->get<int64_t>() : 0;
  }

  // The cache name of the picture at `address`, downloading it when the
  // cache lacks it; "" when it cannot be had.
  std::string tryDownload(const Context& ctx, coversFolder& covers, const domain::Game& game,
                          std::string_view kind, const std::string& address) const {
    if (!webAddress(address)) return "";
    http::Request req = http::Request::Get(address);
    req.maxBody = kind == "video" ? kMaxVideoBytes : kMaxPictureBytes;
    auto res = hc_.Do(ctx, req);
    if (!res || res->status != 200 || res->truncated) return "";
    std::string ext = guessExt(res->Header("Content-Type"), address);
    if (ext.empty()) ext = ".jpg";
    auto name = CacheFileName(game.ID, kind, address, ext);
    if (!name) return "";
    if (!CachePath(covers.path(), *name)) return "";
    const fs::Dir* dir = covers.open();
    if (!dir) return "";
    if (dir->Lstat(*name)) return *name;
    if (!CheckImage(ext, res->body)) return "";

    nameLocks::held lock = writing().Take(*name);
    if (dir->Lstat(*name)) return *name;  // an overlapping run wrote it meanwhile
    const std::string tmp = *name + ".tmp";
    (void)dir->Remove(tmp);  // left by an earlier run that ended mid-write
    auto f = fs::TempFile::CreateIn(*dir, tmp);
    if (!f) return "";
    if (!f->Write(res->body)) {
      (void)f->Discard();
      return "";
    }
    if (!f->CommitIn(*name)) return "";  // the failed commit removed the temporary file
    return *name;
  }

  std::shared_ptr<const config::Config> cfg_;
  Endpoints ep_;
  http::Client hc_;
};

}  // namespace

FetchFunc newArtFetcher(std::shared_ptr<const config::Config> cfg, Endpoints endpoints) {
  auto f = std::make_shared<artFetcher>(std::move(cfg), std::move(endpoints));
  return [f](const Context& ctx, const domain::Game& game) { return f->fetch(ctx, game); };
}

}  // namespace velmorant::meta

#include "internal/backup/restore_guard.h"

#include "internal/backup/layout.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::backup::detail {
std::string canonicalPath(const std::string& path) {
  auto host = fs::HostPath(path);
  return host ? *host : std::string();
}

Result<OtherGamesInside> OtherGamesInside::Of(const sqlite::Store& db, const std::string& gameID,
                                              const std::string& folder) {
  OtherGamesInside out;
  auto games = db.ListGames();
  if (!games) return Fail(games.error());
  const std::string base = canonicalPath(folder);
  for (const auto& g : *games) {
    if (g.ID == gameID) continue;
    auto locs = db.ListSaveLocations(g.ID);
    if (!locs) return Fail(locs.error());
    for (const auto& l : *locs) {
      std::string c = canonicalPath(l.Path);
      if (c != base && fs::HostIsWithin(c, base)) out.canon_.push_back(std::move(c));
    }
  }
  return out;
}

bool OtherGamesInside::Holds(const std::string& target) const {
  if (canon_.empty()) return false;
  const std::string c = canonicalPath(target);
  for (const auto& o : canon_) {
    if (fs::HostIsWithin(c, o)) return true;
  }
  return false;
}

Result<ConfinedWriter> ConfinedWriter::Open(const std::string& root, bool create) {
  if (create) {
    if (auto st = fs::MkdirAll(root, 0755); !st) return Fail(st.error());
  }
  auto d = fs::Dir::Open(root);
  if (!d) return Fail(d.error());
  return ConfinedWriter(std::move(*d));
}

Result<std::pair<fs::Dir, std::string>> ConfinedWriter::Place(const std::string& target,
                                                              bool create) const {
  // The names below the root as they are on disk (the file layer matches
  // letter case), else as the target writes them.
  std::vector<std::string> names;
  const std::string& hostRoot = root_.HostPath();
  if (auto host = fs::HostPath(target);
      host && *host != hostRoot && fs::HostIsWithin(*host, hostRoot)) {
    std::string rest = host->substr(hostRoot.size() + 1);
    size_t at = 0;
    while (at <= rest.size()) {
      size_t slash = rest.find('/', at);
      if (slash == std::string::npos) slash = rest.size();
      if (slash > at) names.push_back(rest.substr(at, slash - at));
      at = slash + 1;
    }
  } else {
    auto rel = winpath::Rel(root_.Path(), target);
    if (!rel) return Fail(rel.error());
    names = winpath::Split(*rel);
  }
  if (names.empty()) return Fail(Errorf("{} is not below {}", target, root_.Path()));
  for (const auto& n : names) {
    if (n == "..") return Fail(Errorf("{} is not below {}", target, root_.Path()));
  }
  std::string leaf = names.back();
  names.pop_back();
  // Each step opens the next folder from the descriptor of the one before,
  // refusing a link, so nothing below can point the walk elsewhere.
  std::optional<fs::Dir> cur;
  for (const auto& n : names) {
    const fs::Dir& from = cur ? *cur : root_;
    auto next = from.Sub(n, create);
    if (!next) return Fail(next.error());
    cur = std::move(*next);
  }
  if (!cur) {
    auto same = root_.Clone();
    if (!same) return Fail(same.error());
    cur = std::move(*same);
  }
  return std::make_pair(std::move(*cur), std::move(leaf));
}

Status ConfinedWriter::Write(const fs::Dir& dir, const std::string& name,
                             const std::function<Status(fs::File&)>& fill,
                             std::optional<int64_t> mtime) {
  const std::string tmp = RestoreTempName(name);
  auto t = fs::TempFile::CreateIn(dir, tmp);
  if (!t && Is(t.error(), fs::ErrExist)) {
    // A leftover of a killed restore, or something planted there: the name
    // itself goes (a link, never what it points to), then one more try.
    if (auto st = dir.Remove(tmp); !st) return st;
    t = fs::TempFile::CreateIn(dir, tmp);
  }
  if (!t) return Fail(t.error());
  if (auto st = fill(t->file()); !st) {
    (void)t->Discard();
    return st;
  }
  if (auto st = t->CommitIn(name); !st) return st;
  if (mtime) (void)dir.SetModTime(name, *mtime);  // the content is in place; the time is a nicety
  return Ok();
}

}  // namespace velmorant::backup::detail

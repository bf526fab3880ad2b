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

namespace {

// The names below `root` that lead to `path`, as they are on disk (the file
// layer matches letter case), else as `path` writes them.
Result<std::vector<std::string>> namesBelow(const fs::Dir& root, const std::string& path) {
  std::vector<std::string> names;
  const std::string& hostRoot = root.HostPath();
  auto host = fs::HostPath(path);
  if (host && *host == hostRoot) return names;
  if (host && fs::HostIsWithin(*host, hostRoot)) {
    // From the separator after the root on ("/" itself ends in one); the
    // empty name before it is skipped below.
    std::string rest = host->substr(hostRoot.size());
    size_t at = 0;
    while (at <= rest.size()) {
      size_t slash = rest.find('/', at);
      if (slash == std::string::npos) slash = rest.size();
      if (slash > at) names.push_back(rest.substr(at, slash - at));
      at = slash + 1;
    }
  } else {
    auto rel = winpath::Rel(root.Path(), path);
    if (!rel) return Fail(rel.error());
    for (std::string& n : winpath::Split(*rel))
      if (n != ".") names.push_back(std::move(n));
  }
  for (const auto& n : names) {
    if (n == "..") return Fail(Errorf("{} is not below {}", path, root.Path()));
  }
  return names;
}

// The folder reached from `root` through `names`, each step opened from the
// descriptor of the one before with a link refused, so nothing below can
// point the walk elsewhere.
Result<fs::Dir> descend(const fs::Dir& root, const std::vector<std::string>& names, bool create) {
  std::optional<fs::Dir> cur;
  for (const auto& n : names) {
    const fs::Dir& from = cur ? *cur : root;
    auto next = from.Sub(n, create);
    if (!next) return Fail(next.error());
    cur = std::move(*next);
  }
  if (cur) return std::move(*cur);
  return root.Clone();
}

}  // namespace

Result<std::pair<fs::Dir, std::string>> ConfinedWriter::Place(const std::string& target,
                                                              bool create) const {
  auto names = namesBelow(root_, target);
  if (!names) return Fail(names.error());
  if (names->empty()) return Fail(Errorf("{} is not below {}", target, root_.Path()));
  // The folders on the way are taken as they are on disk; the file's own
  // name as `target` writes it, so that files whose names differ only in
  // letter case each get their own (in a folder that keeps case).
  std::string leaf = winpath::Base(target);
  if (keepCase_) {
    // One element of the target for each name below the root.
    const std::vector<std::string> written = winpath::Split(target);
    if (written.size() >= names->size())
      std::copy(written.end() - static_cast<std::ptrdiff_t>(names->size()), written.end(),
                names->begin());
  }
  names->pop_back();
  auto dir = descend(root_, *names, create);
  if (!dir) return Fail(dir.error());
  return std::make_pair(std::move(*dir), std::move(leaf));
}

Result<fs::Dir> ConfinedWriter::Folder(const std::string& folder) const {
  auto names = namesBelow(root_, folder);
  if (!names) return Fail(names.error());
  return descend(root_, *names, false);
}

Status ConfinedWriter::Write(const fs::Dir& dir, const std::string& name, const FillFunc& fill,
                             std::optional<int64_t> mtime) {
  if (auto st = WriteTemp(dir, name, fill, mtime, true); !st) return st;
  if (auto st = Settle(dir, name); !st) {
    DropTemp(dir, name);
    return st;
  }
  return dir.Sync();
}

Status ConfinedWriter::WriteTemp(const fs::Dir& dir, const std::string& name, const FillFunc& fill,
                                 std::optional<int64_t> mtime, bool durable) {
  const std::string tmp = RestoreTempName(name);
  constexpr int kFlags = fs::kWrite | fs::kCreate | fs::kExclusive;
  auto f = dir.OpenFile(tmp, kFlags);
  if (!f && Is(f.error(), fs::ErrExist)) {
    // A leftover of a killed restore, or something planted there: the name
    // itself goes (a link, never what it points to), then one more try.
    if (auto st = dir.Remove(tmp); !st) return st;
    f = dir.OpenFile(tmp, kFlags);
  }
  if (!f) return Fail(f.error());
  Status st = fill(*f);
  if (st) {
    if (mtime) (void)f->SetModTime(*mtime);  // the content is what counts; the time is a nicety
    if (durable) {
      st = f->Sync();
    } else {
      f->StartFlush();
    }
  }
  if (st) st = f->Close();
  if (!st) {
    (void)f->Close();  // already failed; that error is the one to report
    (void)dir.Remove(tmp);
  }
  return st;
}

Status ConfinedWriter::Settle(const fs::Dir& dir, const std::string& name) {
  return dir.Rename(RestoreTempName(name), name);
}

void ConfinedWriter::DropTemp(const fs::Dir& dir, const std::string& name) {
  (void)dir.Remove(RestoreTempName(name));  // a leftover is removed by the next restore
}

}  // namespace velmorant::backup::detail

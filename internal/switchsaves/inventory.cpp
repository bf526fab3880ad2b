// The console's save layout: the saves storage, its two groups, titles and
// entry folders, and the inventory built from them.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "internal/switchsaves/switchsaves.h"
#include "internal/switchsaves/walk.h"
#include "internal/util/strings.h"

namespace velmorant::switchsaves {

// Reads the console's saves over an open session and turns them into a library of titles and
// entries that can be written as JSON. Every look-up starts at findSavesStore and goes down one
// level at a time: storage, group, title, entry folder. Scan visits all titles of the two known
// groups, while TitleEntries, locate and FindEntry stop at the first match. Device errors go
// straight back to the caller, so a partial result is never returned.
void to_json(nlohmann::ordered_json& j, const Entry& v) {
  j = nlohmann::ordered_json{{"name", v.Name},
                             {"objectId", v.ObjectID},
                             {"kind", v.Kind},
                             {"fileCount", v.FileCount},
                             {"sizeBytes", v.SizeBytes}};
}

void to_json(nlohmann::ordered_json& j, const Title& v) {
  j = nlohmann::ordered_json{
      {"name", v.Name}, {"objectId", v.ObjectID}, {"installed", v.Installed}};
  // A title without entries is written as null, not as an empty array, so readers of the JSON can
  // rely on the key being there.
  j["entries"] = v.Entries ? nlohmann::ordered_json(*v.Entries) : nlohmann::ordered_json();
}

void to_json(nlohmann::ordered_json& j, const Library& v) {
  j = nlohmann::ordered_json::object();
  j["device"] = v.Device;
  j["titles"] = v.Titles ? nlohmann::ordered_json(*v.Titles) : nlohmann::ordered_json();
  j["scannedAt"] = v.ScannedAt;
}

// Case is ignored. The first two names must match in full, while the cache name needs only its
// beginning: sd_cache_0001 is a cache, but BCATS is a profile.
EntryKind classify(std::string_view folderName) {
  const std::string upper = strutil::ToUpperASCII(folderName);
  if (upper == "BCAT") return "bcat";
  if (upper == "DEVICE") return "device";
  if (upper.starts_with("SD_CACHE")) return "cache";
  return "profile";
}

Result<switchmtp::Object> findSavesStore(Session& s) {
  auto storages = s.Children(std::string(switchmtp::kDeviceObjectID));
  if (!storages) return Fail(Wrap(storages.error(), "список разделов"));
  for (switchmtp::Object& o : *storages) {
    // Any name containing "saves" will do, such as "7: Saves", and the first one in device order
    // wins.
    if (strutil::Contains(strutil::ToLower(o.Name), "saves")) return std::move(o);
  }
  return Fail(Error("на устройстве нет раздела Saves (нужен MTP-режим DBI)"));
}

// Stricter than a plain walk: anything left out makes it fail, because a backup built from the
// rest would silently lack files. The message names only the first such object.
Result<std::vector<switchmtp::WalkEntry>> walkWhole(Session& s, const std::string& id) {
  switchmtp::Omitted om;
  auto files = s.Walk(id, &om);
  if (!files) return Fail(files.error());
  if (!om.nameless.empty()) {
    return Fail(Errorf("объект {} без имени: его не сохранить", om.nameless.front()));
  }
  if (!om.tooDeep.empty()) {
    return Fail(Errorf("папка {} вложена глубже {} уровней", om.tooDeep.front(),
                       switchmtp::kMaxWalkDepth + 1));
  }
  return files;
}

namespace {

// The entry folders of a title, sizes walked when asked.
Result<std::optional<std::vector<Entry>>> entriesOf(Session& s, const std::string& titleID,
                                                    bool withSizes) {
  auto kids = s.Children(titleID);
  if (!kids) return Fail(kids.error());
  std::vector<Entry> out;
  for (const switchmtp::Object& k : *kids) {
    // Files lying directly in the title's folder belong to no entry and are passed over.
    if (!k.IsDir) continue;
    Entry e{.Name = k.Name, .ObjectID = k.ID, .Kind = classify(k.Name)};
    // Walking is the slow part. Without it the count and size keep their defaults, so they say
    // nothing about the entry.
    if (withSizes) {
      auto files = s.Walk(k.ID);
      if (!files) return Fail(files.error());
      e.FileCount = static_cast<int64_t>(files->size());
      for (const auto& f : *files) e.SizeBytes += f.Size;
    }
    out.push_back(std::move(e));
  }
  // No entry folders gives an absent list, which becomes null in the JSON.
  if (out.empty()) return std::optional<std::vector<Entry>>();
  return std::optional<std::vector<Entry>>(std::move(out));
}

}  // namespace

Result<Library> Scan(Session& s, bool withSizes, const ProgressFunc& progress, const Device& device,
                     const Clock& clock) {
  auto store = findSavesStore(s);
  if (!store) return Fail(store.error());
  auto groups = s.Children(store->ID);
  if (!groups) return Fail(groups.error());
  Library lib{.Device = device, .ScannedAt = clock.NowUnix()};

  struct Pending {
    switchmtp::Object title;
    bool installed;
  };
  // All titles are collected before any is examined, so that the total is known at the first
  // progress call.
  std::vector<Pending> pending;
  for (const switchmtp::Object& g : *groups) {
    bool installed;
    if (strutil::EqualFold(g.Name, kInstalledGroup)) {
      installed = true;
    } else if (strutil::EqualFold(g.Name, kUninstalledGroup)) {
      installed = false;
    } else {
      // Folders other than the two groups are ignored.
      continue;
    }
    auto titles = s.Children(g.ID);
    if (!titles) return Fail(titles.error());
    for (switchmtp::Object& t : *titles) pending.push_back({std::move(t), installed});
  }

  const int64_t n = static_cast<int64_t>(pending.size());
  std::vector<Title> titles;
  for (int64_t j = 0; j < n; j++) {
    const Pending& p = pending[static_cast<size_t>(j)];
    // Reported before the title is read, so j counts finished titles: with four titles the first
    // call is (0, 4, name).
    if (progress) progress(j, n, p.title.Name);
    auto entries = entriesOf(s, p.title.ID, withSizes);
    if (!entries) return Fail(entries.error());
    titles.push_back(Title{.Name = p.title.Name,
                           .ObjectID = p.title.ID,
                           .Installed = p.installed,
                           .Entries = std::move(*entries)});
  }
  // Sorting comes after the loop, so progress follows the device's order and only the result is
  // alphabetical. Names are compared without case, and the stable sort keeps device order for
  // equal ones, such as a title present in both groups.
  std::stable_sort(titles.begin(), titles.end(), [](const Title& a, const Title& b) {
    return strutil::ToLower(a.Name) < strutil::ToLower(b.Name);
  });
  if (!titles.empty()) lib.Titles = std::move(titles);
  // The closing call comes even when there are no titles, then as (0, 0, "").
  if (progress) progress(n, n, "");
  return lib;
}

Result<std::optional<std::vector<Entry>>> TitleEntries(Session& s, std::string_view title) {
  auto store = findSavesStore(s);
  if (!store) return Fail(store.error());
  auto groups = s.Children(store->ID);
  if (!groups) return Fail(groups.error());
  for (const switchmtp::Object& g : *groups) {
    auto t = s.Child(g.ID, title);
    if (!t) return Fail(t.error());
    // The first group holding the title decides, even if it has no entry folders there; a second
    // copy in a later group is not merged in. Sizes are always walked here.
    if (t->has_value()) return entriesOf(s, (*t)->ID, true);
  }
  return Fail(Errorf("игра не найдена на консоли: {}", title));
}

Result<Located> locate(Session& s, std::string_view title, std::string_view entry) {
  auto store = findSavesStore(s);
  if (!store) return Fail(store.error());
  auto groups = s.Children(store->ID);
  if (!groups) return Fail(groups.error());
  for (const switchmtp::Object& g : *groups) {
    auto t = s.Child(g.ID, title);
    if (!t) return Fail(t.error());
    // A title without the wanted entry does not end the search either, since a later group may
    // hold the same title with that entry.
    if (!t->has_value()) continue;
    auto e = s.Child((*t)->ID, entry);
    if (!e) return Fail(e.error());
    if (e->has_value()) return Located{.title = std::move(**t), .entry = std::move(**e)};
  }
  return Fail(Errorf("сейв не найден: {} / {}", title, entry));
}

// For callers that need only the entry folder; the title object found on the way is dropped.
Result<switchmtp::Object> FindEntry(Session& s, std::string_view title, std::string_view entry) {
  auto l = locate(s, title, entry);
  if (!l) return Fail(l.error());
  return std::move(l->entry);
}

}  // namespace velmorant::switchsaves

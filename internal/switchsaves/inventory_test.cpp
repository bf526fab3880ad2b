// The console's layout: the saves storage, groups, titles, entry kinds, the
// inventory's order and progress, and the look-ups of one title or entry.
#include <nlohmann/json.hpp>

#include "internal/switchsaves/saves_fixture.h"

namespace velmorant::switchsaves {
namespace {

// Checks how the console's folders become an inventory and how single titles and entries are
// found. Each device test builds folders on a fake console, runs Scan or a look-up inside a
// session, and compares the result afterwards. The callbacks return Ok even when the scan fails,
// so that its own error can be examined outside the session.
class InventoryTest : public SavesFixture {};

TEST_F(InventoryTest, ScanOfARealisticLayout) {
  Realistic();
  std::vector<std::tuple<int64_t, int64_t, std::string>> progress;
  // The starting error shows up in the assertion if the callback is never called.
  Result<Library> lib = Fail(Error("not run"));
  ASSERT_TRUE(With(false, [&](switchmtp::Session& s) -> Status {
    lib = Scan(
        s, true,
        [&](int64_t d, int64_t t, const std::string& n) { progress.emplace_back(d, t, n); },
        device(), clock);
    return Ok();
  }));
  ASSERT_TRUE(lib) << lib.error().message();
  EXPECT_EQ(lib->ScannedAt, 1'706'745'600);
  EXPECT_EQ(lib->Device.Serial, "XKW10012345678");
  ASSERT_TRUE(lib->Titles);
  std::vector<std::string> names;
  for (const Title& t : *lib->Titles) names.push_back(t.Name);
  // Sorted without regard to case, so the small "a" of animal Crossing does not push it behind the
  // capitals.
  EXPECT_EQ(names,
            (std::vector<std::string>{"animal Crossing", "Empty Title", "Metroid Dread", kZelda}));
  const Title& zelda = lib->Titles->at(3);
  EXPECT_TRUE(zelda.Installed);
  ASSERT_TRUE(zelda.Entries);
  nlohmann::ordered_json entries = *zelda.Entries;
  // Object ids are handed out by the fake device and are not part of what is checked. The rest
  // goes through to_json, which tests the key names as well.
  for (auto& e : entries) e.erase("objectId");
  EXPECT_EQ(entries, nlohmann::ordered_json::parse(R"([
    {"name": "Player 1", "kind": "profile", "fileCount": 2, "sizeBytes": 17},
    {"name": "BCAT", "kind": "bcat", "fileCount": 1, "sizeBytes": 4},
    {"name": "sd_cache_0001", "kind": "cache", "fileCount": 1, "sizeBytes": 6}])"));
  // Empty Title has no entry folders, so its list is absent and not empty; the JSON check below
  // expects null for it.
  EXPECT_FALSE(lib->Titles->at(1).Entries.has_value());
  EXPECT_FALSE(lib->Titles->at(2).Installed);
  // Progress follows the listing order, then (n, n, "").
  using P = std::tuple<int64_t, int64_t, std::string>;
  EXPECT_EQ(progress,
            (std::vector<P>{P{0, 4, kZelda}, P{1, 4, "animal Crossing"}, P{2, 4, "Metroid Dread"},
                            P{3, 4, "Empty Title"}, P{4, 4, ""}}));
  nlohmann::ordered_json j = *lib;
  EXPECT_TRUE(j["titles"][1]["entries"].is_null());
  EXPECT_EQ(j["device"]["serial"], "XKW10012345678");
}

// Shows that a storage is chosen by "saves" anywhere in its name, in any case, and that the first
// match in device order wins. The last two cases hold the same storages in opposite order and so
// give different answers.
TEST_F(InventoryTest, SavesStorageRules) {
  struct Case {
    std::vector<std::string> storages;  // in device order; each gets one title
    std::string err;                    // "" when the scan must succeed
    std::string title;                  // the title the scan then finds
  } cases[] = {
      {{"SD Card", "Nand USER"}, "на устройстве нет раздела Saves (нужен MTP-режим DBI)", ""},
      {{"SD Card", "7: Saves", "Old SAVES"}, "", "7: Saves"},
      {{"Old SAVES", "7: Saves"}, "", "Old SAVES"},
  };
  int serial = 0;
  for (const Case& c : cases) {
    auto d =
        std::make_shared<mtp::FakeDevice>(mtp::FakeDevice::Switch("S" + std::to_string(++serial)));
    // The title carries its storage's name, so the title that the scan finds tells which storage
    // it chose.
    for (const std::string& st : c.storages) d->MakeFolder(st + "/Installed games/" + st);
    backend->Attach(d);
    Result<Library> lib = Fail(Error("not run"));
    ASSERT_TRUE(devs.WithSession(Context::Background(), d->info().PnPID, false,
                                 [&](switchmtp::Session& s) -> Status {
                                   lib = Scan(s, true, nullptr, device(), clock);
                                   return Ok();
                                 }));
    EXPECT_EQ(lib ? "" : lib.error().message(), c.err) << c.storages[0];
    if (lib && lib->Titles) {
      EXPECT_EQ(lib->Titles->at(0).Name, c.title);
    }
  }
}

TEST_F(InventoryTest, StorageListingErrorAndEmptyStorage) {
  dev->MakeFolder("Saves");
  Result<Library> lib = Fail(Error("not run"));
  ASSERT_TRUE(With(false, [&](switchmtp::Session& s) -> Status {
    lib = Scan(s, true, nullptr, device(), clock);
    return Ok();
  }));
  ASSERT_TRUE(lib);
  // An empty saves storage is a valid console without titles, not an error.
  EXPECT_FALSE(lib->Titles.has_value());

  // Set only after the first scan has passed. Listing the storages is the scan's first request,
  // and its error must come back with the prefix that says which step failed.
  dev->Fail(mtp::FakeDevice::Op::Children, "DEVICE",
            Error("Content.EnumObjects: HRESULT 0x80070015"));
  ASSERT_TRUE(With(false, [&](switchmtp::Session& s) -> Status {
    lib = Scan(s, true, nullptr, device(), clock);
    return Ok();
  }));
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error().message(), "список разделов: Content.EnumObjects: HRESULT 0x80070015");
}

// The near misses mark the limits: SD_CACH is one letter short of the cache prefix, and BCATS has
// one letter too many for an exact match.
TEST(ClassifyTest, KindsByName) {
  struct Case {
    const char* name;
    const char* kind;
  } cases[] = {{"BCAT", "bcat"},       {"bcat", "bcat"},        {"Device", "device"},
               {"DEVICE", "device"},   {"SD_CACHE", "cache"},   {"sd_cache_0001", "cache"},
               {"SD_CACH", "profile"}, {"Player 1", "profile"}, {"BCATS", "profile"}};
  for (const Case& c : cases) EXPECT_EQ(classify(c.name), c.kind) << c.name;
}

TEST_F(InventoryTest, LookupsSearchBothGroups) {
  // The title sits in both groups; only the uninstalled one has the profile.
  dev->MakeFolder("Saves/Installed games/Splatoon 3/Other");
  dev->Put("Saves/Uninstalled games/Splatoon 3/Inkling/s.bin", "ink");
  ASSERT_TRUE(With(false, [&](switchmtp::Session& s) -> Status {
    // The installed copy of the title has no such entry, so the search has to go on to the second
    // group. Both names differ in case from the folders, and the object returned has the console's
    // spelling.
    auto e = FindEntry(s, "splatoon 3", "INKLING");
    EXPECT_EQ(e ? e->Name : e.error().message(), "Inkling");
    auto missing = FindEntry(s, "Splatoon 3", "Nobody");
    EXPECT_EQ(missing ? "" : missing.error().message(), "сейв не найден: Splatoon 3 / Nobody");
    // Here the search ends at the first group with the title, so the entry is Other and not
    // Inkling.
    auto entries = TitleEntries(s, "SPLATOON 3");
    EXPECT_TRUE(entries && *entries && (*entries)->at(0).Name == "Other");
    auto none = TitleEntries(s, "Kirby");
    EXPECT_EQ(none ? "" : none.error().message(), "игра не найдена на консоли: Kirby");
    return Ok();
  }));
}

}  // namespace
}  // namespace velmorant::switchsaves

/*
 * Exercises the vault, the Base64 pair and the key file together, on a test machine with a real
 * protector except where encryption itself must fail. Most tests write through one vault, then
 * look at the bytes on disk or open a second vault to see what a later run would see. Others plant
 * a damaged file, an odd file type or an injected rename fault first, and check both the error and
 * what is left on disk.
 */
#include "internal/secrets/secrets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "internal/platform/fs/fs.h"
#include "internal/platform/fs/fs_fake.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/testing/test_machine.h"

namespace velmorant::secrets {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velmorant::testing::TestMachine;

// The key sits in a folder of its own, so tests that count the files in either folder see only the
// vault or only the key.
constexpr std::string_view kData = "C:\\data";
constexpr std::string_view kFile = "C:\\data\\secrets.dat";
constexpr std::string_view kKey = "C:\\keys\\secrets.key";
// A text that stands out, so a search of the file or of an error message shows whether the clear
// value leaked.
constexpr std::string_view kToken = "tok-7f3a9c-CLEAR-TEXT";

std::string readFile(std::string_view path) {
  Result<std::string> b = fs::ReadFile(path);
  EXPECT_TRUE(b) << b.error().message();
  return b.value_or("");
}

void writeFile(std::string_view path, std::string_view bytes) {
  // ASSERT in a helper ends only the helper; the calling test goes on.
  ASSERT_TRUE(fs::MkdirAll(winpath::Dir(path)));
  ASSERT_TRUE(fs::WriteFile(path, bytes));
}

uint32_t permissions(std::string_view path) {
  Result<fs::FileInfo> st = fs::Stat(path);
  EXPECT_TRUE(st) << st.error().message();
  // The mask drops the file type bits, leaving the permissions to compare with 0600.
  return st ? st->mode & 0777 : 0;
}

// The vault in C:\data (made as the settings layer makes the data folder).
std::unique_ptr<Vault> openVault(std::string_view keyPath = kKey) {
  // Each call makes a new protector and a new vault, so nothing cached carries over: the key and
  // the file are read from disk again, as in a later run.
  EXPECT_TRUE(fs::MkdirAll(kData));
  return Vault::Open(kData, std::make_shared<UserProtector>(std::string(keyPath)));
}

// Names in the data folder that start with "secrets.dat.bad-".
std::vector<std::string> setAsideFiles() {
  std::vector<std::string> out;
  // A folder that cannot be listed counts as having no such files.
  if (auto list = fs::ReadDir(kData))
    for (const auto& e : *list)
      if (e.name.starts_with("secrets.dat.bad-")) out.push_back(e.name);
  return out;
}

TEST(Vault, RoundTripsValues) {
  TestMachine m;
  struct Case {
    std::string ns, name, value;
  };
  // The values cover an empty text, a long one, and bytes that are not valid text. The length 14
  // is given because the NUL inside the literal would otherwise end it after 3 characters.
  const std::vector<Case> cases = {
      {"steam", "*", std::string(kToken)},
      {"gog", "4810", ""},
      {"epic", "acc", std::string("nul\0and\xff bytes", 14)},
      {"sunshine", "web", std::string(5000, 'x')},
  };
  {
    auto v = openVault();
    for (const auto& c : cases) ASSERT_TRUE(v->Set(c.ns, c.name, c.value)) << c.ns;
    for (const auto& c : cases) {
      Result<std::string> got = v->Get(c.ns, c.name);
      ASSERT_TRUE(got) << c.ns << ": " << got.error().message();
      EXPECT_EQ(*got, c.value) << c.ns;
    }
  }
  // The first vault is gone by now, so these values can only come from the file.
  auto reopened = openVault();
  for (const auto& c : cases) {
    Result<std::string> got = reopened->Get(c.ns, c.name);
    ASSERT_TRUE(got) << c.ns << ": " << got.error().message();
    EXPECT_EQ(*got, c.value) << c.ns;
  }
  EXPECT_TRUE(setAsideFiles().empty());
}

TEST(Vault, MissingEntryIsExactlySecretNotFound) {
  TestMachine m;
  auto v = openVault();
  ASSERT_TRUE(v->Set("gog", "1", "a"));
  ASSERT_TRUE(v->Delete("gog", "1"));
  // One entry was deleted and two were never set. "gog1" with an empty name has the same letters
  // as the deleted pair, but its NUL stands elsewhere in the key.
  for (auto [ns, name] : {std::pair{"gog", "1"}, std::pair{"steam", "*"}, std::pair{"gog1", ""}}) {
    Result<std::string> got = v->Get(ns, name);
    ASSERT_FALSE(got) << ns;
    EXPECT_TRUE(got.error().SameAs(ErrSecretNotFound)) << got.error().message();
    EXPECT_EQ(got.error().message(), "secret not found");
  }
}

TEST(Vault, FileFormatIsCompactSortedJsonWithEscapedNul) {
  TestMachine m;
  auto v = openVault();
  ASSERT_TRUE(v->Set("steam", "*", kToken));
  const std::string bytes = readFile(kFile);
  const std::string prefix = "{\"steam\\u0000*\":\"";
  ASSERT_TRUE(bytes.starts_with(prefix)) << bytes;
  ASSERT_TRUE(bytes.ends_with("\"}")) << bytes;
  // The 2 taken off are the closing quote and brace.
  const std::string text = bytes.substr(prefix.size(), bytes.size() - prefix.size() - 2);
  // version + nonce + ciphertext + tag, in padded standard Base64.
  EXPECT_EQ(text.size(), 4 * ((1 + 12 + kToken.size() + 16 + 2) / 3));
  // The token has 21 bytes, so the blob has 1 + 12 + 21 + 16 = 50 and the text 4 * (52 / 3) = 68
  // characters.
  EXPECT_THAT(text, ::testing::MatchesRegex("[A-Za-z0-9+/]+=*"));
  EXPECT_THAT(bytes, Not(HasSubstr(kToken)));
  EXPECT_EQ(permissions(kFile), 0600u);

  // Keys in ascending byte order: the NUL sorts before every letter.
  ASSERT_TRUE(v->Set("ab", "a", "2"));
  // Set out of order on purpose, so the sorted result cannot come from the order of insertion.
  ASSERT_TRUE(v->Set("a", "z", "1"));
  ASSERT_TRUE(v->Set("ea", "x", "3"));
  std::vector<std::string> keys;
  const std::string again = readFile(kFile);
  // Base64 has no backslash, so each match lies inside a key. The search steps 6 characters, the
  // length of the escape, and the nearest quotes on both sides bound the key.
  for (size_t at = 0; (at = again.find("\\u0000", at)) != std::string::npos; at += 6) {
    size_t open = again.rfind('"', at);
    keys.push_back(again.substr(open + 1, again.find('"', at) - open - 1));
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"a\\u0000z", "ab\\u0000a", "ea\\u0000x", "steam\\u0000*"}));
  EXPECT_EQ(again.find_first_of(" \n"), std::string::npos);
}

TEST(Vault, BlobFromAnotherKeyFailsAndSetReplacesIt) {
  TestMachine m;
  ASSERT_TRUE(openVault()->Set("steam", "*", kToken));
  auto other = openVault("C:\\other\\secrets.key");
  // The second key file does not exist yet and Unprotect never makes one, so this Get fails while
  // loading the key, before any decryption.
  Result<std::string> got = other->Get("steam", "*");
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), Not(HasSubstr(kToken)));
  // Protect may create the key, so Set succeeds and its blob takes the place of the one that could
  // not be read.
  ASSERT_TRUE(other->Set("steam", "*", "new"));
  EXPECT_EQ(other->Get("steam", "*").value_or("?"), "new");
}

TEST(Vault, DamagedBlobsFailWithoutClearText) {
  struct Case {
    const char* what;
    void (*damage)(std::string& blob);
  };
  // The cases stop at different checks in open. Cutting off the tag leaves 1 + 12 + 21 = 34 bytes,
  // which passes the minimum of 29; the last 16 are then taken for a tag and fail. Cutting to 10
  // bytes fails on length, and version 2 before any decryption.
  const std::vector<Case> cases = {
      {"tag byte", [](std::string& b) { b.back() ^= 1; }},
      {"ciphertext byte", [](std::string& b) { b[1 + 12 + 2] ^= 0x40; }},
      {"nonce byte", [](std::string& b) { b[3] ^= 1; }},
      {"version byte", [](std::string& b) { b[0] = 2; }},
      {"tag cut off", [](std::string& b) { b.resize(b.size() - 16); }},
      {"cut short", [](std::string& b) { b.resize(10); }},
      {"empty", [](std::string& b) { b.clear(); }},
  };
  for (const auto& c : cases) {
    // A new machine for each case, so no damaged file or key carries over.
    TestMachine m;
    ASSERT_TRUE(openVault()->Set("steam", "*", kToken));
    nlohmann::json doc = nlohmann::json::parse(readFile(kFile));
    // The file holds one entry, so begin() is the one to damage; the reference lets the change
    // land in doc itself.
    std::string& text = doc.begin().value().get_ref<std::string&>();
    std::string blob = DecodeBase64(text).value();
    c.damage(blob);
    text = EncodeBase64(blob);
    writeFile(kFile, doc.dump());
    Result<std::string> got = openVault()->Get("steam", "*");
    ASSERT_FALSE(got) << c.what;
    EXPECT_THAT(got.error().message(), Not(HasSubstr(kToken))) << c.what;
  }
}

TEST(Vault, NonBase64EntryFailsWhileOthersRead) {
  TestMachine m;
  {
    auto v = openVault();
    ASSERT_TRUE(v->Set("gog", "1", "one"));
    ASSERT_TRUE(v->Set("epic", "2", "two"));
  }
  nlohmann::json doc = nlohmann::json::parse(readFile(kFile));
  // The literal is split because "\01" would be read as a single octal escape, and the length 5
  // keeps the NUL inside the key.
  doc[std::string(
      "gog\0"
      "1",
      5)] = "abc*defg";
  writeFile(kFile, doc.dump());
  auto v = openVault();
  Result<std::string> bad = v->Get("gog", "1");
  ASSERT_FALSE(bad);
  // The "*" is at index 3. The text has 8 characters, so the length check would not have caught
  // it.
  EXPECT_EQ(bad.error().message(), "illegal base64 data at input byte 3");
  EXPECT_EQ(v->Get("epic", "2").value_or("?"), "two");
  // Base64 is checked only by Get, so the bad text still loads as an ordinary entry and the file
  // stays in place.
  EXPECT_TRUE(setAsideFiles().empty());
}

TEST(Base64, StrictStandardAlphabetWithPadding) {
  struct Case {
    std::string text;
    const char* want;  // nullptr: a decoding error
  };
  // The failing texts break different rules: a length that is no multiple of 4, "=" before the
  // end, a character of the URL alphabet, and a trailing newline. "Zg==Zg==" is two valid texts
  // joined, refused because its first padding is not at the end.
  const std::vector<Case> cases = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zg", nullptr},
      {"Zg=", nullptr},
      {"Z===", nullptr},
      {"Zm9v\n", nullptr},
      {"Zm=v", nullptr},
      {"Zm9-", nullptr},
      {"====", nullptr},
      {"Zg==Zg==", nullptr},
  };
  for (const auto& c : cases) {
    Result<std::string> got = DecodeBase64(c.text);
    if (c.want == nullptr) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
    // Encoding the result again must give the same text, which ties the two functions together as
    // inverses.
    EXPECT_EQ(EncodeBase64(*got), c.text);
  }
}

TEST(Vault, DeleteOfMissingEntryRewritesTheFile) {
  TestMachine m;
  auto v = openVault();
  ASSERT_TRUE(v->Set("gog", "1", "one"));
  const std::string before = readFile(kFile);
  // With the file gone, only the vault's table can bring it back.
  ASSERT_TRUE(fs::Remove(kFile));
  EXPECT_TRUE(v->Delete("ea", "nobody"));
  // The bytes match exactly because save writes the stored texts as they are; encrypting again
  // would have drawn a new nonce.
  EXPECT_EQ(readFile(kFile), before);
  ASSERT_TRUE(v->Delete("gog", "1"));
  EXPECT_EQ(readFile(kFile), "{}");
}

TEST(Vault, UnusableFileIsSetAsideBeforeAnyWrite) {
  // "AAAA" is valid Base64 but far too short for a blob. That does not matter here, as this test
  // never calls Get on it.
  const std::string good = "{\"gog\\u00001\":\"" + std::string("AAAA") + "\"}";
  struct Case {
    const char* what;
    std::string bytes;
    bool keepsGog;  // the text entry "gog"/"1" stays in the vault
  };
  const std::vector<Case> cases = {
      {"not JSON", "secret garbage", false},
      {"cut short", good.substr(0, good.size() - 3), false},
      {"an array", "[\"AAAA\"]", false},
      {"null", "null", false},
      {"nested too deep", std::string(10000, '[') + std::string(10000, ']'), false},
      {"an entry that is not a text", "{\"gog\\u00001\":\"AAAA\",\"x\\u0000y\":5}", true},
  };
  for (const auto& c : cases) {
    TestMachine m;
    writeFile(kFile, c.bytes);
    auto v = openVault();
    std::vector<std::string> aside = setAsideFiles();
    ASSERT_EQ(aside.size(), 1u) << c.what;
    EXPECT_EQ(v->SetAsidePath(), winpath::Join(kData, aside[0])) << c.what;
    EXPECT_EQ(readFile(v->SetAsidePath()), c.bytes) << c.what;
    // Open only moves the bad file away; a new one appears with the first write.
    EXPECT_FALSE(fs::Exists(kFile)) << c.what;
    ASSERT_TRUE(v->Set("steam", "*", "k")) << c.what;
    EXPECT_EQ(readFile(v->SetAsidePath()), c.bytes) << c.what;
    nlohmann::json now = nlohmann::json::parse(readFile(kFile));
    // The "steam" entry just set, plus "gog" where it could be read. The entry with the number 5
    // lives on only in the file set aside.
    EXPECT_EQ(now.size(), c.keepsGog ? 2u : 1u) << c.what;
  }
}

TEST(Vault, UnreadableFileIsSetAside) {
  TestMachine m;
  // Reading a folder fails with something other than "does not exist", so load goes on to the
  // rename instead of starting empty.
  ASSERT_TRUE(fs::MkdirAll(kFile));  // a folder where the file should be
  auto v = openVault();
  EXPECT_THAT(v->SetAsidePath(), HasSubstr("secrets.dat.bad-"));
  EXPECT_TRUE(fs::IsDirectory(v->SetAsidePath()));
  EXPECT_TRUE(v->Set("steam", "*", "k"));
}

TEST(Vault, AVaultThatIsNoFileIsSetAsideAtOnce) {
  // A FIFO nobody writes to, and a link: neither is waited on or followed.
  struct Case {
    const char* what;
    std::function<void(TestMachine&)> plant;
  };
  const std::vector<Case> cases = {
      {"fifo", [](TestMachine& m) { m.Fifo(kFile); }},
      {"link",
       [](TestMachine& m) {
         // The target is a valid empty vault. Had the link been followed, nothing would have been
         // set aside, and the check on the path below would fail.
         m.File("C:\\elsewhere\\secrets.dat", "{}");
         ASSERT_TRUE(fs::Symlink("C:\\elsewhere\\secrets.dat", kFile));
       }},
  };
  for (const Case& c : cases) {
    TestMachine m;
    ASSERT_TRUE(fs::MkdirAll(kData));
    c.plant(m);
    auto v = openVault();
    EXPECT_THAT(v->SetAsidePath(), HasSubstr("secrets.dat.bad-")) << c.what;
    EXPECT_TRUE(v->Set("steam", "*", "k")) << c.what;
    EXPECT_EQ(v->Get("steam", "*").value_or("?"), "k") << c.what;
  }
}

TEST(KeyFile, AKeyThatIsNoFileFailsAtOnce) {
  for (const char* what : {"fifo", "link"}) {
    TestMachine m;
    if (std::string_view(what) == "fifo") {
      m.Fifo(kKey);
    } else {
      // The target has the right size for a key, so Set would succeed if the link were followed.
      m.File("C:\\elsewhere\\key", std::string(32, 'k'));
      ASSERT_TRUE(fs::MkdirAll(winpath::Dir(kKey)));
      ASSERT_TRUE(fs::Symlink("C:\\elsewhere\\key", kKey));
    }
    Status st = openVault()->Set("steam", "*", "k");
    ASSERT_FALSE(st) << what;
    // The message names the key file, so a user can tell which path is at fault.
    EXPECT_THAT(st.error().message(), HasSubstr(std::string(kKey))) << what;
  }
}

TEST(Vault, FailedSetAsideBlocksWritesUntilItSucceeds) {
  TestMachine m;
  writeFile(kFile, "garbage");
  // Two renames are tried before the faults are cleared: the one in Open and the retry in the
  // first Set.
  fs::testing::InjectFault(fs::testing::Op::Rename, "secrets.dat", Error("injected"), 2);
  auto v = openVault();
  EXPECT_EQ(v->SetAsidePath(), "");
  Status st = v->Set("steam", "*", "k");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), HasSubstr("could not be set aside"));
  // save gave up before making its temporary file, so the unusable bytes are still where they
  // were.
  EXPECT_EQ(readFile(kFile), "garbage");
  fs::testing::ClearFaults();
  // The same vault recovers without being reopened, since save tries the rename again on each
  // write.
  ASSERT_TRUE(v->Set("steam", "*", "k"));
  EXPECT_EQ(readFile(v->SetAsidePath()), "garbage");
  EXPECT_EQ(v->Get("steam", "*").value_or("?"), "k");
}

TEST(Vault, FailedWriteKeepsTheOldFileAndTheNewValue) {
  TestMachine m;
  auto v = openVault();
  ASSERT_TRUE(v->Set("steam", "*", "old"));
  const std::string before = readFile(kFile);
  // This vault has nothing to set aside, so the rename that fails is the one that puts the
  // temporary file in place.
  fs::testing::InjectFault(fs::testing::Op::Rename, "secrets.dat", Error("injected"), 1);
  EXPECT_FALSE(v->Set("steam", "*", "new"));
  fs::testing::ClearFaults();
  EXPECT_EQ(readFile(kFile), before);
  // Set stored the value in the table before save ran, so memory is now ahead of the file.
  EXPECT_EQ(v->Get("steam", "*").value_or("?"), "new");
  auto list = fs::ReadDir(kData);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u) << "the temporary file must be removed";
}

TEST(KeyFile, CreatedOnceWithMode0600AndNeverRewritten) {
  TestMachine m;
  ASSERT_TRUE(openVault()->Set("steam", "*", kToken));
  EXPECT_EQ(permissions(kKey), 0600u);
  const std::string key = readFile(kKey);
  EXPECT_EQ(key.size(), 32u);
  // One file in the folder shows that the temporary name was removed once the key had been linked.
  EXPECT_EQ(fs::ReadDir(winpath::Dir(kKey))->size(), 1u);
  // A second protector (a later run) reads the same key.
  auto again = openVault();
  EXPECT_EQ(again->Get("steam", "*").value_or("?"), kToken);
  ASSERT_TRUE(again->Set("gog", "1", "x"));
  EXPECT_EQ(readFile(kKey), key);

  // A damaged key file is an error and stays as it is.
  writeFile(kKey, "short");
  // A new vault is needed here: "again" keeps the good key in memory and would not notice the
  // damaged file.
  Status st = openVault()->Set("gog", "2", "y");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), HasSubstr("not 32 bytes"));
  EXPECT_EQ(readFile(kKey), "short");
}

TEST(KeyFile, DefaultKeyLivesInTheSettingsFolder) {
  TestMachine m;
  ASSERT_TRUE(fs::MkdirAll(kData));
  // Uses the overload that takes a machine, so the key path comes from UserKeyPath rather than
  // from the test.
  auto v = Vault::Open(kData, platform::Current);
  ASSERT_TRUE(v->Set("sunshine", "web", kToken));
  Result<std::string> keyPath = UserKeyPath(*platform::Current());
  ASSERT_TRUE(keyPath);
  EXPECT_NE(winpath::Dir(*keyPath), std::string(kData));
  EXPECT_EQ(permissions(*keyPath), 0600u);
  // A second vault can decrypt the value only if it finds the same key in the same place.
  EXPECT_EQ(Vault::Open(kData, platform::Current)->Get("sunshine", "web").value_or("?"), kToken);
}

TEST(Vault, ConcurrentSetsAllLand) {
  TestMachine m;
  constexpr int kThreads = 6, kEach = 15;
  {
    auto v = openVault();
    // No key file exists yet, so the threads also race to the first Protect; the protector's lock
    // lets one make the key while the rest wait.
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&v, t] {
        for (int i = 0; i < kEach; ++i)
          EXPECT_TRUE(v->Set("ns" + std::to_string(t), std::to_string(i), std::to_string(t * i)));
      });
    // The threads hold a reference to v, so they must be joined before the scope ends.
    for (auto& th : threads) th.join();
  }
  // Each Set writes the whole table under the lock, so the last write holds all 6 * 15 = 90
  // entries; the new vault reads them from disk.
  auto v = openVault();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(v->Get("ns" + std::to_string(t), std::to_string(i)).value_or("?"),
                std::to_string(t * i));
}

// Stands in for a protector that has no key, so that Set fails before it reaches the table or the
// file.
class FailingProtector final : public Protector {
 public:
  Result<std::string> Protect(std::string_view) const override { return Fail(Error("no key")); }
  Result<std::string> Unprotect(std::string_view) const override { return Fail(Error("no key")); }
};

TEST(Vault, ProtectFailureChangesNothing) {
  TestMachine m;
  ASSERT_TRUE(openVault()->Set("steam", "*", "old"));
  const std::string before = readFile(kFile);
  // Opening needs no key, because load does not decrypt; the failure comes only with Set.
  auto v = Vault::Open(kData, std::make_shared<FailingProtector>());
  Status st = v->Set("steam", "*", "new");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no key");
  EXPECT_EQ(readFile(kFile), before);
}

}  // namespace
}  // namespace velmorant::secrets

// The request and result records, the result file and the printed report.
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "internal/backup/engine.h"
#include "internal/clibackup/clibackup.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/hostinfo/hostinfo.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/hex.h"
#include "internal/util/json_fields.h"
#include "internal/util/jsonin.h"
#include "internal/util/jsonout.h"

namespace velmorant::jsonfields {

// The keys given here are the ones FromJSON looks up by hand; a key renamed on one side only would
// be read back as empty or 0, without an error.
template <>
struct Fields<clibackup::GameResult> {
  static constexpr const char* kName = "GameResult";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("gameId", r.GameID);
    f("name", r.Name);
    f("locations", r.Locations);
    f("created", r.Created);
    f("error", r.Error, kOmit);
  }
};

template <>
struct Fields<clibackup::RequestResult> {
  static constexpr const char* kName = "RequestResult";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("requestId", r.RequestID);
    f("target", r.Target);
    f("games", r.Games);
    f("error", r.Error, kOmit);
    f("finished", r.Finished);
  }
};

}  // namespace velmorant::jsonfields

namespace velmorant::clibackup {

// The argument form that Parse reads back: each flag is followed by its value. The id travels
// along so that the receiving side can name the result file the sender polls for.
std::vector<std::string> Request::Args() const {
  return {"--backup", Target, "--request-id", RequestID};
}

// Counts games that failed too: Run stores the snapshots made before the failure in their Created.
int64_t RequestResult::Created() const {
  int64_t n = 0;
  for (const auto& g : Games) n += g.Created;
  return n;
}

// One failed game is enough to fail the whole request, even if the others were backed up. A result
// with no games and no error counts as success.
bool RequestResult::Failed() const {
  if (!Error.empty()) return true;
  for (const auto& g : Games)
    if (!g.Error.empty()) return true;
  return false;
}

std::string ToJSON(const RequestResult& r) { return jsonout::Dump(jsonfields::Encode(r)); }

namespace {

// A missing or null key reads as empty. A value of another type makes get() throw, which FromJSON
// catches. The contains() test has to come first, as operator[] on a const object requires the key
// to exist.
std::string textField(const nlohmann::json& j, const char* key) {
  return j.contains(key) && !j[key].is_null() ? j[key].get<std::string>() : "";
}

int64_t intField(const nlohmann::json& j, const char* key) {
  return j.contains(key) && !j[key].is_null() ? j[key].get<int64_t>() : 0;
}

}  // namespace

// Reads back what ToJSON wrote. Text that doesn't parse, a top level that isn't an object and a
// field of the wrong type all come back as an error, so no JSON exception leaves this function.
velmorant::Result<RequestResult> FromJSON(std::string_view bytes) {
  velmorant::Result<nlohmann::json> parsed = util::ParseJson(bytes);
  if (!parsed) return Fail(parsed.error());
  try {
    const nlohmann::json& j = *parsed;
    if (!j.is_object()) return Fail(Errorf("result is not a JSON object"));
    RequestResult r;
    r.RequestID = textField(j, "requestId");
    r.Target = textField(j, "target");
    r.Error = textField(j, "error");
    r.Finished = intField(j, "finished");
    if (j.contains("games") && !j["games"].is_null()) {
      for (const auto& e : j.at("games")) {
        r.Games.push_back(GameResult{.GameID = textField(e, "gameId"),
                                     .Name = textField(e, "name"),
                                     .Locations = intField(e, "locations"),
                                     .Created = intField(e, "created"),
                                     .Error = textField(e, "error")});
      }
    }
    return r;
  } catch (const nlohmann::json::exception& e) {
    return Fail(Errorf("{}", e.what()));
  }
}

// Unknown arguments are skipped, and a repeated flag overwrites the earlier value. A word starting
// with "--" is not taken as the target: for "--backup --request-id ab", present is true, the
// target stays empty and the id is "ab".
Parsed Parse(const std::vector<std::string>& args) {
  Parsed p;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--backup") {
      p.present = true;
      if (i + 1 < args.size() && !args[i + 1].starts_with("--")) p.target = args[++i];
    } else if (args[i] == "--request-id") {
      if (i + 1 < args.size()) p.requestID = args[++i];
    }
  }
  return p;
}

// Makes 16 hex digits from 8 random bytes. The source may give fewer bytes than asked for, so the
// loop continues at raw + got until the buffer is full.
velmorant::Result<std::string> NewRequestID(const RandomSource& random) {
  unsigned char raw[8] = {};
  size_t got = 0;
  while (got < sizeof raw) {
    const std::ptrdiff_t n = random ? random(raw + got, sizeof raw - got)
                                    : platform::RandomBytesCall(raw + got, sizeof raw - got);
    // A call interrupted by a signal gave nothing and is simply repeated; other failures end the
    // request.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Errorf("random bytes: {}", std::strerror(errno)));
    // Without this check a source that keeps returning 0 would hold the loop forever.
    if (n == 0) return Fail(Errorf("random bytes: the source gave none"));
    got += static_cast<size_t>(n);
  }
  return util::HexEncode(std::span<const unsigned char>(raw));
}

// The request's error and the games' lines can both appear: when Run is cancelled midway, the
// games finished by then are still listed below the error.
std::string Format(const RequestResult& r) {
  std::string out;
  if (!r.Error.empty()) out += fmt::format("backup failed: {}\n", r.Error);
  for (const auto& g : r.Games) {
    if (!g.Error.empty())
      out += fmt::format("FAIL  {}: {}\n", g.Name, g.Error);
    else if (g.Created > 0)
      out += fmt::format("OK    {}: {} new snapshot(s) of {} location(s)\n", g.Name, g.Created,
                         g.Locations);
    else
      out += fmt::format("OK    {}: unchanged since the last snapshot ({} location(s))\n", g.Name,
                         g.Locations);
  }
  if (r.Error.empty() && r.Games.empty())
    out += "nothing to back up: no game has save folders on disk\n";
  return out;
}

// Used by the writer and by the waiting command, so both sides agree on the path. It doesn't check
// the id; WriteResult does that before it calls this.
std::string ResultPath(std::string_view dataDir, std::string_view requestID) {
  return winpath::Join(dataDir, "cli", "backup-" + std::string(requestID) + ".json");
}

// An id of another form, or none, returns Ok without writing a file, so success here doesn't prove
// that a file exists.
Status WriteResult(std::string_view dataDir, const RequestResult& r) {
  // Only the form NewRequestID makes names a file: an id from elsewhere
  // could otherwise point outside the "cli" folder.
  if (r.RequestID.empty() || r.RequestID.find_first_not_of("0123456789abcdef") != std::string::npos)
    return Ok();
  if (Status st = fs::MkdirAll(winpath::Join(dataDir, "cli")); !st) return st;
  // The waiting command parses and deletes the file as soon as it can read it, so the file must
  // appear under this name only when complete.
  return fs::WriteFileAtomic(ResultPath(dataDir, r.RequestID), ToJSON(r));
}

// Forwards to the database, so that Resolve and Run depend on the GameCatalog interface alone.
velmorant::Result<std::vector<domain::Game>> CatalogOf::ListGames() const {
  return db_.ListGames();
}

velmorant::Result<std::vector<domain::SaveLocation>> CatalogOf::ListSaveLocations(
    std::string_view gameID) const {
  return db_.ListSaveLocations(gameID);
}

velmorant::Result<std::vector<domain::Snapshot>> BackupOf::BackupGameStrict(
    const Context& ctx, const std::string& gameID, const domain::Trigger& trigger,
    std::vector<domain::Snapshot>* partial) {
  return eng_.BackupGameStrict(ctx, gameID, trigger, partial);
}

}  // namespace velmorant::clibackup

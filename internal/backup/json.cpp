// JSON forms of the engine's result and progress records (the payloads of
// "restore:progress", "reconcile:done" and the bound operations' answers).
// Each record's keys are listed once, in its jsonfields::Fields table, in the
// order the front end reads them; every key is always written.
#include <nlohmann/json.hpp>

#include "internal/backup/engine.h"
#include "internal/util/json_fields.h"

namespace velmorant::jsonfields {

// Turns the engine's records into ordered JSON. For the flat records, a Fields specialization
// pairs key strings with members, and a ToJSON overload passes the record to jsonfields::Encode,
// which finds the table by the record's type. The two backup outcomes hold lists, so they are
// built by hand and share failuresJSON for their failed locations. The specializations have to
// stand above the ToJSON functions, because C++ requires an explicit specialization to be declared
// before the first use that would instantiate the template. No state is kept between calls.
template <>
struct Fields<backup::RootUsage> {
  static constexpr const char* kName = "RootUsage";
  // R is deduced, so a const record binds as well: ToJSON passes a const RootUsage&, R becomes
  // const RootUsage, and f receives read-only members. The order of the f calls is the order of
  // the keys in the text.
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("path", r.Path);
    f("files", r.Files);
    f("bytes", r.Bytes);
  }
};

template <>
struct Fields<backup::RelocateProgress> {
  static constexpr const char* kName = "RelocateProgress";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("done", r.Done);
    f("total", r.Total);
    f("doneBytes", r.DoneBytes);
    f("totalBytes", r.TotalBytes);
  }
};

template <>
struct Fields<backup::RelocateResult> {
  static constexpr const char* kName = "RelocateResult";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("oldRoot", r.OldRoot);
    f("newRoot", r.NewRoot);
    f("copied", r.Copied);
    f("alreadyThere", r.AlreadyThere);
    f("bytes", r.Bytes);
    f("rebased", r.Rebased);
    f("removedOld", r.RemovedOld);
    f("leftInOld", r.LeftInOld);
  }
};

template <>
struct Fields<backup::RestoreProgress> {
  static constexpr const char* kName = "RestoreProgress";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("snapshotId", r.SnapshotID);
    f("phase", r.Phase);
    f("done", r.Done);
    f("total", r.Total);
  }
};

template <>
struct Fields<backup::RestoreResult> {
  static constexpr const char* kName = "RestoreResult";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("dest", r.Dest);
    f("files", r.Files);
    f("bytes", r.Bytes);
    f("verified", r.Verified);
    // Stays in the output as "" when no ID is set, not as null and not left out, so a reader tests
    // for the empty string.
    f("preRestoreSnapshotId", r.PreRestoreSnapshotID);
    f("preRestoreUnchanged", r.PreRestoreUnchanged);
    f("skippedOtherGame", r.SkippedOtherGame);
    f("firstSkippedOtherGame", r.FirstSkippedOtherGame);
    f("interruptedSnapshotId", r.InterruptedSnapshotID);
  }
};

template <>
struct Fields<backup::MigrateResult> {
  static constexpr const char* kName = "MigrateResult";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("files", r.Files);
    f("skippedOtherGame", r.SkippedOtherGame);
    f("firstSkippedOtherGame", r.FirstSkippedOtherGame);
  }
};

template <>
struct Fields<backup::ReconcileResult> {
  static constexpr const char* kName = "ReconcileResult";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("scannedManifests", r.ScannedManifests);
    // The key is spelled out here and does not follow the member's name, so renaming ImportedSnaps
    // leaves the JSON unchanged, while editing the string changes what readers receive.
    f("importedSnapshots", r.ImportedSnaps);
    f("alreadyKnown", r.AlreadyKnown);
    f("createdGames", r.CreatedGames);
    f("createdLocations", r.CreatedLocations);
    f("orphanZips", r.OrphanZips);
    f("orphanManifests", r.OrphanManifests);
    f("deadSnapshots", r.DeadSnapshots);
    f("refusedArchives", r.RefusedArchives);
  }
};

template <>
struct Fields<backup::LocationFailure> {
  static constexpr const char* kName = "LocationFailure";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("locationId", r.LocationID);
    f("path", r.Path);
    f("error", r.Error);
  }
};

}  // namespace velmorant::jsonfields

namespace velmorant::backup {

nlohmann::ordered_json ToJSON(const RootUsage& u) { return jsonfields::Encode(u); }
nlohmann::ordered_json ToJSON(const RelocateProgress& p) { return jsonfields::Encode(p); }
nlohmann::ordered_json ToJSON(const RelocateResult& r) { return jsonfields::Encode(r); }
nlohmann::ordered_json ToJSON(const RestoreProgress& p) { return jsonfields::Encode(p); }
nlohmann::ordered_json ToJSON(const RestoreResult& r) { return jsonfields::Encode(r); }
nlohmann::ordered_json ToJSON(const MigrateResult& r) { return jsonfields::Encode(r); }
nlohmann::ordered_json ToJSON(const ReconcileResult& r) { return jsonfields::Encode(r); }
nlohmann::ordered_json ToJSON(const LocationFailure& f) { return jsonfields::Encode(f); }

namespace {
// Starts from an explicit array because a default-constructed json value is null: with no failures
// the loop adds nothing and the result is still [], which a reader can iterate without a null
// check.
nlohmann::ordered_json failuresJSON(const std::vector<LocationFailure>& failed) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const LocationFailure& f : failed) out.push_back(ToJSON(f));
  return out;
}
}  // namespace

// Keys come out in the order they are first assigned, since ordered_json keeps insertion order;
// swapping the two assignments would change the text. One failed location gives
// "failures":[{"locationId":...,"path":...,"error":...}] beside the snapshots that were made.
nlohmann::ordered_json ToJSON(const BackupOutcome& o) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["snapshots"] = o.Made;
  j["failures"] = failuresJSON(o.Failed);
  return j;
}

// Has the same "failures" shape as the BackupOutcome form, but its first key is "created", not
// "snapshots", so the two answers are not interchangeable for a reader.
nlohmann::ordered_json ToJSON(const BackupAllOutcome& o) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["created"] = o.Created;
  j["failures"] = failuresJSON(o.Failed);
  return j;
}

}  // namespace velmorant::backup

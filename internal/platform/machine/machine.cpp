#include "internal/platform/machine/machine.h"

namespace velmorant::platform {

struct Machine::State {
  MachineOptions opts;
  platform::Registry registry;
};

Machine::Machine(std::unique_ptr<State> state) : s_(std::move(state)) {}
Machine::~Machine() = default;

Result<std::shared_ptr<Machine>> Machine::Open(MachineOptions opts) {
  auto st = std::make_unique<State>();
  st->opts = std::move(opts);
  return std::shared_ptr<Machine>(new Machine(std::move(st)));
}
Result<std::shared_ptr<Machine>> Machine::CreatePrivate(MachineOptions opts) { return Open(std::move(opts)); }
const std::string& Machine::Prefix() const { return s_->opts.prefix; }
std::vector<char> Machine::Drives() const { return {}; }
Result<DriveInfo> Machine::Drive(char) const { return Fail(ErrNoDrive); }
Result<std::string> Machine::HostPath(std::string_view) const { return Fail(ErrNoDrive); }
std::string Machine::WindowsPath(std::string_view p) const { return std::string(p); }
const platform::Registry& Machine::Registry() const { return s_->registry; }
std::optional<std::string> Machine::LookupEnv(std::string_view) const { return std::nullopt; }
std::string Machine::Getenv(std::string_view) const { return ""; }
std::string Machine::ExpandEnv(std::string_view t) const { return std::string(t); }
std::string Machine::UserName() const { return ""; }
Result<std::string> Machine::KnownFolder(KnownFolderId) const { return Fail(ErrKnownFolderNotFound); }
Result<std::string> Machine::UserConfigHome() const { return Fail(ErrNoHome); }
Result<std::string> Machine::UserDataHome() const { return Fail(ErrNoHome); }

std::string KnownFolderGUID(KnownFolderId) { return ""; }
std::optional<KnownFolderId> KnownFolderFromGUID(std::string_view) { return std::nullopt; }

std::shared_ptr<Machine> Current() {
  static std::shared_ptr<Machine> m = *Machine::Open({});
  return m;
}
std::shared_ptr<Machine> SetCurrent(std::shared_ptr<Machine> m) { return m; }

Registry::Registry() = default;
Registry Registry::Load(const std::string&, const std::string&) { return {}; }
Result<std::shared_ptr<const detail::RegHive>> Registry::ParseHive(std::string_view, std::string_view) {
  return Fail(Error("not yet"));
}
Registry Registry::FromHives(std::shared_ptr<const detail::RegHive>, std::shared_ptr<const detail::RegHive>) {
  return {};
}
std::optional<RegKey> Registry::OpenKey(Hive, std::string_view) const { return std::nullopt; }
std::optional<std::string> Registry::GetString(Hive, std::string_view, std::string_view) const {
  return std::nullopt;
}
std::optional<uint64_t> Registry::GetNumber(Hive, std::string_view, std::string_view) const { return std::nullopt; }

}  // namespace velmorant::platform

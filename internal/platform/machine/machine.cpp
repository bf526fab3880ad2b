#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "internal/platform/machine/machine_internal.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/strings.h"

extern char** environ;

namespace velmorant::platform {

std::optional<std::string> Machine::State::HostEnv(std::string_view name) const {
  if (opts.env) {
    auto it = opts.env->find(std::string(name));
    if (it == opts.env->end()) return std::nullopt;
    return it->second;
  }
  const char* v = ::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

const std::string* Machine::State::DriveHost(char letter) const {
  static const std::string kHostRoot = "/";
  if (auto it = drives.find(letter); it != drives.end()) return &it->second;
  if (letter != 0 && letter == ownLetter) return &kHostRoot;
  return nullptr;
}

namespace detail {

std::string CleanHostPath(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view e = path.substr(start, end - start);
    if (e.empty() || e == ".") {
      // skip
    } else if (e == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(e);
      }
    } else {
      parts.push_back(e);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string HostUserName(const Machine::State& s) {
  if (auto u = s.HostEnv("USER"); u && !u->empty()) return *u;
  if (struct passwd* pw = ::getpwuid(::getuid());
      pw != nullptr && pw->pw_name != nullptr && *pw->pw_name)
    return pw->pw_name;
  return "user";
}

}  // namespace detail

namespace {

bool isDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string realOrSame(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) return p;
  std::string out(r);
  ::free(r);
  return out;
}

// Reads <prefix>/dosdevices/<x>: links into letter -> host folder.
void readDrives(Machine::State& s) {
  const std::string dd = s.prefix + "/dosdevices";
  DIR* d = ::opendir(dd.c_str());
  if (d == nullptr) return;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() != 2 || name[1] != ':') continue;
    char letter = name[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') continue;
    std::string link = dd + "/" + std::string(name);
    std::vector<char> buf(4096);
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size() - 1);
    std::string host;
    if (n >= 0) {
      std::string target(buf.data(), static_cast<size_t>(n));
      host = detail::CleanHostPath(target.starts_with("/") ? target : dd + "/" + target);
    } else if (isDir(link)) {
      host = link;  // a plain folder standing in for the link
    } else {
      continue;
    }
    s.drives[letter] = host;
    s.realDrives[letter] = realOrSame(host);
  }
  ::closedir(d);
}

// The letter of the own mapping: 'Z' when the prefix has none, else the
// highest letter from Y down to D that no drive uses.
char chooseOwnLetter(const Machine::State& s) {
  for (char letter = 'Z'; letter >= 'D'; --letter)
    if (!s.drives.contains(letter)) return letter;
  return 0;
}

}  // namespace

Machine::Machine(std::unique_ptr<State> state) : s_(std::move(state)) {}
Machine::~Machine() = default;

Result<std::shared_ptr<Machine>> Machine::Open(MachineOptions opts) {
  auto st = std::make_unique<State>();
  st->opts = std::move(opts);
  if (!st->opts.prefix.empty()) {
    std::string p = st->opts.prefix;
    if (!p.starts_with("/")) {
      std::vector<char> cwd(4096);
      if (::getcwd(cwd.data(), cwd.size()) != nullptr) p = std::string(cwd.data()) + "/" + p;
    }
    st->prefix = detail::CleanHostPath(p);
    struct stat sb {};
    if (::stat(st->prefix.c_str(), &sb) != 0)
      return Fail(Errorf("open machine {}: {}", st->prefix, std::strerror(errno)));
    if (!S_ISDIR(sb.st_mode)) return Fail(Errorf("open machine {}: not a folder", st->prefix));
    readDrives(*st);
    st->registry = Registry::Load(st->prefix + "/system.reg", st->prefix + "/user.reg");
  }
  st->ownLetter = chooseOwnLetter(*st);
  // The Windows user: what Wine recorded for the session, else the host user.
  if (auto u = st->HostEnv("USERNAME"); u && !u->empty()) {
    st->userName = *u;
  } else if (auto r = st->registry.GetString(Hive::CurrentUser, "Volatile Environment", "USERNAME");
             r && !r->empty()) {
    st->userName = *r;
  } else {
    st->userName = detail::HostUserName(*st);
  }
  return std::shared_ptr<Machine>(new Machine(std::move(st)));
}

Result<std::shared_ptr<Machine>> Machine::CreatePrivate(MachineOptions opts) {
  const std::string prefix = detail::CleanHostPath(opts.prefix);
  if (!isDir(prefix + "/dosdevices")) {
    Machine::State probe;
    probe.opts = opts;
    std::string user = probe.HostEnv("USERNAME").value_or("");
    if (user.empty()) user = detail::HostUserName(probe);
    const std::string profile = "drive_c/users/" + user;
    const std::vector<std::string> folders = {
        "dosdevices",
        "drive_c/windows",
        "drive_c/ProgramData",
        "drive_c/Program Files",
        "drive_c/Program Files (x86)",
        "drive_c/users/Public/Documents",
        profile + "/Documents",
        profile + "/Saved Games",
        profile + "/Desktop",
        profile + "/Downloads",
        profile + "/AppData/Roaming",
        profile + "/AppData/Local",
        profile + "/AppData/LocalLow",
    };
    for (const auto& f : folders) {
      std::string path;
      for (const auto& part : strutil::Split(prefix + "/" + f, "/")) {
        if (part.empty()) continue;
        path += "/" + part;
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
          return Fail(Errorf("create prefix {}: mkdir {}: {}", prefix, path, std::strerror(errno)));
      }
    }
    for (const auto& [name, target] : {std::pair{"c:", "../drive_c"}, std::pair{"z:", "/"}}) {
      std::string link = prefix + "/dosdevices/" + name;
      if (::symlink(target, link.c_str()) != 0 && errno != EEXIST)
        return Fail(Errorf("create prefix {}: link {}: {}", prefix, link, std::strerror(errno)));
    }
  }
  opts.prefix = prefix;
  return Open(std::move(opts));
}

const std::string& Machine::Prefix() const { return s_->prefix; }

std::vector<char> Machine::Drives() const {
  std::vector<char> out;
  for (const auto& [letter, host] : s_->drives) out.push_back(letter);
  return out;
}

const platform::Registry& Machine::Registry() const { return s_->registry; }

std::string Machine::UserName() const { return s_->userName; }

Result<std::string> Machine::HostPath(std::string_view winPath) const {
  auto found = LookUp(winPath);
  if (!found) return Fail(found.error());
  return std::move(found->path);
}

Result<Machine::Lookup> Machine::LookUp(std::string_view winPath) const {
  if (!winpath::IsAbs(winPath)) return Fail(Wrapf(ErrNotWindowsPath, "{}", winPath));
  const std::string clean = winpath::Clean(winPath);
  const std::string vol = winpath::VolumeName(clean);
  if (vol.size() != 2) return Fail(Wrapf(ErrNotWindowsPath, "{}", winPath));
  char letter = vol[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  const std::string* root = s_->DriveHost(letter);
  if (root == nullptr) return Fail(Wrapf(ErrNoDrive, "{}", winPath));
  const std::vector<std::string> elems = winpath::Split(clean);
  // prefix(k): the host path of the first k elements as written.
  std::vector<size_t> ends;
  std::string whole = *root;
  for (const std::string& elem : elems) {
    whole += (whole == "/" ? "" : "/") + elem;
    ends.push_back(whole.size());
  }
  auto prefix = [&](size_t k) { return k == 0 ? *root : whole.substr(0, ends[k - 1]); };
  Lookup out;
  // The deepest prefix that exists as written, found from the end: most
  // paths exist whole (one lstat), and a new name usually lies in a folder
  // that exists. Every shorter prefix then exists as written too, and the
  // next element is the first missing one, where the search begins. A
  // folder the pass already found missing ends the walk at its parent.
  size_t have = elems.size();
  int err = 0;  // why prefix(have + 1) is missing as written
  const uint64_t stamp = detail::MissingStamp();
  // A pass that trusts what it found missing ends at the first such folder
  // above the path without a look-up on the disk.
  bool below = false;
  if (detail::TrustsMissing()) {
    for (size_t k = 1; k < elems.size() && !below; ++k) {
      if (detail::KnownMissing(prefix(k))) {
        have = k - 1;
        err = ENOENT;
        below = true;
      }
    }
  }
  for (struct stat st{}; have > 0 && !below; --have) {
    const std::string p = prefix(have);
    if (have < elems.size() && detail::KnownMissing(p)) {
      --have;
      err = ENOENT;
      break;
    }
    if (::lstat(p.c_str(), &st) == 0) {
      if (have == elems.size()) {
        out.whole = st;
        out.path = std::move(whole);
        return out;
      }
      if (err == ENOENT && have + 1 < elems.size()) detail::NoteMissing(prefix(have + 1), stamp);
      break;
    }
    err = errno;
  }
  // The drive's own folder is taken to be there: a missing folder right
  // below it is remembered like one further down.
  if (!below && have == 0 && err == ENOENT && elems.size() > 1)
    detail::NoteMissing(prefix(1), stamp);
  std::string host = prefix(have);
  bool exact = true;  // every element so far exists on disk
  for (size_t i = have; i < elems.size(); ++i) {
    const std::string& elem = elems[i];
    std::string next = (host == "/" ? "" : host) + "/" + elem;
    struct stat st {};
    if (exact && i > have) {
      if (::lstat(next.c_str(), &st) == 0) {
        if (i + 1 == elems.size()) out.whole = st;
        host = std::move(next);
        continue;
      }
      err = errno;
    }
    if (exact) {
      if (std::string found = detail::FindFold(host, elem); !found.empty()) {
        next = (host == "/" ? "" : host) + "/" + found;
      } else {
        exact = false;
        // Missing as written and in every other spelling.
        if (err == ENOENT) out.missing = ENOENT;
      }
    }
    host = std::move(next);
  }
  out.path = std::move(host);
  return out;
}

std::string Machine::WindowsPath(std::string_view hostPath) const {
  std::string p(hostPath);
  if (!p.starts_with("/")) {
    std::vector<char> cwd(4096);
    if (::getcwd(cwd.data(), cwd.size()) != nullptr) p = std::string(cwd.data()) + "/" + p;
  }
  p = detail::CleanHostPath(p);
  char best = 0;
  size_t bestLen = 0;
  std::string bestRest;
  auto consider = [&](char letter, const std::string& root) {
    std::string_view rest;
    if (root == "/") {
      rest = std::string_view(p).substr(1);
    } else if (p == root) {
      rest = "";
    } else if (p.size() > root.size() && p.starts_with(root) && p[root.size()] == '/') {
      rest = std::string_view(p).substr(root.size() + 1);
    } else {
      return;
    }
    const size_t len = root == "/" ? 1 : root.size() + 1;
    // The longest root wins; on a tie the earlier letter.
    if (best == 0 || len > bestLen) {
      best = letter;
      bestLen = len;
      bestRest = std::string(rest);
    }
  };
  for (const auto& [letter, root] : s_->drives) consider(letter, root);
  for (const auto& [letter, root] : s_->realDrives) consider(letter, root);
  if (best == 0) {
    // No drive reaches it: the own mapping of the host root.
    best = s_->ownLetter != 0 ? s_->ownLetter : 'Z';
    bestRest = p.substr(1);
  }
  return std::string(1, best) + ":\\" + winpath::FromSlash(bestRest);
}

}  // namespace velmorant::platform

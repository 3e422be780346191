// apt-repository --debs DIR --key KEYFILE --out DIR: the signed APT repository the Debian
// package takes its updates from. From the .deb files in DIR (each read with dpkg-deb) it
// writes OUT/pool/main/P/PACKAGE/PACKAGE_VERSION_ARCH.deb, the indexes
// OUT/dists/stable/main/binary-ARCH/Packages(.gz) (apt-ftparchive) and
// OUT/dists/stable/Release with their SHA-256 sums, signed by KEYFILE (an OpenPGP secret key
// without a passphrase, as `gpg --export-secret-keys --armor` writes it) as InRelease and
// Release.gpg. Packages of architecture "all" are listed under every other architecture.
// OUT's dists/stable and pool/main are replaced as a whole; the rest of OUT is left alone.
// Prints {"suite":"stable","architectures":[...],"packages":[{"package","version",
// "architecture"}...]}.
//
// gpg works in a private folder of its own under the system's temporary folder, removed with
// its agent when the command ends: never the user's keyring, and never under OUT, so the
// secret key lands nowhere the repository is uploaded from.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>
#include <tuple>

#include "base/json.hpp"
#include "base/path_text.hpp"
#include "base/result.hpp"
#include "base/sha256.hpp"
#include "cli.hpp"
#include "verify/keys.hpp"

namespace orv::publish {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuite = "stable";
constexpr std::string_view kComponent = "main";
constexpr std::size_t kKeyLimit = std::size_t{1} << 20;
constexpr std::size_t kControlLimit = std::size_t{1} << 20;
constexpr std::size_t kIndexLimit = std::size_t{1} << 30;
// Beside the published folders, so that they are put in place by renames.
constexpr std::string_view kStagingName = ".apt-repository.tmp~";

// The program's file on PATH, which start_process needs: it takes no bare names.
std::optional<fs::path> find_program(std::string_view name) {
#ifdef _WIN32
  constexpr char kSeparator = ';';
  const std::string file = std::string(name) + ".exe";
#else
  constexpr char kSeparator = ':';
  const std::string file(name);
#endif
  const char* path = std::getenv("PATH");
  std::string_view rest = path == nullptr ? "" : path;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(kSeparator), rest.size());
    const std::string_view folder = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (folder.empty()) continue;
    fs::path candidate = path_from_text(folder) / file;
    auto info = Platform::native().stat(candidate);
    if (info && info->type == EntryType::kFile) return candidate;
  }
  return std::nullopt;
}

// Runs one of Debian's tools with `args` in `folder` and waits for it. What it says goes to
// this program's own error output.
FileResult<void> run_tool(std::string_view name, const std::vector<std::string>& args,
                          const fs::path& folder) {
  const auto program = find_program(name);
  if (!program) return std::unexpected(std::string(name) + " is not on PATH");
  ProcessSpec spec;
  spec.program = *program;
  spec.args = args;
  spec.working_folder = folder;
  auto process = Platform::native().start_process(spec);
  if (!process) {
    return std::unexpected("cannot start " + std::string(name) + ": " + process.error().text);
  }
  const ProcessEnd end = (*process)->wait();
  if (end.code == 0) return {};
  if (end.code) {
    return std::unexpected(std::string(name) + " exited with " + std::to_string(*end.code));
  }
  return std::unexpected(std::string(name) + " was ended by SIG" + end.signal.value_or("?"));
}

// A folder of the system's temporary folder that only this user may enter, removed with
// everything in it (and the gpg agent started for it) when dropped.
class WorkFolder {
 public:
  static FileResult<WorkFolder> create() {
    std::error_code error;
    fs::path temp = fs::temp_directory_path(error);
    if (!error) temp = fs::absolute(temp, error);
    if (error) return std::unexpected("no temporary folder: " + error.message());
    // Short, because gpg's agent puts its sockets in the folder, and a socket's path has room
    // for about 100 bytes.
    std::array<std::uint8_t, 8> random{};
    randombytes_buf(random.data(), random.size());
    const fs::path folder = temp / ("orv-apt-" + to_hex(random));
    if (!fs::create_directory(folder, error)) {
      return std::unexpected("cannot create " + path_text(folder) + ": " +
                             (error ? error.message() : "it exists"));
    }
    WorkFolder work(folder);
    fs::permissions(folder, fs::perms::owner_all, error);
    if (error) return std::unexpected("cannot make " + path_text(folder) + " private");
    if (auto created = create_folder(work.gnupg()); !created) {
      return std::unexpected(created.error());
    }
    fs::permissions(work.gnupg(), fs::perms::owner_all, error);
    if (error) return std::unexpected("cannot make " + path_text(work.gnupg()) + " private");
    return work;
  }

  WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder() {
    if (path_.empty()) return;
    // An agent left running is only a process too many; the folder is what matters.
    if (agent_started_) {
      std::ignore = run_tool("gpgconf", {"--homedir", gnupg().string(), "--kill", "all"}, path_);
    }
    // It holds gpg's copy of the secret key: whoever runs this must know if it stayed.
    if (auto removed = Platform::native().remove_tree(path_); !removed) {
      print_error("apt-repository: remove " + path_text(path_) +
                  " by hand: it holds a copy of the secret key (" + removed.error().text + ")");
    }
  }

  const fs::path& path() const { return path_; }
  fs::path gnupg() const { return path_ / "gpg"; }
  // gpg starts an agent for its folder, which must be stopped before the folder goes.
  void agent_started() { agent_started_ = true; }

 private:
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}

  fs::path path_;
  bool agent_started_ = false;
};

struct Deb {
  fs::path file;
  std::string package;
  std::string version;
  std::string architecture;
};

bool all_of_chars(std::string_view text, std::string_view extra) {
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
  });
}

// Debian policy's forms, which also keep every name safe in a path and a configuration file.
bool is_package_name(std::string_view name) {
  return name.size() >= 2 && name[0] != '+' && name[0] != '-' && name[0] != '.' &&
         all_of_chars(name, "+-.");
}
bool is_version(std::string_view version) {
  return !version.empty() && version[0] >= '0' && version[0] <= '9' &&
         all_of_chars(version, "ABCDEFGHIJKLMNOPQRSTUVWXYZ.+~:-");
}
bool is_architecture(std::string_view arch) {
  return !arch.empty() && arch[0] != '-' && all_of_chars(arch, "-");
}

// One field of a control file's first paragraph; empty when it has none.
std::string control_field(std::string_view control, std::string_view name) {
  while (!control.empty()) {
    const std::size_t end = std::min(control.find('\n'), control.size());
    std::string_view line = control.substr(0, end);
    control.remove_prefix(std::min(end + 1, control.size()));
    if (line.empty()) break;  // the end of the paragraph
    if (line.size() > name.size() && line[name.size()] == ':' &&
        std::equal(name.begin(), name.end(), line.begin(),
                   [](char a, char b) { return (a | 0x20) == (b | 0x20); })) {
      line.remove_prefix(name.size() + 1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.remove_suffix(1);
      }
      return std::string(line);
    }
  }
  return {};
}

FileResult<Deb> read_deb(const fs::path& file, const fs::path& control_folder) {
  const std::string name = path_text(file.filename());
  if (auto extracted = run_tool("dpkg-deb", {"--control", file.string(), control_folder.string()},
                                control_folder.parent_path());
      !extracted) {
    return std::unexpected(name + " is not a package dpkg-deb can read (" + extracted.error() +
                           ")");
  }
  auto control = read_file(control_folder / "control", kControlLimit);
  if (!control) return std::unexpected(control.error());
  Deb deb{file, control_field(*control, "Package"), control_field(*control, "Version"),
          control_field(*control, "Architecture")};
  if (!is_package_name(deb.package)) {
    return std::unexpected(name + ": the package name '" + deb.package + "' is not Debian's form");
  }
  if (!is_version(deb.version)) {
    return std::unexpected(name + ": the version '" + deb.version + "' is not Debian's form");
  }
  if (!is_architecture(deb.architecture)) {
    return std::unexpected(name + ": the architecture '" + deb.architecture +
                           "' is not Debian's form");
  }
  return deb;
}

// Where Debian's archives keep a package: pool/main/o/orvandale-launcher/, libraries under
// their first four letters (pool/main/libs/libsodium/).
std::string pool_file(const Deb& deb) {
  const std::size_t prefix = deb.package.starts_with("lib") && deb.package.size() > 3 ? 4 : 1;
  const std::size_t epoch = deb.version.find(':');
  const std::string version =
      epoch == std::string::npos ? deb.version : deb.version.substr(epoch + 1);
  return "pool/" + std::string(kComponent) + "/" + deb.package.substr(0, prefix) + "/" +
         deb.package + "/" + deb.package + "_" + version + "_" + deb.architecture + ".deb";
}

// The Release file's date, in the form of RFC 2822 that apt reads.
std::string release_date(std::chrono::system_clock::time_point time) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{day};
  const std::chrono::weekday weekday{day};
  const std::chrono::hh_mm_ss clock{seconds - day};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d UTC",
                kDays.at(weekday.c_encoding()), static_cast<unsigned>(date.day()),
                kMonths.at(static_cast<unsigned>(date.month()) - 1), static_cast<int>(date.year()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::size_t count_paragraphs(std::string_view packages) {
  std::size_t count = packages.starts_with("Package:") ? 1 : 0;
  for (std::size_t at = packages.find("\nPackage:"); at != std::string_view::npos;
       at = packages.find("\nPackage:", at + 1)) {
    ++count;
  }
  return count;
}

// gpg's messages from its log file, without the time and process id it puts before each.
std::string gpg_messages(const fs::path& log) {
  const auto text = read_file(log, kControlLimit);
  if (!text || text->empty()) return "gpg said nothing";
  std::string messages;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (const std::size_t tag = line.find("] "); tag != std::string_view::npos) {
      line.remove_prefix(tag + 2);
    }
    if (line.empty()) continue;
    if (!messages.empty()) messages += "; ";
    messages += line;
  }
  return messages;
}

// Signs Release in `dists` as InRelease and Release.gpg with the one secret key of `key`.
FileResult<void> sign_release(WorkFolder& work, const fs::path& key, const fs::path& dists) {
  const fs::path log = work.path() / "gpg.log";
  const std::vector<std::string> common = {
      "--homedir",  work.gnupg().string(), "--batch",         "--quiet", "--no-tty",
      "--log-file", log.string(),          "--pinentry-mode", "error"};
  const auto gpg = [&](const std::vector<std::string>& args,
                       std::string_view step) -> FileResult<void> {
    std::vector<std::string> all = common;
    all.insert(all.end(), args.begin(), args.end());
    work.agent_started();
    if (auto ran = run_tool("gpg", all, work.path()); !ran) {
      std::string messages = gpg_messages(log);
      // gpg's words for it do not say what to do.
      if (messages.find("No pinentry") != std::string::npos) {
        messages += " (the key has a passphrase; only a key without one signs here)";
      } else if (messages.find("No agent running") != std::string::npos) {
        messages += " (gpg's agent did not start: is " + path_text(work.path().parent_path()) +
                    " a path too long for its sockets? TMPDIR names a shorter one)";
      }
      return std::unexpected(std::string(step) + ": " + messages + " (" + ran.error() + ")");
    }
    return {};
  };
  RETURN_IF_ERROR(gpg({"--import", key.string()}, "gpg could not import the key"));
  const std::string release = (dists / "Release").string();
  // apt refuses signatures over SHA-1; SHA-512 is what Debian's own archives use.
  RETURN_IF_ERROR(gpg({"--digest-algo", "SHA512", "--clearsign", "--output",
                       (dists / "InRelease").string(), release},
                      "gpg could not sign Release"));
  RETURN_IF_ERROR(gpg({"--digest-algo", "SHA512", "--armor", "--detach-sign", "--output",
                       (dists / "Release.gpg").string(), release},
                      "gpg could not sign Release"));
  return {};
}

// Checks that KEYFILE holds an armored secret key before gpg sees it, so that a public key
// given by mistake is named as such rather than as a signing failure.
FileResult<void> check_secret_key(const fs::path& key) {
  auto text = read_file(key, kKeyLimit);
  if (!text) return std::unexpected(text.error());
  const bool secret = text->find("-----BEGIN PGP PRIVATE KEY BLOCK-----") != std::string::npos;
  const bool public_key = text->find("-----BEGIN PGP PUBLIC KEY BLOCK-----") != std::string::npos;
  sodium_memzero(text->data(), text->size());
  if (secret) return {};
  const std::string name = path_text(key);
  if (public_key) {
    return std::unexpected(name +
                           " is a public key; give the secret key as `gpg "
                           "--export-secret-keys --armor` writes it");
  }
  return std::unexpected(name +
                         " is not an OpenPGP secret key as `gpg --export-secret-keys --armor` "
                         "writes it");
}

// Replaces OUT/`name` with the staged folder of that name.
FileResult<void> put_in_place(const fs::path& staging, const fs::path& out,
                              const std::string& name) {
  Platform& platform = Platform::native();
  const fs::path target = out / name;
  if (auto removed = platform.remove_tree(target); !removed) {
    return std::unexpected("cannot remove " + path_text(target) + ": " + removed.error().text);
  }
  RETURN_IF_ERROR(create_folder(target.parent_path()));
  if (auto renamed = platform.rename(staging / name, target); !renamed) {
    return std::unexpected("cannot move the new " + name + " into " + path_text(out) + ": " +
                           renamed.error().text);
  }
  return {};
}

// Writes the pool, the indexes and the signed Release into `staging`.
FileResult<void> stage_repository(WorkFolder& work, const std::vector<Deb>& debs,
                                  const std::set<std::string>& architectures, const fs::path& key,
                                  const fs::path& staging) {
  Platform& platform = Platform::native();
  for (const Deb& deb : debs) {
    const fs::path target = staging / pool_file(deb);
    RETURN_IF_ERROR(create_folder(target.parent_path()));
    if (auto copied = platform.copy_file(deb.file, target); !copied) {
      return std::unexpected("cannot copy " + path_text(deb.file) + ": " + copied.error().text);
    }
  }
  const std::string dists = "dists/" + std::string(kSuite);
  std::string tree_architectures;
  for (const std::string& arch : architectures) {
    RETURN_IF_ERROR(create_folder(staging / dists / kComponent / ("binary-" + arch)));
    if (!tree_architectures.empty()) tree_architectures += ' ';
    tree_architectures += arch;
  }
  // Every name in it was checked above, and the paths are relative to the staging folder,
  // so nothing here needs quoting. apt-ftparchive's cache of the packages' fields goes there
  // too, to be removed with it: without a folder it lands in "/", where it would outlive the
  // command and answer for a later .deb of the same name with this one's fields.
  const std::string config =
      "Dir { ArchiveDir \".\"; CacheDir \".\"; };\n"
      "Default { Packages::Compress \". gzip\"; };\n"
      "TreeDefault { Directory \"pool/$(SECTION)\"; "
      "Packages \"$(DIST)/$(SECTION)/binary-$(ARCH)/Packages\"; };\n"
      "Tree \"" +
      dists + "\" { Sections \"" + std::string(kComponent) + "\"; Architectures \"" +
      tree_architectures + "\"; };\n";
  const fs::path config_file = work.path() / "apt-ftparchive.conf";
  RETURN_IF_ERROR(write_file_atomic(config_file, config));
  RETURN_IF_ERROR(run_tool(
      "apt-ftparchive", {"--quiet=2", "--no-contents", "generate", config_file.string()}, staging));

  // apt-ftparchive reports a failure to write an index, yet exits 0: each index is read back
  // and must list every package of its architecture.
  std::string sums;
  for (const std::string& arch : architectures) {
    const std::size_t expected =
        static_cast<std::size_t>(std::count_if(debs.begin(), debs.end(), [&](const Deb& deb) {
          return deb.architecture == arch || deb.architecture == "all";
        }));
    const std::string index = std::string(kComponent) + "/binary-" + arch + "/Packages";
    for (const std::string& name : {index, index + ".gz"}) {
      ASSIGN_OR_RETURN(const std::string bytes,
                       read_file(staging / dists / path_from_text(name), kIndexLimit));
      if (name == index && count_paragraphs(bytes) != expected) {
        return std::unexpected("apt-ftparchive listed " + std::to_string(count_paragraphs(bytes)) +
                               " packages in " + name + ", not " + std::to_string(expected));
      }
      sums += " " + sha256_hex(bytes) + " " + std::to_string(bytes.size()) + " " + name + "\n";
    }
  }
  std::string release = "Origin: Orvandale Online\nLabel: Orvandale Online\n";
  release += "Suite: " + std::string(kSuite) + "\n";
  release += "Codename: " + std::string(kSuite) + "\n";
  release += "Date: " + release_date(platform.now()) + "\n";
  release += "Architectures: " + tree_architectures + "\n";
  release += "Components: " + std::string(kComponent) + "\n";
  release += "Description: Orvandale Online launcher\n";
  release += "SHA256:\n" + sums;
  RETURN_IF_ERROR(write_file_atomic(staging / dists / "Release", release));
  RETURN_IF_ERROR(sign_release(work, key, staging / dists));

  return {};
}

FileResult<boost::json::object> build_repository(const fs::path& debs_folder, const fs::path& key,
                                                 const fs::path& out) {
  Platform& platform = Platform::native();
  auto entries = platform.list_dir(debs_folder);
  if (!entries) {
    return std::unexpected("cannot list " + path_text(debs_folder) + ": " + entries.error().text);
  }
  std::vector<fs::path> files;
  for (const DirEntry& entry : *entries) {
    // A link is read where it leads, as a publisher's folder of links to builds means.
    const bool file = entry.type == EntryType::kFile || entry.type == EntryType::kSymlink;
    if (file && entry.name.ends_with(".deb")) {
      files.push_back(debs_folder / path_from_text(entry.name));
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) return std::unexpected("no .deb file in " + path_text(debs_folder));
  RETURN_IF_ERROR(check_secret_key(key));

  ASSIGN_OR_RETURN(WorkFolder work, WorkFolder::create());
  std::vector<Deb> debs;
  for (const fs::path& file : files) {
    const fs::path control = work.path() / ("control-" + std::to_string(debs.size()));
    ASSIGN_OR_RETURN(Deb deb, read_deb(file, control));
    for (const Deb& other : debs) {
      if (other.package == deb.package && other.version == deb.version &&
          other.architecture == deb.architecture) {
        return std::unexpected(path_text(other.file.filename()) + " and " +
                               path_text(file.filename()) + " are both " + deb.package + " " +
                               deb.version + " for " + deb.architecture);
      }
    }
    debs.push_back(std::move(deb));
  }

  std::set<std::string> architectures;
  for (const Deb& deb : debs) {
    if (deb.architecture != "all") architectures.insert(deb.architecture);
  }
  if (architectures.empty()) architectures.insert("all");

  const fs::path staging = out / kStagingName;
  if (auto removed = platform.remove_tree(staging); !removed) {
    return std::unexpected("cannot remove " + path_text(staging) + ": " + removed.error().text);
  }
  // Whatever happens, nothing half-made stays beside the repository.
  auto staged = stage_repository(work, debs, architectures, key, staging);
  if (staged) staged = put_in_place(staging, out, "pool/" + std::string(kComponent));
  if (staged) staged = put_in_place(staging, out, "dists/" + std::string(kSuite));
  // What a failed removal leaves, the next run removes first.
  std::ignore = platform.remove_tree(staging);
  if (!staged) return std::unexpected(staged.error());

  boost::json::array listed;
  for (const Deb& deb : debs) {
    listed.push_back(boost::json::object{
        {"package", deb.package}, {"version", deb.version}, {"architecture", deb.architecture}});
  }
  boost::json::array arch_list;
  for (const std::string& arch : architectures) arch_list.push_back(boost::json::string(arch));
  return boost::json::object{{"suite", kSuite}, {"architectures", arch_list}, {"packages", listed}};
}

}  // namespace

int run_apt_repository(std::span<char* const> args) {
  static constexpr FlagSpec kSpecs[] = {{"debs"}, {"key"}, {"out"}};
  const auto flags = parse_flags("apt-repository", args, kSpecs);
  if (!flags) return kExitUsage;
  if (sodium_init() < 0) {
    print_error("apt-repository: libsodium failed to start");
    return kExitFailed;
  }
  // The tools run in folders of their own, so every path they are given is absolute.
  std::array<fs::path, 3> paths = {flags->path("debs"), flags->path("key"), flags->path("out")};
  for (fs::path& path : paths) {
    std::error_code error;
    path = fs::absolute(path, error);
    if (error) {
      print_error("apt-repository: " + path_text(path) + ": " + error.message());
      return kExitFailed;
    }
  }
  const auto built = build_repository(paths[0], paths[1], paths[2]);
  if (!built) {
    print_error("apt-repository: " + built.error());
    return kExitFailed;
  }
  print_line(json::serialize(*built));
  return kExitOk;
}

}  // namespace orv::publish

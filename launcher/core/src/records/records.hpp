// The records the core shows the world: the status snapshot, progress, events, errors and
// the results of its operations. The shell hands them to the page as JSON unchanged, and
// log lines quote them in their diagnostic text form, so both forms are fixed here.
//
// Each record lists its fields once, in its `visit` member, in the order they are written;
// the JSON and the diagnostic writers both walk that list. Tagged unions are std::variant
// families whose alternatives carry their tag (`kTag`) and diagnostic name (`kName`).
//
// Thread contract: plain values; safe to copy between threads.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/os_error.hpp"

namespace orv {

// Status and Progress share this enum. JSON writes the values in lower case without the k prefix,
// as in "downloading", while the diagnostic form capitalizes them, as in Idle, so a new value
// needs a spelling in both forms.
enum class Phase { kIdle, kChecking, kDownloading, kInstalling, kRepairing, kReady };

enum class LogLevel { kInfo, kWarn, kError };

std::string_view to_string(Phase phase);
std::string_view to_string(LogLevel level);

// Why the last update did not proceed.
namespace blocker {

// First alternative of Blocker, so a default-constructed Blocker is this one with an empty detail.
// Absence therefore needs std::optional<Blocker>, which is how Status stores it.
struct Offline {
  static constexpr std::string_view kTag = "offline", kName = "Offline";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const Offline&) const = default;
};

// `needed` and `available` are both 0 when a write failed for lack of space, rather than
// the up-front space check.
struct DiskFull {
  static constexpr std::string_view kTag = "disk_full", kName = "DiskFull";
  std::uint64_t needed = 0;
  std::uint64_t available = 0;
  template <class V>
  void visit(V& v) const {
    v("needed", needed);
    v("available", available);
  }
  bool operator==(const DiskFull&) const = default;
};

struct SignatureInvalid {
  static constexpr std::string_view kTag = "signature_invalid", kName = "SignatureInvalid";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const SignatureInvalid&) const = default;
};

// Keeps both numbers so that a message can show the conflict: ReplayedPointer{9, 4} is written as
// seen 9, got 4. The record does not compare them; that is left to whoever builds it.
struct ReplayedPointer {
  static constexpr std::string_view kTag = "replayed_pointer", kName = "ReplayedPointer";
  std::uint64_t seen = 0;
  std::uint64_t got = 0;
  template <class V>
  void visit(V& v) const {
    v("seen", seen);
    v("got", got);
  }
  bool operator==(const ReplayedPointer&) const = default;
};

// The versions are plain text, and nothing here orders them; {"0.8.0", "0.7.0"} says 0.8.0 is
// required while 0.7.0 runs. Comparing them as strings would put 0.10.0 before 0.9.0.
struct LauncherOutdated {
  static constexpr std::string_view kTag = "launcher_outdated", kName = "LauncherOutdated";
  std::string required;
  std::string running;
  template <class V>
  void visit(V& v) const {
    v("required", required);
    v("running", running);
  }
  bool operator==(const LauncherOutdated&) const = default;
};

struct ServerError {
  static constexpr std::string_view kTag = "server_error", kName = "ServerError";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const ServerError&) const = default;
};

struct DownloadFailed {
  static constexpr std::string_view kTag = "download_failed", kName = "DownloadFailed";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const DownloadFailed&) const = default;
};

// blocker_from_os yields this for an operating-system error that is not a full disk or quota, and
// the detail then begins with the failed step, as in "write state.json: Permission denied (os
// error 13)".
struct LocalError {
  static constexpr std::string_view kTag = "local_error", kName = "LocalError";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const LocalError&) const = default;
};

}  // namespace blocker

using Blocker = std::variant<blocker::Offline, blocker::DiskFull, blocker::SignatureInvalid,
                             blocker::ReplayedPointer, blocker::LauncherOutdated,
                             blocker::ServerError, blocker::DownloadFailed, blocker::LocalError>;

// A remark that does not block.
namespace notice {

struct PointerExpired {
  static constexpr std::string_view kTag = "pointer_expired", kName = "PointerExpired";
  std::string expires;
  template <class V>
  void visit(V& v) const {
    v("expires", expires);
  }
  bool operator==(const PointerExpired&) const = default;
};

}  // namespace notice

using Notice = std::variant<notice::PointerExpired>;

// One snapshot of the core; see Core for when it is republished.
struct Status {
  static constexpr std::string_view kName = "Status";
  Phase phase = Phase::kIdle;
  // These four are written as null when unset rather than left out, so a reader finds the same
  // keys in each snapshot and can tell an unset release from an empty name.
  std::optional<std::string> installed;
  std::optional<std::string> previous;
  std::optional<std::string> staged;
  std::optional<std::string> available;
  std::uint64_t seq = 0;
  bool can_play = false;
  bool game_running = false;
  bool paused = false;
  // Optional on top of the variant: null means no blocker is recorded, and a set value becomes a
  // nested object with its own "kind", which keeps its detail apart from the fields around it.
  std::optional<Blocker> blocker;
  std::optional<Notice> notice;
  bool offer_previous = false;

  // The order of these calls is the order of keys in the JSON and of fields in the diagnostic
  // text. A member that is declared but not listed here would take part in operator== yet appear
  // in neither form.
  template <class V>
  void visit(V& v) const {
    v("phase", phase);
    v("installed", installed);
    v("previous", previous);
    v("staged", staged);
    v("available", available);
    v("seq", seq);
    v("can_play", can_play);
    v("game_running", game_running);
    v("paused", paused);
    v("blocker", blocker);
    v("notice", notice);
    v("offer_previous", offer_previous);
  }
  bool operator==(const Status&) const = default;
};

struct Progress {
  static constexpr std::string_view kName = "Progress";
  Phase phase = Phase::kDownloading;
  std::string release;
  std::uint64_t done_bytes = 0;
  // Zero until filled in, and total_files likewise, so a reader working out a percentage has to
  // handle a zero total before dividing.
  std::uint64_t total_bytes = 0;
  std::uint64_t done_files = 0;
  std::uint64_t total_files = 0;
  std::uint64_t bytes_per_sec = 0;

  template <class V>
  void visit(V& v) const {
    v("phase", phase);
    v("release", release);
    v("done_bytes", done_bytes);
    v("total_bytes", total_bytes);
    v("done_files", done_files);
    v("total_files", total_files);
    v("bytes_per_sec", bytes_per_sec);
  }
  bool operator==(const Progress&) const = default;
};

// The login account as the page shows it.
struct AccountRecord {
  static constexpr std::string_view kName = "AccountRecord";
  std::string name;
  bool remembered = false;
  bool verified = false;
  template <class V>
  void visit(V& v) const {
    v("name", name);
    v("remembered", remembered);
    v("verified", verified);
  }
  bool operator==(const AccountRecord&) const = default;
};

// Why a login action failed. `Expired` carries nothing; the others carry a message.
namespace login_error {

// First alternative of LoginError, so a default-constructed LoginError reads as a rejection with
// an empty detail, not as success; there is no alternative that means no error.
struct Rejected {
  static constexpr std::string_view kTag = "rejected", kName = "Rejected";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const Rejected&) const = default;
};

struct Expired {
  static constexpr std::string_view kTag = "expired", kName = "Expired";
  template <class V>
  void visit(V&) const {}
  bool operator==(const Expired&) const = default;
};

// Has the same tag as blocker::Offline, though the types are unrelated. A reader tells them apart
// by where the object stands: under "error" in an account event, or under "blocker" in a status.
struct Offline {
  static constexpr std::string_view kTag = "offline", kName = "Offline";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const Offline&) const = default;
};

struct Server {
  static constexpr std::string_view kTag = "server", kName = "Server";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const Server&) const = default;
};

struct Store {
  static constexpr std::string_view kTag = "store", kName = "Store";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const Store&) const = default;
};

}  // namespace login_error

using LoginError = std::variant<login_error::Rejected, login_error::Expired, login_error::Offline,
                                login_error::Server, login_error::Store>;

// The launcher's own update, as a command result and as the "launcher_update" event.
namespace launcher_update {

struct Current {
  static constexpr std::string_view kTag = "current", kName = "Current";
  // An alternative without fields still needs this member, because event::visit_tagged calls
  // alt.visit(v) in a lambda compiled for each alternative. An update event holding Current then
  // carries the state tag and nothing more.
  template <class V>
  void visit(V&) const {}
  bool operator==(const Current&) const = default;
};

struct CheckFailed {
  static constexpr std::string_view kTag = "check_failed", kName = "CheckFailed";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const CheckFailed&) const = default;
};

struct Downloading {
  static constexpr std::string_view kTag = "downloading", kName = "Downloading";
  std::string version;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  template <class V>
  void visit(V& v) const {
    v("version", version);
    v("done", done);
    v("total", total);
  }
  bool operator==(const Downloading&) const = default;
};

struct Installing {
  static constexpr std::string_view kTag = "installing", kName = "Installing";
  std::string version;
  template <class V>
  void visit(V& v) const {
    v("version", version);
  }
  bool operator==(const Installing&) const = default;
};

struct Failed {
  static constexpr std::string_view kTag = "failed", kName = "Failed";
  std::string version;
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("version", version);
    v("detail", detail);
  }
  bool operator==(const Failed&) const = default;
};

}  // namespace launcher_update

using LauncherUpdateState = std::variant<launcher_update::Current, launcher_update::CheckFailed,
                                         launcher_update::Downloading, launcher_update::Installing,
                                         launcher_update::Failed>;

// Everything on the event stream, tagged by "event". The core publishes the first five;
// the shell the last two.
namespace event {

// Flattens a tagged family member into the enclosing object: its tag under `tag_key`,
// then its fields.
template <class V, class Family>
void visit_tagged(V& v, std::string_view tag_key, const Family& family) {
  // std::visit picks the alternative held at run time, and the comma operator makes the tag go out
  // before the fields. Everything lands in the object being written, so tag_key must not match a
  // field of the family or a key already there: "state" is free, since the launcher_update structs
  // use version, done, total and detail. A variant left valueless by an exception would make
  // std::visit throw std::bad_variant_access.
  std::visit([&](const auto& alt) { v(tag_key, alt.kTag), alt.visit(v); }, family);
}

struct StatusChanged {
  static constexpr std::string_view kTag = "status", kName = "Status";
  Status status;
  template <class V>
  void visit(V& v) const {
    // Visits the snapshot's fields in place instead of calling v("status", status), so they sit
    // next to the tag, with "event":"status" followed directly by "phase". A field named "event"
    // in Status would clash with that tag.
    status.visit(v);
  }
  bool operator==(const StatusChanged&) const = default;
};

struct ProgressMade {
  static constexpr std::string_view kTag = "progress", kName = "Progress";
  Progress progress;
  template <class V>
  void visit(V& v) const {
    progress.visit(v);
  }
  bool operator==(const ProgressMade&) const = default;
};

struct GameStarted {
  static constexpr std::string_view kTag = "game_started", kName = "GameStarted";
  std::string release;
  std::uint32_t pid = 0;
  template <class V>
  void visit(V& v) const {
    v("release", release);
    v("pid", pid);
  }
  bool operator==(const GameStarted&) const = default;
};

struct GameExited {
  static constexpr std::string_view kTag = "game_exited", kName = "GameExited";
  std::string release;
  std::optional<std::int32_t> code;  // none when the exit code could not be read
  std::uint64_t runtime_ms = 0;
  // Stored beside the code, not worked out from it here, so a reader should use this flag and not
  // test code for zero. The code can be null, and {"r1", -1, 1500, true} is written as code -1
  // with crashed true.
  bool crashed = false;
  template <class V>
  void visit(V& v) const {
    v("release", release);
    v("code", code);
    v("runtime_ms", runtime_ms);
    v("crashed", crashed);
  }
  bool operator==(const GameExited&) const = default;
};

struct Log {
  static constexpr std::string_view kTag = "log", kName = "Log";
  LogLevel level = LogLevel::kInfo;
  std::string message;
  template <class V>
  void visit(V& v) const {
    v("level", level);
    v("message", message);
  }
  bool operator==(const Log&) const = default;
};

struct AccountChanged {
  static constexpr std::string_view kTag = "account", kName = "Account";
  std::optional<AccountRecord> account;
  // Not optional, so the event always names an error: a forgotten account is account null with
  // {"kind":"expired"}, while one that is kept can stand next to an "offline" error. Set it
  // explicitly, since the default is a Rejected with no text.
  LoginError error;
  template <class V>
  void visit(V& v) const {
    v("account", account);
    v("error", error);
  }
  bool operator==(const AccountChanged&) const = default;
};

struct LauncherUpdate {
  static constexpr std::string_view kTag = "launcher_update", kName = "LauncherUpdate";
  LauncherUpdateState state;
  template <class V>
  void visit(V& v) const {
    // Passes "state" because "event" already tags the enclosing object. Downloading{"0.8.0", 10,
    // std::nullopt} becomes event "launcher_update", state "downloading", version "0.8.0", done 10
    // and total null, all on one level.
    visit_tagged(v, "state", state);
  }
  bool operator==(const LauncherUpdate&) const = default;
};

}  // namespace event

using Event =
    std::variant<event::StatusChanged, event::ProgressMade, event::GameStarted, event::GameExited,
                 event::Log, event::AccountChanged, event::LauncherUpdate>;

// Every fallible core operation fails with one of these.
namespace error {

struct Blocked {
  static constexpr std::string_view kTag = "blocked", kName = "Blocked";
  Blocker blocker;
  template <class V>
  void visit(V& v) const {
    // Listed as "detail", not "blocker", and left nested:
    // {"kind":"blocked","detail":{"kind":"disk_full","needed":0,"available":0}}. Flattening would
    // put two "kind" keys in one object. Readers must expect an object here, where the other
    // errors that have a detail hold a string.
    v("detail", blocker);
  }
  bool operator==(const Blocked&) const = default;
};

struct Busy {
  static constexpr std::string_view kTag = "busy", kName = "Busy";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const Busy&) const = default;
};

struct NothingInstalled {
  static constexpr std::string_view kTag = "nothing_installed", kName = "NothingInstalled";
  template <class V>
  void visit(V&) const {}
  bool operator==(const NothingInstalled&) const = default;
};

struct GameRunning {
  static constexpr std::string_view kTag = "game_running", kName = "GameRunning";
  template <class V>
  void visit(V&) const {}
  bool operator==(const GameRunning&) const = default;
};

struct Io {
  static constexpr std::string_view kTag = "io", kName = "Io";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const Io&) const = default;
};

struct Refused {
  static constexpr std::string_view kTag = "refused", kName = "Refused";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const Refused&) const = default;
};

}  // namespace error

using CoreError = std::variant<error::Blocked, error::Busy, error::NothingInstalled,
                               error::GameRunning, error::Io, error::Refused>;

// The standard busy details.
inline constexpr std::string_view kBusyWorking = "an update or repair is already running";
// error::Busy stores a std::string, and a string_view does not convert to one implicitly, so these
// are passed as error::Busy{std::string(kBusyFolderMoved)}. The text becomes the JSON detail and,
// after "busy: ", the display text.
inline constexpr std::string_view kBusyFolderMoved = "the game folder moved";
inline constexpr std::string_view kBusyFolderLocked = "another launcher uses this game folder";
inline constexpr std::string_view kBusyPlayUpdating = "Play is already updating the game";

// The result of the update operation.
namespace outcome {

// The outcomes are results of an operation that did not fail: even Stale and Skipped are values of
// this family, while a failure is a CoreError.
struct UpToDate {
  static constexpr std::string_view kTag = "up_to_date", kName = "UpToDate";
  std::string release;
  template <class V>
  void visit(V& v) const {
    v("release", release);
  }
  bool operator==(const UpToDate&) const = default;
};

struct Installed {
  static constexpr std::string_view kTag = "installed", kName = "Installed";
  std::string release;
  std::uint64_t downloaded_bytes = 0;
  template <class V>
  void visit(V& v) const {
    v("release", release);
    v("downloaded_bytes", downloaded_bytes);
  }
  bool operator==(const Installed&) const = default;
};

struct Staged {
  static constexpr std::string_view kTag = "staged", kName = "Staged";
  std::string release;
  template <class V>
  void visit(V& v) const {
    v("release", release);
  }
  bool operator==(const Staged&) const = default;
};

struct Stale {
  static constexpr std::string_view kTag = "stale", kName = "Stale";
  std::string expires;
  template <class V>
  void visit(V& v) const {
    v("expires", expires);
  }
  bool operator==(const Stale&) const = default;
};

struct Skipped {
  static constexpr std::string_view kTag = "skipped", kName = "Skipped";
  std::string release;
  template <class V>
  void visit(V& v) const {
    v("release", release);
  }
  bool operator==(const Skipped&) const = default;
};

}  // namespace outcome

using UpdateOutcome = std::variant<outcome::UpToDate, outcome::Installed, outcome::Staged,
                                   outcome::Stale, outcome::Skipped>;

struct RepairReport {
  static constexpr std::string_view kName = "RepairReport";
  std::string release;
  // The counts are separate and need not match one another: with 10 checked, 2 bad and 1
  // refetched, the other bad file can have been repaired without a download.
  std::uint64_t checked = 0;
  std::uint64_t bad = 0;
  std::uint64_t refetched = 0;
  std::uint64_t removed_extra = 0;
  template <class V>
  void visit(V& v) const {
    v("release", release);
    v("checked", checked);
    v("bad", bad);
    v("refetched", refetched);
    v("removed_extra", removed_extra);
  }
  bool operator==(const RepairReport&) const = default;
};

enum class FolderMoveKind { kEmpty, kExisting };

std::string_view to_string(FolderMoveKind kind);

// A changed game folder; a cancelled choice is no FolderMove at all (JSON null).
struct FolderMove {
  static constexpr std::string_view kName = "FolderMove";
  std::string from;
  std::string to;
  FolderMoveKind kind = FolderMoveKind::kEmpty;
  bool copied = false;
  template <class V>
  void visit(V& v) const {
    v("from", from);
    v("to", to);
    v("kind", kind);
    v("copied", copied);
  }
  bool operator==(const FolderMove&) const = default;
};

struct FolderCheck {
  static constexpr std::string_view kName = "FolderCheck";
  bool writable = false;
  std::optional<std::uint64_t> free_bytes;  // none when the free space could not be read
  // Having no warnings is an empty array, not null, so a reader can loop over it without a check.
  // A null free_bytes, by contrast, differs from a known 0.
  std::vector<std::string> warnings;
  template <class V>
  void visit(V& v) const {
    v("writable", writable);
    v("free_bytes", free_bytes);
    v("warnings", warnings);
  }
  bool operator==(const FolderCheck&) const = default;
};

// JSON forms.
boost::json::value to_json_value(const Status& status);
boost::json::value to_json_value(const Progress& progress);
boost::json::value to_json_value(const Blocker& blocker);
boost::json::value to_json_value(const Notice& notice);
// An event is tagged under "event", whereas Blocker, Notice, CoreError, UpdateOutcome and
// LoginError are tagged under "kind".
boost::json::value to_json_value(const Event& event);
boost::json::value to_json_value(const CoreError& error);
boost::json::value to_json_value(const UpdateOutcome& outcome);
boost::json::value to_json_value(const RepairReport& report);
// Takes the optional so that a cancelled choice can be passed straight through. A plain FolderMove
// converts to it, and a set value is written as the object itself without a wrapper.
boost::json::value to_json_value(const std::optional<FolderMove>& move);
boost::json::value to_json_value(const FolderCheck& check);
boost::json::value to_json_value(const AccountRecord& account);
boost::json::value to_json_value(const LoginError& error);
boost::json::value to_json_value(const LauncherUpdateState& state);

// Calls the to_json_value overload for the record type. An overload for a variant must be declared
// above this template: the alternatives live in nested namespaces such as blocker, so
// argument-dependent lookup does not search orv, and a later declaration would not be found.
template <class Record>
std::string to_json(const Record& record) {
  return json::serialize(to_json_value(record));
}

// Diagnostic forms, as log lines quote them: DiskFull { needed: 10, available: 2 }.
std::string to_diagnostic(const Status& status);
std::string to_diagnostic(const Progress& progress);
std::string to_diagnostic(const Blocker& blocker);
std::string to_diagnostic(const Notice& notice);
// Uses kName where JSON uses kTag. A family flattened by visit_tagged still shows its tag as a
// quoted string, as in LauncherUpdate { state: "current" }.
std::string to_diagnostic(const Event& event);
std::string to_diagnostic(const CoreError& error);
std::string to_diagnostic(const UpdateOutcome& outcome);
std::string to_diagnostic(const RepairReport& report);
std::string to_diagnostic(const FolderMove& move);
std::string to_diagnostic(const std::optional<FolderMove>& move);
std::string to_diagnostic(const FolderCheck& check);
std::string to_diagnostic(const AccountRecord& account);
std::string to_diagnostic(const LoginError& error);
std::string to_diagnostic(const LauncherUpdateState& state);

// Display texts: "busy: {}", "blocked: {}", "login refused: {}", ...
std::string display(const CoreError& error);
// Expired has no detail to append and gets the fixed text "launcher login expired"; the others put
// a prefix before theirs, such as "credential store: x" for Store.
std::string display(const LoginError& error);

// An operating-system error met at the step named by `context` ("write state.json"): a
// full disk or quota becomes DiskFull { 0, 0 }, anything else LocalError "{context}: {text}".
Blocker blocker_from_os(std::string_view context, const OsError& error);
// Wraps the blocker for the same step and error in error::Blocked, so an operating-system error
// arrives as "blocked" and not as error::Io. ENOSPC at "write state.json" gives
// Blocked{DiskFull{0, 0}}, and EACCES there gives a Blocked that holds a LocalError.
CoreError core_error_from_os(std::string_view context, const OsError& error);

}  // namespace orv

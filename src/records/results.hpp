// The results of the core's operations: the update outcome, the repair report, a folder
// move and a folder check.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orv {

// The result of the update operation.
namespace outcome {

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

// What a repair found wrong with one file of the release folder.
enum class RepairProblem { kMissing, kWrongSize, kWrongContent, kUnreadable, kExtra };
// What it did about it.
enum class RepairAction { kRestoredFromStore, kFetchedAgain, kRemoved };

std::string_view to_string(RepairProblem problem);
std::string_view to_string(RepairAction action);

struct RepairedFile {
  static constexpr std::string_view kName = "RepairedFile";
  std::string path;  // inside the release folder, "/" as separator
  RepairProblem problem = RepairProblem::kMissing;
  // The system's words for an unreadable file; none otherwise.
  std::optional<std::string> error = {};
  RepairAction action = RepairAction::kRestoredFromStore;
  template <class V>
  void visit(V& v) const {
    v("path", path);
    v("problem", problem);
    v("error", error);
    v("action", action);
  }
  bool operator==(const RepairedFile&) const = default;
};

struct RepairReport {
  static constexpr std::string_view kName = "RepairReport";
  std::string release;
  std::uint64_t checked = 0;
  std::uint64_t bad = 0;
  std::uint64_t refetched = 0;
  std::uint64_t removed_extra = 0;
  // Each file that was bad or extra, in the order the repair met them.
  std::vector<RepairedFile> files = {};
  template <class V>
  void visit(V& v) const {
    v("release", release);
    v("checked", checked);
    v("bad", bad);
    v("refetched", refetched);
    v("removed_extra", removed_extra);
    v("files", files);
  }
  bool operator==(const RepairReport&) const = default;
};

// What installing a release takes on the disk, worked out before its first byte is fetched:
// what is still to download, what the store already holds, the release's whole size and the
// free space before and after. `fits` is false when the volume cannot take the download.
struct SpacePlan {
  static constexpr std::string_view kName = "SpacePlan";
  std::string release;
  std::uint64_t download_bytes = 0;              // still to fetch, partial downloads counted off
  std::uint64_t reused_bytes = 0;                // of the release's files, already in the store
  std::uint64_t release_bytes = 0;               // every distinct file of the release, once
  std::optional<std::uint64_t> free_bytes = {};  // none when the free space cannot be read
  std::optional<std::uint64_t> free_after_bytes = {};  // 0 when it does not fit
  bool fits = true;
  template <class V>
  void visit(V& v) const {
    v("release", release);
    v("download_bytes", download_bytes);
    v("reused_bytes", reused_bytes);
    v("release_bytes", release_bytes);
    v("free_bytes", free_bytes);
    v("free_after_bytes", free_after_bytes);
    v("fits", fits);
  }
  bool operator==(const SpacePlan&) const = default;
};

// The signed channel pointer the launcher last verified: what it says, who signed it, who
// served it and when it was checked.
struct TrustRecord {
  static constexpr std::string_view kName = "Trust";
  std::string channel;
  std::string release;
  std::uint64_t seq = 0;
  std::string signed_at;  // the pointer's "issued"
  std::string expires_at;
  std::string key_id;
  std::string served_by;   // the update base URL that served it
  std::string checked_at;  // when this launcher verified it, UTC
  // Whether the check fell inside the pointer's validity: an expired pointer installs nothing.
  bool within_expiry = false;
  template <class V>
  void visit(V& v) const {
    v("channel", channel);
    v("release", release);
    v("seq", seq);
    v("signed_at", signed_at);
    v("expires_at", expires_at);
    v("key_id", key_id);
    v("served_by", served_by);
    v("checked_at", checked_at);
    v("within_expiry", within_expiry);
  }
  bool operator==(const TrustRecord&) const = default;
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
  std::vector<std::string> warnings;
  template <class V>
  void visit(V& v) const {
    v("writable", writable);
    v("free_bytes", free_bytes);
    v("warnings", warnings);
  }
  bool operator==(const FolderCheck&) const = default;
};

boost::json::value to_json_value(const UpdateOutcome& outcome);
std::string to_json(const UpdateOutcome& outcome);
boost::json::value to_json_value(const RepairReport& report);
std::string to_json(const RepairReport& report);
boost::json::value to_json_value(const std::optional<FolderMove>& move);
std::string to_json(const std::optional<FolderMove>& move);
boost::json::value to_json_value(const FolderCheck& check);
std::string to_json(const FolderCheck& check);
boost::json::value to_json_value(const std::optional<SpacePlan>& plan);
boost::json::value to_json_value(const TrustRecord& trust);
std::string to_json(const TrustRecord& trust);
std::string to_diagnostic(const TrustRecord& trust);
std::string to_json(const std::optional<SpacePlan>& plan);
std::string to_diagnostic(const UpdateOutcome& outcome);
std::string to_diagnostic(const SpacePlan& plan);
std::string to_diagnostic(const RepairReport& report);
std::string to_diagnostic(const RepairedFile& file);
std::string to_diagnostic(const FolderMove& move);
std::string to_diagnostic(const std::optional<FolderMove>& move);
std::string to_diagnostic(const FolderCheck& check);

}  // namespace orv

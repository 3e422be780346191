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

// Like the other result types, it shows its fields by name to any visitor through visit(). A field
// left out there stays hidden from visitors, although the defaulted == still compares it. As the
// first alternative of UpdateOutcome, it is also what a default-constructed outcome holds, with an
// empty release.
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

// Has the same single field as UpToDate and Skipped, so only the type, or kTag once written out,
// tells these outcomes apart.
struct Staged {
  static constexpr std::string_view kTag = "staged", kName = "Staged";
  std::string release;
  template <class V>
  void visit(V& v) const {
    v("release", release);
  }
  bool operator==(const Staged&) const = default;
};

// The one outcome that carries no release; code handling all alternatives cannot assume that
// field.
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

// A plain record and not a variant alternative, hence a kName but no kTag. The counters start at 0
// and nothing here ties them to one another.
struct RepairReport {
  static constexpr std::string_view kName = "RepairReport";
  std::string release;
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
    // Passed as the enum itself, so a visitor for this type must accept FolderMoveKind as well as
    // strings and bool.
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
    // The optional is handed over as it is, so the visitor decides how a missing value appears; it
    // must not be read as 0 bytes free.
    v("free_bytes", free_bytes);
    v("warnings", warnings);
  }
  bool operator==(const FolderCheck&) const = default;
};

boost::json::value to_json_value(const UpdateOutcome& outcome);
std::string to_json(const UpdateOutcome& outcome);
boost::json::value to_json_value(const RepairReport& report);
std::string to_json(const RepairReport& report);
// Takes the optional, so a plain FolderMove also works here through implicit conversion.
boost::json::value to_json_value(const std::optional<FolderMove>& move);
std::string to_json(const std::optional<FolderMove>& move);
boost::json::value to_json_value(const FolderCheck& check);
std::string to_json(const FolderCheck& check);
std::string to_diagnostic(const UpdateOutcome& outcome);
std::string to_diagnostic(const RepairReport& report);
// Preferred for a plain FolderMove as the exact match; the overload below serves a choice that may
// have been cancelled.
std::string to_diagnostic(const FolderMove& move);
std::string to_diagnostic(const std::optional<FolderMove>& move);
std::string to_diagnostic(const FolderCheck& check);

}  // namespace orv

// The persistent state of a game folder, kept in "state.json": which releases are current,
// previous and staged, the replay counter, the mirrors and the file stamps of the current
// release. Reading is lenient (a damaged file means a fresh state); writing is the OpenFolder's.
//
// Thread contract: plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// Consecutive crashes of one release.
struct CrashStreak {
  std::string release;
  std::uint32_t count = 0;
  bool operator==(const CrashStreak&) const = default;
};

// A game file's size and last-write time (ns since 1970 UTC) when it was last known good.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

struct State {
  static constexpr std::uint32_t kSchema = 1;

  std::uint32_t schema = 0;  // written as kSchema; not checked on reading
  std::uint64_t seq = 0;     // highest accepted pointer sequence number
  std::string channel;
  std::optional<std::string> current;
  std::optional<std::string> previous;
  std::optional<std::string> staged;
  std::optional<std::string> skip_release;
  std::optional<CrashStreak> crash;
  std::vector<std::string> mirrors;
  std::map<std::string, std::string> manifests;  // release -> manifest SHA-256 from the pointer
  std::map<std::string, FileStamp> files;        // path -> stamp, for the current release

  bool operator==(const State&) const = default;
};

// The state in `text`, or nullopt when it is not a valid state (not JSON, not an object,
// a known key of the wrong type). Unknown keys are ignored; missing keys take defaults.
// A release name that no channel pointer could carry counts as absent (with its crash
// streak and manifest entry), so that no name read here can point outside "releases".
std::optional<State> parse_state(std::string_view text);

// Compact JSON, keys in their fixed order, maps in ascending byte order, schema 1.
std::string serialize_state(const State& state);

}  // namespace orv

/*
 * Converts the launcher's State to and from JSON text. For reading, parse_state looks up each
 * known key through read_key, which picks the read overload for the field's type; the first wrong
 * type gives up the whole state, and forget_unusable_names then drops release names that could not
 * be real. For writing, serialize_state lays the same fields out by hand in a fixed order. The key
 * names are spelled out separately in both directions, so a new field has to be added to both.
 */
#include "state/state.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "base/json.hpp"
#include "base/release_name.hpp"

namespace orv {

namespace {

using boost::json::value;

// Each reader fills its field and answers false when the JSON has the wrong type.
bool read(const value& v, std::uint32_t& out) {
  // The value must fit 32 bits: 4294967296 is refused rather than cut down to 0, and the field
  // then keeps what it held.
  auto n = json::as_u32(v);
  if (n) out = *n;
  return n.has_value();
}

bool read(const value& v, std::uint64_t& out) {
  auto n = json::as_u64(v);
  if (n) out = *n;
  return n.has_value();
}

bool read(const value& v, std::string& out) {
  if (!v.is_string()) return false;
  out = std::string(v.get_string());
  return true;
}

bool read(const value& v, std::optional<std::string>& out) {
  // Null is a valid value here and means the same as a missing key.
  if (v.is_null()) {
    out.reset();
    return true;
  }
  std::string s;
  if (!read(v, s)) return false;
  out = std::move(s);
  return true;
}

bool read(const value& v, std::optional<CrashStreak>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_object()) return false;
  const auto& object = v.get_object();
  const value* release = object.if_contains("release");
  const value* count = object.if_contains("count");
  // Filled on the side, so that the field changes only once both members have been read. A streak
  // lacking either one makes the whole state unreadable.
  CrashStreak streak;
  if (!release || !count || !read(*release, streak.release) || !read(*count, streak.count)) {
    return false;
  }
  out = std::move(streak);
  return true;
}

bool read(const value& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  // A bad item further on leaves the list half filled; parse_state then discards the State it
  // belongs to.
  out.clear();
  for (const auto& item : v.get_array()) {
    std::string s;
    if (!read(item, s)) return false;
    out.push_back(std::move(s));
  }
  return true;
}

bool read(const value& v, std::map<std::string, std::string>& out) {
  if (!v.is_object()) return false;
  out.clear();
  for (const auto& [key, item] : v.get_object()) {
    std::string s;
    if (!read(item, s)) return false;
    out[std::string(key)] = std::move(s);
  }
  return true;
}

bool read(const value& v, std::map<std::string, FileStamp>& out) {
  if (!v.is_object()) return false;
  out.clear();
  for (const auto& [key, item] : v.get_object()) {
    // A stamp is exactly [size, modified]. The size is unsigned and the time signed, so [10,-5] is
    // read while [-1,2] is refused.
    if (!item.is_array() || item.get_array().size() != 2) return false;
    auto size = json::as_u64(item.get_array()[0]);
    auto modified = json::as_i64(item.get_array()[1]);
    if (!size || !modified) return false;
    out[std::string(key)] = FileStamp{*size, *modified};
  }
  return true;
}

template <class T>
bool read_key(const boost::json::object& object, std::string_view key, T& out) {
  // A missing key succeeds and leaves the default in place, while a key that is there must satisfy
  // its reader: null passes for "current" but not for "channel".
  const value* v = object.if_contains(key);
  return v == nullptr || read(*v, out);
}

// Release names become folder and file names ("releases/{}", "manifests/{}.json"). The file
// is only ever written with names from verified pointers, so a name no pointer could carry
// ("../../etc", ".-1") was put there by someone else: it names no release, and the rest of
// the state (the replay counter above all) stays.
void forget_unusable_names(State& state) {
  // Pointers, so that the reset reaches the fields of the state itself and not copies of them.
  for (auto* name : {&state.current, &state.previous, &state.staged, &state.skip_release}) {
    if (*name && !is_release_name(**name)) name->reset();
  }
  if (state.crash && !is_release_name(state.crash->release)) state.crash.reset();
  std::erase_if(state.manifests, [](const auto& entry) { return !is_release_name(entry.first); });
}

value json_of(const std::optional<std::string>& s) {
  if (!s) return nullptr;
  return boost::json::string(*s);
}

}  // namespace

std::optional<State> parse_state(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& object = parsed->get_object();
  State state;
  // The chain stops at the first key that fails, and the partly filled state is never returned.
  const bool ok =
      read_key(object, "schema", state.schema) && read_key(object, "seq", state.seq) &&
      read_key(object, "channel", state.channel) && read_key(object, "current", state.current) &&
      read_key(object, "previous", state.previous) && read_key(object, "staged", state.staged) &&
      read_key(object, "skip_release", state.skip_release) &&
      read_key(object, "crash", state.crash) && read_key(object, "mirrors", state.mirrors) &&
      read_key(object, "manifests", state.manifests) && read_key(object, "files", state.files);
  if (!ok) return std::nullopt;
  // Runs after the type checks, so a bad name costs only its own field, whereas a bad type costs
  // the whole state.
  forget_unusable_names(state);
  return state;
}

std::string serialize_state(const State& state) {
  boost::json::object out;
  // The constant and not state.schema: a state read with schema 9 is written as 1.
  out.emplace("schema", State::kSchema);
  out.emplace("seq", state.seq);
  out.emplace("channel", boost::json::string(state.channel));
  out.emplace("current", json_of(state.current));
  out.emplace("previous", json_of(state.previous));
  out.emplace("staged", json_of(state.staged));
  out.emplace("skip_release", json_of(state.skip_release));
  if (state.crash) {
    boost::json::object crash;
    crash.emplace("release", boost::json::string(state.crash->release));
    crash.emplace("count", state.crash->count);
    out.emplace("crash", std::move(crash));
  } else {
    out.emplace("crash", nullptr);
  }
  boost::json::array mirrors;
  for (const auto& m : state.mirrors) mirrors.push_back(boost::json::string(m));
  out.emplace("mirrors", std::move(mirrors));
  boost::json::object manifests;
  // The map iterates in ascending byte order and the JSON object keeps insertion order, which
  // together give the sorted output.
  for (const auto& [release, sha] : state.manifests) {
    manifests.emplace(release, boost::json::string(sha));
  }
  out.emplace("manifests", std::move(manifests));
  boost::json::object files;
  for (const auto& [path, stamp] : state.files) {
    files.emplace(path, boost::json::array{stamp.size, stamp.modified_ns});
  }
  out.emplace("files", std::move(files));
  return json::serialize(out);
}

}  // namespace orv

// validate_manifest, streaming: one pass of Boost.JSON's SAX parser (basic_parser, with the
// strict options of base/json.hpp) collects the fields the manifest defines straight into the
// output records, with the JSON kind of every field; then the rules run over those records.
// Same results as the reference over a generic value (manifest_internal.hpp), which the tests
// and the fuzzer check, at a fraction of the time and memory: no tree of the document is
// ever built, and the FileEntry vector read is the one returned.
//
// "Last occurrence counts" holds as in a generic value: a repeated key overwrites the field,
// and a repeated "files", "packs" or "args" starts its list again.
#include <boost/json/basic_parser_impl.hpp>
#include <cmath>
#include <deque>
#include <limits>
#include <unordered_set>

#include "base/json.hpp"
#include "base/sha256.hpp"
#include "base/unicode.hpp"
#include "verify/manifest.hpp"
#include "verify/manifest_internal.hpp"
#include "verify/manifest_problems.hpp"

namespace orv {

namespace {

using boost::json::string_view;
using ErrorCode = boost::system::error_code;

// The JSON kind of a field, as a generic value would hold it.
enum class Kind : std::uint8_t { Absent, Null, Bool, Int64, Uint64, Double, String, Array, Object };

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "bool";
    case Kind::Int64:
      return "int64";
    case Kind::Uint64:
      return "uint64";
    case Kind::Double:
      return "double";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
    case Kind::Absent:
      break;
  }
  return "absent";
}

// A scalar that may be read as an integer: its kind and raw bits.
struct Number {
  Kind kind = Kind::Absent;
  std::uint64_t bits = 0;

  bool is_u64() const {
    return kind == Kind::Uint64 || (kind == Kind::Int64 && static_cast<std::int64_t>(bits) >= 0);
  }
  bool is_i64() const { return kind == Kind::Int64; }  // larger values arrive as Uint64
  std::int64_t i64() const { return static_cast<std::int64_t>(bits); }
};

struct Text {
  Kind kind = Kind::Absent;
  std::string text;  // meaningful when kind is String
};

enum FileField : std::uint8_t { kP, kH, kS, kZ, kZs, kK, kO, kC, kFileFields };

// The kinds inside an entry's "c" object (the last "c" given); its values are in FileEntry::c.
struct ChunkListKinds {
  Kind h = Kind::Absent;
  Kind s = Kind::Absent;
  bool s_u64 = false;
};

// What one element of "files" was: its kind and the kind of each field.
struct EntryKinds {
  Kind element = Kind::Absent;
  std::array<Kind, kFileFields> fields{};
  std::uint8_t u64_ok = 0;  // bit f: field f is a non-negative integer
  bool refused = false;     // its path failed the rules; no FileEntry kept (validation only)
  ChunkListKinds chunk_list;

  bool is_u64(FileField f) const { return (u64_ok >> f) & 1; }
};

struct PackRaw {
  Kind element = Kind::Absent;
  Kind h = Kind::Absent;
  Number s;
  PackRef pack;
};

struct Collected {
  Kind root = Kind::Absent;
  Number schema;
  Text release, exe, client_commit, exe_commit, assets;
  Kind args = Kind::Absent;
  bool args_all_strings = true;
  std::vector<std::string> arg_list;
  Kind files = Kind::Absent;
  std::vector<FileEntry> entries;
  std::deque<EntryKinds> entry_kinds;  // one per element of "files" (no reallocation peaks)
  // Validation keeps no FileEntry for an element whose path is refused: only the path texts
  // of the first ten such elements, the only ones a message can show.
  bool compact_refused = false;
  std::vector<std::string> refused_paths;
  std::size_t refused_count = 0;
  Kind packs = Kind::Absent;
  std::vector<PackRaw> pack_list;
  std::string duplicate;  // the first defined key met twice in one object
};

enum class Context : std::uint8_t { Root, Top, Args, Files, File, ChunkList, Packs, Pack };
enum class TopKey : std::uint8_t {
  Other,
  Schema,
  Release,
  Exe,
  Args,
  Files,
  Packs,
  ClientCommit,
  ExeCommit,
  Assets
};

TopKey top_key(std::string_view key) {
  if (key == "schema") return TopKey::Schema;
  if (key == "release") return TopKey::Release;
  if (key == "exe") return TopKey::Exe;
  if (key == "args") return TopKey::Args;
  if (key == "files") return TopKey::Files;
  if (key == "packs") return TopKey::Packs;
  if (key == "client_commit") return TopKey::ClientCommit;
  if (key == "exe_commit") return TopKey::ExeCommit;
  if (key == "assets") return TopKey::Assets;
  return TopKey::Other;
}

int file_key(std::string_view key) {
  if (key.size() == 1) {
    switch (key[0]) {
      case 'p':
        return kP;
      case 'h':
        return kH;
      case 's':
        return kS;
      case 'z':
        return kZ;
      case 'k':
        return kK;
      case 'o':
        return kO;
      case 'c':
        return kC;
      default:
        return -1;
    }
  }
  return key == "zs" ? kZs : -1;
}

class Collector {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  explicit Collector(Collected& out) : out_(out) { stack_.reserve(8); }

  bool on_document_begin(ErrorCode&) {
    stack_.push_back(Context::Root);
    return true;
  }
  bool on_document_end(ErrorCode&) { return true; }

  bool on_array_begin(ErrorCode&) { return begin(Kind::Array); }
  bool on_array_end(std::size_t, ErrorCode&) { return end(); }
  bool on_object_begin(ErrorCode&) { return begin(Kind::Object); }
  bool on_object_end(std::size_t, ErrorCode&) { return end(); }

  bool on_string_part(string_view s, std::size_t, ErrorCode&) {
    if (skip_ == 0) text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, ErrorCode&) {
    if (skip_ > 0) return true;
    text_.append(s.data(), s.size());
    scalar(Kind::String, 0);
    text_.clear();
    return true;
  }
  bool on_key_part(string_view s, std::size_t, ErrorCode&) {
    if (skip_ == 0) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, ErrorCode&) {
    if (skip_ > 0) return true;
    key_.append(s.data(), s.size());
    switch (stack_.back()) {
      case Context::Top:
        top_key_ = top_key(key_);
        if (top_key_ != TopKey::Other) note_key(top_seen_, static_cast<int>(top_key_));
        break;
      case Context::File:
        field_ = file_key(key_);
        if (field_ >= 0) note_key(object_seen_, field_);
        break;
      case Context::ChunkList:
        list_field_ = key_ == "h" ? 0 : key_ == "s" ? 1 : -1;
        if (list_field_ >= 0) note_key(list_seen_, list_field_);
        break;
      case Context::Pack:
        field_ = key_ == "h" ? 0 : key_ == "s" ? 1 : -1;
        if (field_ >= 0) note_key(object_seen_, field_);
        break;
      default:
        break;
    }
    key_.clear();
    return true;
  }
  bool on_number_part(string_view, ErrorCode&) { return true; }
  bool on_int64(std::int64_t i, string_view, ErrorCode&) {
    if (skip_ == 0) scalar(Kind::Int64, static_cast<std::uint64_t>(i));
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, ErrorCode&) {
    if (skip_ == 0) scalar(Kind::Uint64, u);
    return true;
  }
  bool on_double(double d, string_view, ErrorCode& ec) {
    if (!std::isfinite(d)) {  // as json::parse: a literal like 1e400 is no JSON for us
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    if (skip_ == 0) scalar(Kind::Double, 0);
    return true;
  }
  bool on_bool(bool, ErrorCode&) {
    if (skip_ == 0) scalar(Kind::Bool, 0);
    return true;
  }
  bool on_null(ErrorCode&) {
    if (skip_ == 0) scalar(Kind::Null, 0);
    return true;
  }
  bool on_comment_part(string_view, ErrorCode&) { return true; }
  bool on_comment(string_view, ErrorCode&) { return true; }

 private:
  // A scalar value in the current place.
  void scalar(Kind kind, std::uint64_t bits) {
    switch (stack_.back()) {
      case Context::Root:
        out_.root = kind;
        break;
      case Context::Top:
        top_value(kind, bits);
        break;
      case Context::Args:
        if (kind == Kind::String) {
          out_.arg_list.push_back(std::move(text_));
        } else {
          out_.args_all_strings = false;
        }
        break;
      case Context::Files:
        new_entry(kind);
        break;
      case Context::File:
        file_value(kind, bits);
        break;
      case Context::ChunkList:
        chunk_list_value(kind, bits);
        break;
      case Context::Packs:
        out_.pack_list.push_back({kind, Kind::Absent, {}, {}});
        break;
      case Context::Pack:
        pack_value(kind, bits);
        break;
    }
  }

  static void set_text(Text& slot, Kind kind, std::string& text) {
    slot.kind = kind;
    if (kind == Kind::String) {
      slot.text = std::move(text);
    } else {
      slot.text.clear();
    }
  }

  void top_value(Kind kind, std::uint64_t bits) {
    switch (top_key_) {
      case TopKey::Schema:
        out_.schema = {kind, bits};
        break;
      case TopKey::Release:
        set_text(out_.release, kind, text_);
        break;
      case TopKey::Exe:
        set_text(out_.exe, kind, text_);
        break;
      case TopKey::ClientCommit:
        set_text(out_.client_commit, kind, text_);
        break;
      case TopKey::ExeCommit:
        set_text(out_.exe_commit, kind, text_);
        break;
      case TopKey::Assets:
        set_text(out_.assets, kind, text_);
        break;
      case TopKey::Args:
        out_.args = kind;
        out_.args_all_strings = true;
        out_.arg_list.clear();
        break;
      case TopKey::Files:
        out_.files = kind;
        out_.entries.clear();
        out_.entry_kinds.clear();
        out_.refused_paths.clear();
        out_.refused_count = 0;
        break;
      case TopKey::Packs:
        out_.packs = kind;
        out_.pack_list.clear();
        break;
      case TopKey::Other:
        break;
    }
  }

  void new_entry(Kind element) {
    out_.entry_kinds.emplace_back().element = element;
    if (element != Kind::Object && out_.compact_refused) {
      refuse(std::string());
    } else {
      out_.entries.emplace_back();
    }
  }

  // The end of an object element of "files": drop it at once if its path is refused.
  void finish_entry() {
    if (!out_.compact_refused) return;
    FileEntry& e = out_.entries.back();
    if (out_.entry_kinds.back().fields[kP] == Kind::String && is_safe_path(e.p)) return;
    std::string path = std::move(e.p);
    out_.entries.pop_back();
    refuse(std::move(path));
  }

  void refuse(std::string path) {
    out_.entry_kinds.back().refused = true;
    if (out_.refused_count++ < kMaxManifestProblems) out_.refused_paths.push_back(std::move(path));
  }

  void file_value(Kind kind, std::uint64_t bits) {
    if (field_ < 0) return;
    FileEntry& e = out_.entries.back();
    EntryKinds& kinds = out_.entry_kinds.back();
    kinds.fields[static_cast<std::size_t>(field_)] = kind;
    const Number n{kind, bits};
    const auto bit = static_cast<std::uint8_t>(1u << field_);
    kinds.u64_ok =
        static_cast<std::uint8_t>(n.is_u64() ? (kinds.u64_ok | bit) : (kinds.u64_ok & ~bit));
    switch (field_) {
      case kP:
        e.p = kind == Kind::String ? std::move(text_) : std::string();
        break;
      case kH:
        e.h = kind == Kind::String ? std::move(text_) : std::string();
        break;
      case kZ:
        e.z = kind == Kind::String ? std::move(text_) : std::string();
        break;
      case kS:
        e.s = n.is_u64() ? bits : 0;
        break;
      case kZs:
        e.zs = n.is_u64() ? std::optional(bits) : std::nullopt;
        break;
      case kK:
        e.k = n.is_u64() ? std::optional(bits) : std::nullopt;
        break;
      case kO:
        e.o = n.is_u64() ? std::optional(bits) : std::nullopt;
        break;
      case kC:
        // A repeated "c" replaces the earlier one whole, as in a generic value.
        kinds.chunk_list = {};
        if (kind == Kind::Object) {
          e.c.emplace();
        } else {
          e.c.reset();
        }
        break;
      default:
        break;
    }
  }

  // A value inside the current entry's "c" object.
  void chunk_list_value(Kind kind, std::uint64_t bits) {
    // The object's opening made the record; a value inside it cannot come without one.
    std::optional<ChunkListRef>& made = out_.entries.back().c;
    if (!made) made.emplace();
    ChunkListRef& list = *made;
    ChunkListKinds& kinds = out_.entry_kinds.back().chunk_list;
    const Number n{kind, bits};
    if (list_field_ == 0) {
      kinds.h = kind;
      list.h = kind == Kind::String ? std::move(text_) : std::string();
    } else if (list_field_ == 1) {
      kinds.s = kind;
      kinds.s_u64 = n.is_u64();
      list.s = n.is_u64() ? bits : 0;
    }
  }

  void pack_value(Kind kind, std::uint64_t bits) {
    PackRaw& p = out_.pack_list.back();
    if (field_ == 0) {
      p.h = kind;
      p.pack.h = kind == Kind::String ? std::move(text_) : std::string();
    } else if (field_ == 1) {
      p.s = {kind, bits};
      p.pack.s = p.s.is_u64() ? bits : 0;
    }
  }

  // An array or object begins: descend into the places the manifest defines, skip the rest.
  bool begin(Kind kind) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    const bool object = kind == Kind::Object;
    switch (stack_.back()) {
      case Context::Root:
        out_.root = kind;
        if (object) return descend(Context::Top);
        break;
      case Context::Top:
        top_value(kind, 0);
        if (!object && top_key_ == TopKey::Args) return descend(Context::Args);
        if (!object && top_key_ == TopKey::Files) return descend(Context::Files);
        if (!object && top_key_ == TopKey::Packs) return descend(Context::Packs);
        break;
      case Context::Args:
        out_.args_all_strings = false;
        break;
      case Context::Files:
        new_entry(kind);
        if (object) return descend(Context::File);
        break;
      case Context::File:
        file_value(kind, 0);
        if (object && field_ == kC) return descend_chunk_list();
        break;
      case Context::ChunkList:
        chunk_list_value(kind, 0);
        break;
      case Context::Packs:
        out_.pack_list.push_back({kind, Kind::Absent, {}, {}});
        if (object) return descend(Context::Pack);
        break;
      case Context::Pack:
        pack_value(kind, 0);
        break;
    }
    skip_ = 1;
    return true;
  }

  // A key the records define, met a second time in one object, is a duplicate for the
  // direct read (the validation lets the last occurrence count).
  void note_key(std::uint32_t& seen, int index) {
    const std::uint32_t bit = 1u << index;
    if ((seen & bit) != 0 && out_.duplicate.empty()) out_.duplicate = key_;
    seen |= bit;
  }

  bool descend(Context context) {
    stack_.push_back(context);
    object_seen_ = 0;
    field_ = -1;
    top_key_ = TopKey::Other;
    return true;
  }

  // "c" nests inside an entry: its keys are tracked apart, so that the entry's own duplicate
  // check goes on after it.
  bool descend_chunk_list() {
    stack_.push_back(Context::ChunkList);
    list_seen_ = 0;
    list_field_ = -1;
    return true;
  }

  bool end() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    if (stack_.back() == Context::File) finish_entry();
    stack_.pop_back();
    return true;
  }

  Collected& out_;
  std::vector<Context> stack_;
  std::size_t skip_ = 0;  // depth inside a value that is not read
  TopKey top_key_ = TopKey::Other;
  int field_ = -1;
  std::uint32_t top_seen_ = 0;     // defined top-level keys met so far
  std::uint32_t object_seen_ = 0;  // defined keys met so far in the current entry or pack
  int list_field_ = -1;            // in the current "c" object: 0 "h", 1 "s"
  std::uint32_t list_seen_ = 0;    // defined keys met so far in the current "c" object
  std::string key_;
  std::string text_;
};

std::expected<Manifest, TrustError> invalid(std::string message) {
  return std::unexpected(trust_error::Invalid{std::move(message)});
}

// A validation keeps of a refused entry only what its message can show; a plain read keeps
// every entry as it is.
enum class Pass { kValidation, kRead };

// One strict streaming pass (as json::parse: depth, UTF-8, finite numbers, nothing after
// the value); false when the bytes are not JSON.
bool collect(std::string_view bytes, Collected& c, Pass pass) {
  c.compact_refused = pass == Pass::kValidation;
  c.entries.reserve(bytes.size() / 192);  // a typical entry is 150 to 250 bytes
  boost::json::basic_parser<Collector> parser(json::strict_parse_options(), c);
  ErrorCode ec;
  const std::size_t used = parser.write_some(false, bytes.data(), bytes.size(), ec);
  return !ec && used == bytes.size();
}

bool is_ascii_lower(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

// Lower-cased paths, as views: into the path itself when it is already lower-case ASCII,
// otherwise into owned lower-cased copies.
class LowerPaths {
 public:
  explicit LowerPaths(std::size_t n) { seen_.reserve(n); }

  std::string_view lower(std::string_view path) {
    if (is_ascii_lower(path)) return path;
    owned_.push_back(unicode::to_lower(path));
    return owned_.back();
  }
  bool insert(std::string_view lowered) { return seen_.insert(lowered).second; }
  bool contains(std::string_view path) {
    if (is_ascii_lower(path)) return seen_.contains(path);
    return seen_.contains(unicode::to_lower(path));
  }

 private:
  std::unordered_set<std::string_view> seen_;
  std::deque<std::string> owned_;
};

}  // namespace

namespace {

// The manifest the collected fields make, once every check has passed.
Manifest take_manifest(Collected& c) {
  Manifest manifest;
  manifest.schema = c.schema.i64();
  manifest.release = std::move(c.release.text);
  manifest.exe = std::move(c.exe.text);
  manifest.args = std::move(c.arg_list);
  manifest.files = std::move(c.entries);
  manifest.packs.reserve(c.pack_list.size());
  for (PackRaw& p : c.pack_list) manifest.packs.push_back(std::move(p.pack));
  const auto optional_text = [](Text& t) {
    return t.kind == Kind::String ? std::optional(std::move(t.text)) : std::nullopt;
  };
  manifest.client_commit = optional_text(c.client_commit);
  manifest.exe_commit = optional_text(c.exe_commit);
  manifest.assets = optional_text(c.assets);
  return manifest;
}

}  // namespace

std::expected<Manifest, TrustError> validate_manifest(std::string_view bytes,
                                                      std::string_view expected_sha256,
                                                      std::string_view expected_release) {
  // 1. The pinned hash.
  const std::string actual = sha256_hex(bytes);
  if (actual != expected_sha256) {
    return invalid("manifest sha256 " + actual.substr(0, 16) + " != pointer " +
                   std::string(unicode::first_code_points(expected_sha256, 16)));
  }
  // 2. One JSON value, read strictly, in one streaming pass.
  Collected c;
  if (!collect(bytes, c, Pass::kValidation)) return invalid("manifest is not JSON");
  // 3. Schema and release.
  if (c.root != Kind::Object || !c.schema.is_i64() || c.schema.i64() != 1 ||
      c.release.kind != Kind::String || c.release.text != expected_release) {
    return invalid("manifest schema or release name differs");
  }
  // 4. Files.
  if (c.files != Kind::Array || c.entry_kinds.empty()) return invalid("manifest has no files");
  // 5. Packs, when present (null counts as present).
  if (c.packs != Kind::Absent) {
    if (c.packs != Kind::Array) return invalid("manifest packs malformed");
    for (const PackRaw& p : c.pack_list) {
      if (p.element != Kind::Object || !p.s.is_u64() || p.h != Kind::String ||
          !is_sha256_hex(p.pack.h)) {
        return invalid("manifest packs malformed");
      }
    }
  }

  ManifestProblems problems;
  const auto add = [&](std::string problem) { problems.add(std::move(problem)); };

  // 6. Each entry: path, duplicates, form, pack segment.
  LowerPaths seen(c.entries.size());
  std::size_t next_entry = 0;
  std::size_t refused_seen = 0;
  for (const EntryKinds& kinds : c.entry_kinds) {
    if (kinds.refused) {  // the path failed is_safe_path while reading (step 6.1)
      if (refused_seen < c.refused_paths.size()) {
        add("path refused: " + c.refused_paths[refused_seen]);
      } else {
        problems.count_unshown();  // ten problems precede it: its text is never shown
      }
      ++refused_seen;
      continue;
    }
    const FileEntry& e = c.entries[next_entry++];
    const std::string_view p = e.p;
    if (!seen.insert(seen.lower(p))) add("duplicate path: " + std::string(p));

    const bool hash_ok = kinds.fields[kH] == Kind::String && is_sha256_hex(e.h);
    const bool size_ok = kinds.is_u64(kS);
    const bool zstd = kinds.fields[kZ] == Kind::String && e.z == "zstd";
    const bool raw = kinds.fields[kZ] == Kind::String && e.z == "raw";
    if (!(hash_ok && size_ok && ((zstd && kinds.is_u64(kZs)) || raw))) {
      add("entry malformed: " + std::string(p));
    }

    // The chunk list, when there is one (null is none): its hash and a size the entry allows.
    const Kind c_kind = kinds.fields[kC];
    if (c_kind != Kind::Absent && c_kind != Kind::Null) {
      const ChunkListKinds& list = kinds.chunk_list;
      const bool list_ok = c_kind == Kind::Object && list.h == Kind::String &&
                           is_sha256_hex(e.c->h) && list.s_u64 && size_ok &&
                           manifest_internal::is_chunk_list_size_ok(e.c->s, e.s);
      if (!list_ok) add("chunk list malformed: " + std::string(p));
    }

    const bool has_k = kinds.fields[kK] != Kind::Absent;
    const bool has_o = kinds.fields[kO] != Kind::Absent;
    if (!has_k && !has_o) continue;
    if (!has_k || !has_o) {
      add("pack fields incomplete: " + std::string(p));
      continue;
    }
    const bool length_ok = zstd ? kinds.is_u64(kZs) : kinds.is_u64(kS);
    bool segment_ok =
        kinds.is_u64(kK) && kinds.is_u64(kO) && length_ok && *e.k < c.pack_list.size();
    if (segment_ok) {
      const std::uint64_t length = zstd ? *e.zs : e.s;
      std::uint64_t end = 0;
      segment_ok = !__builtin_add_overflow(*e.o, length, &end) &&
                   end <= c.pack_list[static_cast<std::size_t>(*e.k)].pack.s;
    }
    if (!segment_ok) add("pack segment out of range: " + std::string(p));
  }

  // 7. The executable names a listed file (compared lower-cased).
  const std::string_view exe =
      c.exe.kind == Kind::String ? std::string_view(c.exe.text) : std::string_view();
  if (!is_safe_path(exe) || !seen.contains(exe)) {
    add("exe " + std::string(exe) + " is not a listed file");
  }
  // 8. Arguments.
  bool args_ok = c.args == Kind::Array && c.args_all_strings;
  for (std::size_t i = 0; args_ok && i < c.arg_list.size(); ++i) {
    args_ok = is_arg_text_ok(c.arg_list[i]);
  }
  if (!args_ok) add("args must be strings with only the {user} placeholder");
  // 9. The collected problems.
  if (problems.any()) return invalid(problems.message());

  // 10. The record. Everything the rules tested converts; what is left are the optional
  // numbers of an entry and the informational texts.
  for (std::size_t i = 0; i < c.entries.size(); ++i) {
    const EntryKinds& kinds = c.entry_kinds[i];
    for (const FileField f : {kZs, kK, kO}) {
      const Kind k = kinds.fields[f];
      if (k != Kind::Absent && k != Kind::Null && !kinds.is_u64(f)) {
        return invalid("manifest: files[" + std::to_string(i) + "]: " +
                       (f == kZs  ? "zs"
                        : f == kK ? "k"
                                  : "o") +
                       ": invalid type: " + std::string(kind_name(k)) + ", expected u64");
      }
    }
  }
  const std::pair<const char*, Text*> texts[] = {
      {"client_commit", &c.client_commit}, {"exe_commit", &c.exe_commit}, {"assets", &c.assets}};
  for (const auto& [name, text] : texts) {
    if (text->kind != Kind::Absent && text->kind != Kind::Null && text->kind != Kind::String) {
      return invalid("manifest: " + std::string(name) + ": invalid type: " +
                     std::string(kind_name(text->kind)) + ", expected a string");
    }
  }
  return take_manifest(c);
}

std::expected<Manifest, std::string> read_manifest(std::string_view bytes) {
  Collected c;
  if (!collect(bytes, c, Pass::kRead)) return std::unexpected(std::string("not JSON"));
  if (!c.duplicate.empty()) return std::unexpected("duplicate field `" + c.duplicate + "`");
  if (c.root != Kind::Object) {
    return std::unexpected("invalid type: " + std::string(kind_name(c.root)) +
                           ", expected a manifest object");
  }
  const auto type_error = [](std::string_view where, Kind kind, std::string_view expected) {
    return std::unexpected(std::string(where) + ": invalid type: " + std::string(kind_name(kind)) +
                           ", expected " + std::string(expected));
  };
  const auto missing = [](std::string_view where, std::string_view key) {
    return std::unexpected(std::string(where) + "missing field `" + std::string(key) + "`");
  };
  if (c.schema.kind == Kind::Absent) return missing("", "schema");
  if (c.release.kind == Kind::Absent) return missing("", "release");
  if (c.exe.kind == Kind::Absent) return missing("", "exe");
  if (c.args == Kind::Absent) return missing("", "args");
  if (c.files == Kind::Absent) return missing("", "files");
  if (!c.schema.is_i64()) return type_error("schema", c.schema.kind, "i64");
  if (c.release.kind != Kind::String) return type_error("release", c.release.kind, "a string");
  if (c.exe.kind != Kind::String) return type_error("exe", c.exe.kind, "a string");
  if (c.args != Kind::Array) return type_error("args", c.args, "a sequence");
  if (!c.args_all_strings) return std::unexpected(std::string("args: expected strings"));
  if (c.files != Kind::Array) return type_error("files", c.files, "a sequence");
  for (std::size_t i = 0; i < c.entries.size(); ++i) {
    const EntryKinds& kinds = c.entry_kinds[i];
    const std::string where = "files[" + std::to_string(i) + "]";
    if (kinds.element != Kind::Object) return type_error(where, kinds.element, "an object");
    static constexpr std::string_view kNames[] = {"p", "h", "s", "z", "zs", "k", "o", "c"};
    for (const FileField f : {kP, kH, kS, kZ}) {
      if (kinds.fields[f] == Kind::Absent) return missing(where + ": ", kNames[f]);
    }
    for (const FileField f : {kP, kH, kZ}) {
      if (kinds.fields[f] != Kind::String) {
        return type_error(where + ": " + std::string(kNames[f]), kinds.fields[f], "a string");
      }
    }
    if (!kinds.is_u64(kS)) return type_error(where + ": s", kinds.fields[kS], "u64");
    for (const FileField f : {kZs, kK, kO}) {
      const Kind k = kinds.fields[f];
      if (k != Kind::Absent && k != Kind::Null && !kinds.is_u64(f)) {
        return type_error(where + ": " + std::string(kNames[f]), k, "u64");
      }
    }
    // A chunk list is read as it is, with no rule on its hash or size.
    const Kind c_kind = kinds.fields[kC];
    if (c_kind != Kind::Absent && c_kind != Kind::Null) {
      if (c_kind != Kind::Object) return type_error(where + ": c", c_kind, "an object");
      const ChunkListKinds& list = kinds.chunk_list;
      if (list.h == Kind::Absent) return missing(where + ": c: ", "h");
      if (list.s == Kind::Absent) return missing(where + ": c: ", "s");
      if (list.h != Kind::String) return type_error(where + ": c: h", list.h, "a string");
      if (!list.s_u64) return type_error(where + ": c: s", list.s, "u64");
    }
  }
  if (c.packs != Kind::Absent && c.packs != Kind::Array) {
    return type_error("packs", c.packs, "a sequence");
  }
  for (std::size_t i = 0; i < c.pack_list.size(); ++i) {
    const PackRaw& p = c.pack_list[i];
    const std::string where = "packs[" + std::to_string(i) + "]";
    if (p.element != Kind::Object) return type_error(where, p.element, "an object");
    if (p.h == Kind::Absent) return missing(where + ": ", "h");
    if (p.s.kind == Kind::Absent) return missing(where + ": ", "s");
    if (p.h != Kind::String) return type_error(where + ": h", p.h, "a string");
    if (!p.s.is_u64()) return type_error(where + ": s", p.s.kind, "u64");
  }
  const std::pair<const char*, Text*> texts[] = {
      {"client_commit", &c.client_commit}, {"exe_commit", &c.exe_commit}, {"assets", &c.assets}};
  for (const auto& [name, text] : texts) {
    if (text->kind != Kind::Absent && text->kind != Kind::Null && text->kind != Kind::String) {
      return type_error(name, text->kind, "a string");
    }
  }
  return take_manifest(c);
}

}  // namespace orv

/*
 * Holds the path, argument and chunk list rules, and a validation that applies them to a whole
 * JSON tree. The hash, the JSON, the schema and release, the file list and the packs each stop
 * that validation at once, while faults in entries, the executable and the arguments are gathered
 * into one message. Only when none was gathered does Reader walk the tree again and copy it into a
 * Manifest. The order matters: entries are checked against the pack sizes read before them, and
 * the executable against the paths the entries left behind. to_json goes the other way, from
 * record to text.
 */
#include "verify/manifest.hpp"

#include <boost/json.hpp>
#include <unordered_set>

#include "base/json.hpp"
#include "base/sha256.hpp"
#include "base/unicode.hpp"
#include "verify/manifest_internal.hpp"
#include "verify/manifest_problems.hpp"

namespace orv {

namespace {

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass for ASCII without the
    // cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The full Unicode lower-case mapping; ASCII text (the common case) without ICU.
std::string lower_path(std::string_view path) {
  if (!is_ascii(path)) return unicode::to_lower(path);
  std::string out(path);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Windows reserves these names whatever extension follows, so only the part before the first dot
// counts: "nul", "NUL.txt" and "com1.tar.gz" are all caught, while "console" is not.
bool is_device_name(std::string_view component) {
  const std::size_t dot = component.find('.');
  const std::string_view stem = component.substr(0, dot);
  // This also keeps the copy below inside the four-character buffer.
  if (stem.size() != 3 && stem.size() != 4) return false;
  char lower[4] = {};
  for (std::size_t i = 0; i < stem.size(); ++i) lower[i] = ascii_lower(stem[i]);
  const std::string_view name(lower, stem.size());
  if (name == "con" || name == "prn" || name == "aux" || name == "nul") return true;
  if (name.size() == 4 && (name.starts_with("com") || name.starts_with("lpt"))) {
    // The last character has to be a digit, 0 included; "com10" has a five-character stem and has
    // already been let through.
    return name[3] >= '0' && name[3] <= '9';
  }
  return false;
}

bool is_component_ok(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return false;
  // Windows drops trailing spaces and dots, so "a.txt." would open the same file as "a.txt" and
  // yet count as a different path in the duplicate check.
  if (component.back() == ' ' || component.back() == '.') return false;
  if (is_device_name(component)) return false;
  return true;
}

const boost::json::value* member(const boost::json::object& object, std::string_view key) {
  return object.if_contains(key);
}

// A null pointer stands for an absent member and counts as a failed test, so callers can pass a
// lookup straight in.
bool is_u64(const boost::json::value* v) { return v != nullptr && json::as_u64(*v).has_value(); }
bool is_hash(const boost::json::value* v) {
  return v != nullptr && v->is_string() && is_sha256_hex(v->get_string());
}

// ---- Conversion into the record (step 10 and the direct read) ----

struct Reader {
  std::string error;

  // Returns false so that a caller can fail and return in one statement. The first message wins,
  // because several required fields are looked up before any is tested: an entry without "h" and
  // "z" reports "h".
  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }
  static std::string type_name(const boost::json::value& v) {
    return std::string(boost::json::to_string(v.kind()));
  }
  // Only absence fails here. A member set to null is returned like any other value and is then
  // refused by the type check that follows.
  const boost::json::value* required(const boost::json::object& o, std::string_view key,
                                     const std::string& where) {
    const boost::json::value* v = o.if_contains(key);
    if (v == nullptr) fail(where + "missing field `" + std::string(key) + "`");
    return v;
  }
  bool string_of(const boost::json::value& v, std::string& out, const std::string& where) {
    if (!v.is_string())
      return fail(where + "invalid type: " + type_name(v) + ", expected a string");
    out.assign(v.get_string());
    return true;
  }
  bool u64_of(const boost::json::value& v, std::uint64_t& out, const std::string& where) {
    const auto n = json::as_u64(v);
    if (!n) return fail(where + "invalid type: " + type_name(v) + ", expected u64");
    out = *n;
    return true;
  }
  // True means only that nothing is wrong: for an absent or null member, out keeps the value it
  // had, which is empty in a fresh record.
  bool opt_u64(const boost::json::object& o, std::string_view key,
               std::optional<std::uint64_t>& out, const std::string& where) {
    const boost::json::value* v = o.if_contains(key);
    if (v == nullptr || v->is_null()) return true;
    std::uint64_t n = 0;
    if (!u64_of(*v, n, where + std::string(key) + ": ")) return false;
    out = n;
    return true;
  }
  bool opt_string(const boost::json::object& o, std::string_view key,
                  std::optional<std::string>& out) {
    const boost::json::value* v = o.if_contains(key);
    if (v == nullptr || v->is_null()) return true;
    std::string s;
    if (!string_of(*v, s, std::string(key) + ": ")) return false;
    out = std::move(s);
    return true;
  }
  // "c": null or absent is no chunk list.
  bool opt_chunk_list(const boost::json::object& o, std::optional<ChunkListRef>& out,
                      const std::string& where) {
    const boost::json::value* v = o.if_contains("c");
    if (v == nullptr || v->is_null()) return true;
    // Prefixes add up on the way down, so a number as the list hash in the fourth entry reads
    // "files[3]: c: h: invalid type: int64, expected a string".
    const std::string at = where + "c: ";
    const boost::json::object* list = v->if_object();
    if (list == nullptr)
      return fail(at + "invalid type: " + type_name(*v) + ", expected an object");
    const boost::json::value* h = required(*list, "h", at);
    const boost::json::value* s = required(*list, "s", at);
    if (h == nullptr || s == nullptr) return false;
    // Filled aside and moved over once both fields are read, so a failure never leaves half a
    // chunk list in the record.
    ChunkListRef ref;
    if (!string_of(*h, ref.h, at + "h: ") || !u64_of(*s, ref.s, at + "s: ")) return false;
    out = std::move(ref);
    return true;
  }

  bool file_entry(const boost::json::value& v, FileEntry& e, std::size_t index) {
    const std::string where = "files[" + std::to_string(index) + "]: ";
    const boost::json::object* o = v.if_object();
    if (o == nullptr) return fail(where + "invalid type: " + type_name(v) + ", expected an object");
    const boost::json::value* p = required(*o, "p", where);
    const boost::json::value* h = required(*o, "h", where);
    const boost::json::value* s = required(*o, "s", where);
    const boost::json::value* z = required(*o, "z", where);
    if (p == nullptr || h == nullptr || s == nullptr || z == nullptr) return false;
    // The chain stops at the first wrong type, so on failure the entry is partly filled and is not
    // to be used.
    return string_of(*p, e.p, where + "p: ") && string_of(*h, e.h, where + "h: ") &&
           u64_of(*s, e.s, where + "s: ") && string_of(*z, e.z, where + "z: ") &&
           opt_u64(*o, "zs", e.zs, where) && opt_u64(*o, "k", e.k, where) &&
           opt_u64(*o, "o", e.o, where) && opt_chunk_list(*o, e.c, where);
  }

  bool pack(const boost::json::value& v, PackRef& pack, std::size_t index) {
    const std::string where = "packs[" + std::to_string(index) + "]: ";
    const boost::json::object* o = v.if_object();
    if (o == nullptr) return fail(where + "invalid type: " + type_name(v) + ", expected an object");
    const boost::json::value* h = required(*o, "h", where);
    const boost::json::value* s = required(*o, "s", where);
    if (h == nullptr || s == nullptr) return false;
    return string_of(*h, pack.h, where + "h: ") && u64_of(*s, pack.s, where + "s: ");
  }

  // Checks types and required fields only; path, hash and range rules belong to the validation,
  // and unknown members are ignored. It expects a fresh record, since absent optional members
  // leave their fields untouched, and on failure the record is partly filled.
  bool manifest(const boost::json::value& root, Manifest& m) {
    const boost::json::object* o = root.if_object();
    if (o == nullptr) return fail("invalid type: " + type_name(root) + ", expected an object");
    const std::string top;
    const boost::json::value* schema = required(*o, "schema", top);
    const boost::json::value* release = required(*o, "release", top);
    const boost::json::value* exe = required(*o, "exe", top);
    const boost::json::value* args = required(*o, "args", top);
    const boost::json::value* files = required(*o, "files", top);
    if (schema == nullptr || release == nullptr || exe == nullptr || args == nullptr ||
        files == nullptr) {
      return false;
    }
    // Any i64 is accepted here; it is the validation that insists on schema 1.
    const auto schema_value = json::as_i64(*schema);
    if (!schema_value)
      return fail("schema: invalid type: " + type_name(*schema) + ", expected i64");
    m.schema = *schema_value;
    if (!string_of(*release, m.release, "release: ") || !string_of(*exe, m.exe, "exe: ")) {
      return false;
    }
    const boost::json::array* arg_list = args->if_array();
    if (arg_list == nullptr)
      return fail("args: invalid type: " + type_name(*args) + ", expected a sequence");
    m.args.resize(arg_list->size());
    for (std::size_t i = 0; i < arg_list->size(); ++i) {
      if (!string_of((*arg_list)[i], m.args[i], "args[" + std::to_string(i) + "]: ")) return false;
    }
    const boost::json::array* file_list = files->if_array();
    if (file_list == nullptr)
      return fail("files: invalid type: " + type_name(*files) + ", expected a sequence");
    m.files.resize(file_list->size());
    for (std::size_t i = 0; i < file_list->size(); ++i) {
      if (!file_entry((*file_list)[i], m.files[i], i)) return false;
    }
    // Absent packs leave the list empty, but null is present and not an array, so it fails, unlike
    // a null "client_commit".
    if (const boost::json::value* packs = o->if_contains("packs")) {
      const boost::json::array* pack_list = packs->if_array();
      if (pack_list == nullptr)
        return fail("packs: invalid type: " + type_name(*packs) + ", expected a sequence");
      m.packs.resize(pack_list->size());
      for (std::size_t i = 0; i < pack_list->size(); ++i) {
        if (!pack((*pack_list)[i], m.packs[i], i)) return false;
      }
    }
    return opt_string(*o, "client_commit", m.client_commit) &&
           opt_string(*o, "exe_commit", m.exe_commit) && opt_string(*o, "assets", m.assets);
  }
};

std::expected<Manifest, TrustError> invalid(std::string message) {
  return std::unexpected(trust_error::Invalid{std::move(message)});
}

}  // namespace

// Counts every problem but keeps the text of the first kMaxManifestProblems only, which bounds the
// message for a manifest with many bad entries.
void ManifestProblems::add(std::string problem) {
  if (shown_.size() < kMaxManifestProblems) shown_.push_back(std::move(problem));
  ++count_;
}

std::string ManifestProblems::message() const {
  std::string text;
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    if (i > 0) text += "; ";
    text += shown_[i];
  }
  // Three problems past the limit add " (+3 more)" after the texts that were kept.
  if (count_ > shown_.size()) text += " (+" + std::to_string(count_ - shown_.size()) + " more)";
  return text;
}

// Accepts a relative path with forward slashes whose components Windows can store under exactly
// the name given. Characters are checked first, then length and encoding, then each component.
bool is_safe_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t scalars = 0;
  for (const char ch : path) {
    // As a signed char, a byte above 0x7F would be negative and fall under the control character
    // test below, refusing every non-ASCII name.
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) != 0x80) ++scalars;  // every byte that is not a continuation byte
    if (c < 0x20 || ch == '\\' || ch == ':' || ch == '<' || ch == '>' || ch == '"' || ch == '|' ||
        ch == '?' || ch == '*') {
      return false;
    }
  }
  // Counting lead bytes gives the number of scalars only in valid UTF-8, so both tests have to
  // hold. A name such as "é.txt" has 6 bytes but counts as 5.
  if (scalars > kMaxPathScalars || !unicode::is_valid_utf8(path)) return false;
  std::size_t start = 0;
  // The text after the last slash is checked too, even when it is empty, so "a/" and "a//b" both
  // fail on an empty component.
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!is_component_ok(component)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Each opening brace has to begin "{user}". "--name={user}" passes; "{{user}" fails at its first
// brace, and "{use" fails because the text ends early. A closing brace on its own is not looked
// at.
bool is_arg_text_ok(std::string_view text) {
  for (std::size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
    if (text.substr(i, 6) != "{user}") return false;
  }
  return true;
}

// An empty array passes, while a missing member does not.
bool check_args(const boost::json::value* args) {
  if (args == nullptr || !args->is_array()) return false;
  for (const boost::json::value& item : args->get_array()) {
    if (!item.is_string() || !is_arg_text_ok(item.get_string())) return false;
  }
  return true;
}

namespace manifest_internal {

// A list is a 72-byte header and one or more 40-byte records, at most one record per 64 bytes of
// file plus one. For a file of 1000 bytes that is 1000 / 64 + 1 = 16 records, so the sizes allowed
// run from 112 to 712 in steps of 40.
bool is_chunk_list_size_ok(std::uint64_t list_size, std::uint64_t file_size) {
  constexpr std::uint64_t kHeaderBytes = 72;
  constexpr std::uint64_t kRecordBytes = 40;
  constexpr std::uint64_t kSmallestChunkMin = 64;
  // This has to come first: below 72, the unsigned subtraction in the next test would wrap to a
  // huge number.
  if (list_size < kHeaderBytes + kRecordBytes) return false;
  if ((list_size - kHeaderBytes) % kRecordBytes != 0) return false;
  // Counted in records, so that no bound overflows for any file size.
  return (list_size - kHeaderBytes) / kRecordBytes <= file_size / kSmallestChunkMin + 1;
}

// The reference validation over a generic JSON value, exactly as the rules are worded. The
// launcher uses the streaming validate_manifest below; tests and the fuzzer compare the two.
std::expected<Manifest, TrustError> validate_manifest_reference(std::string_view bytes,
                                                                std::string_view expected_sha256,
                                                                std::string_view expected_release) {
  // 1. The pinned hash.
  const std::string actual = sha256_hex(bytes);
  if (actual != expected_sha256) {
    // The computed hash is plain hex and can be cut by bytes; the expected one is the caller's
    // text, so it is cut by code points to keep a character whole.
    return invalid("manifest sha256 " + actual.substr(0, 16) + " != pointer " +
                   std::string(unicode::first_code_points(expected_sha256, 16)));
  }
  // 2. One JSON value, read strictly, into a monotonic arena freed in one go.
  boost::json::monotonic_resource arena;
  // The parsed value lives in the arena. Being declared after it, the value is destroyed before
  // it, and this order has to stay.
  auto parsed = json::parse(bytes, boost::json::storage_ptr(&arena));
  if (!parsed) return invalid("manifest is not JSON");
  const boost::json::value& root = *parsed;
  // 3. Schema and release.
  const boost::json::object* object = root.if_object();
  const boost::json::value* schema = object ? member(*object, "schema") : nullptr;
  const boost::json::value* release = object ? member(*object, "release") : nullptr;
  const auto schema_value = schema ? json::as_i64(*schema) : std::nullopt;
  // A root that is not an object leaves both pointers null and fails here too, so every use of
  // *object below is on a real object.
  if (!schema_value || *schema_value != 1 || release == nullptr || !release->is_string() ||
      release->get_string() != expected_release) {
    return invalid("manifest schema or release name differs");
  }
  // 4. Files.
  const boost::json::value* files_value = member(*object, "files");
  if (files_value == nullptr || !files_value->is_array() || files_value->get_array().empty()) {
    return invalid("manifest has no files");
  }
  const boost::json::array& files = files_value->get_array();
  // 5. Packs, when present (null counts as present).
  std::vector<std::uint64_t> pack_sizes;
  if (const boost::json::value* packs = member(*object, "packs")) {
    if (!packs->is_array()) return invalid("manifest packs malformed");
    pack_sizes.reserve(packs->get_array().size());
    for (const boost::json::value& pack : packs->get_array()) {
      const boost::json::object* p = pack.if_object();
      const boost::json::value* s = p != nullptr ? member(*p, "s") : nullptr;
      const auto size = s != nullptr ? json::as_u64(*s) : std::nullopt;
      // A size can only have come from an object, so testing it first keeps *p from being a null
      // dereference.
      if (!size || !is_hash(member(*p, "h"))) return invalid("manifest packs malformed");
      // Kept in array order, because an entry's "k" is used as an index into this list.
      pack_sizes.push_back(*size);
    }
  }

  ManifestProblems problems;
  const auto add = [&](std::string problem) { problems.add(std::move(problem)); };

  // 6. Each entry: path, duplicates, form, pack segment.
  std::unordered_set<std::string> seen;
  seen.reserve(files.size());
  static const boost::json::string kEmpty;
  for (const boost::json::value& entry : files) {
    const boost::json::object* e = entry.if_object();
    const boost::json::value* p_value = e ? member(*e, "p") : nullptr;
    const std::string_view p = (p_value != nullptr && p_value->is_string())
                                   ? std::string_view(p_value->get_string())
                                   : std::string_view();
    // An entry that is not an object, or has no string "p", ends up with an empty path and is
    // refused here. The code below relies on this when it uses *e.
    if (!is_safe_path(p)) {
      add("path refused: " + std::string(p));
      continue;
    }
    // "Data/A.bin" and "data/a.bin" are one file where names ignore case, so the lower-cased form
    // is compared. A duplicate is still checked further, so its other faults are reported too.
    if (!seen.insert(lower_path(p)).second) add("duplicate path: " + std::string(p));

    const bool hash_ok = is_hash(member(*e, "h"));
    const bool size_ok = is_u64(member(*e, "s"));
    const boost::json::value* z = member(*e, "z");
    const bool zstd = z != nullptr && z->is_string() && z->get_string() == "zstd";
    const bool raw = z != nullptr && z->is_string() && z->get_string() == "raw";
    // The compressed size is demanded for zstd only; a raw entry is not tested for "zs" here.
    const bool well_formed = hash_ok && size_ok && ((zstd && is_u64(member(*e, "zs"))) || raw);
    if (!well_formed) add("entry malformed: " + std::string(p));

    // The chunk list, when there is one (null is none): its hash and a size the entry allows.
    const boost::json::value* c = member(*e, "c");
    if (c != nullptr && !c->is_null()) {
      const boost::json::object* list = c->if_object();
      const boost::json::value* list_size = list != nullptr ? member(*list, "s") : nullptr;
      const auto list_bytes = list_size != nullptr ? json::as_u64(*list_size) : std::nullopt;
      const boost::json::value* file_size = member(*e, "s");
      const auto file_bytes = file_size != nullptr ? json::as_u64(*file_size) : std::nullopt;
      // The limit depends on the file size, so an entry with a chunk list but no usable "s" is
      // reported twice, as malformed and for its list.
      if (list == nullptr || !is_hash(member(*list, "h")) || !list_bytes || !file_bytes ||
          !is_chunk_list_size_ok(*list_bytes, *file_bytes)) {
        add("chunk list malformed: " + std::string(p));
      }
    }

    const boost::json::value* k = member(*e, "k");
    const boost::json::value* o = member(*e, "o");
    // With neither field there is no segment to check, and one without the other does not describe
    // a segment. Presence is what counts, so a member set to null is not absent here.
    if (k == nullptr && o == nullptr) continue;
    if (k == nullptr || o == nullptr) {
      add("pack fields incomplete: " + std::string(p));
      continue;
    }
    // The segment holds the bytes as stored: the compressed size for zstd, the file size
    // otherwise.
    const boost::json::value* length_value = zstd ? member(*e, "zs") : member(*e, "s");
    const auto index = json::as_u64(*k);
    const auto offset = json::as_u64(*o);
    const auto length = length_value ? json::as_u64(*length_value) : std::nullopt;
    // Without packs the size list is empty, so any index is out of range.
    bool segment_ok = index && offset && length && *index < pack_sizes.size();
    if (segment_ok) {
      std::uint64_t end = 0;
      // In a pack of 1000 bytes, offset 900 with length 100 ends at 1000 and fits, while length
      // 101 does not. Without the overflow test, offset 2^64 - 1 with length 2 would wrap to 1 and
      // seem to fit.
      segment_ok = !__builtin_add_overflow(*offset, *length, &end) &&
                   end <= pack_sizes[static_cast<std::size_t>(*index)];
    }
    if (!segment_ok) add("pack segment out of range: " + std::string(p));
  }

  // 7. The executable names a listed file (compared lower-cased).
  const boost::json::value* exe_value = member(*object, "exe");
  const std::string_view exe = (exe_value != nullptr && exe_value->is_string())
                                   ? std::string_view(exe_value->get_string())
                                   : std::string_view();
  // The path rule runs first, so only valid UTF-8 reaches the lower-casing. Refused entries never
  // entered the set, so an executable that names one is reported as well.
  if (!is_safe_path(exe) || !seen.contains(lower_path(exe))) {
    add("exe " + std::string(exe) + " is not a listed file");
  }
  // 8. Arguments.
  if (!check_args(member(*object, "args"))) {
    add("args must be strings with only the {user} placeholder");
  }
  // 9. The collected problems.
  if (problems.any()) return invalid(problems.message());
  // 10. The record.
  Manifest manifest;
  Reader reader;
  // This can still fail after the checks above, which do not look at everything: a numeric
  // "client_commit", or a raw entry whose "zs" is a string, is first noticed here.
  if (!reader.manifest(root, manifest)) return invalid("manifest: " + reader.error);
  return manifest;
}

}  // namespace manifest_internal

// Writes an absent optional field as null instead of leaving it out, and packs as an array even
// when empty, since Reader refuses null there.
std::string to_json(const Manifest& m) {
  boost::json::object out;
  // The return type is spelled out because the two returns differ in type; nullptr becomes a JSON
  // null.
  const auto opt_text = [](const std::optional<std::string>& v) -> boost::json::value {
    if (v) return boost::json::value(*v);
    return nullptr;
  };
  const auto opt_u64 = [](const std::optional<std::uint64_t>& v) -> boost::json::value {
    if (v) return boost::json::value(*v);
    return nullptr;
  };
  const auto opt_list = [](const std::optional<ChunkListRef>& v) -> boost::json::value {
    if (v) return boost::json::object{{"h", v->h}, {"s", v->s}};
    return nullptr;
  };
  out["schema"] = m.schema;
  out["release"] = m.release;
  out["exe"] = m.exe;
  boost::json::array args;
  for (const auto& a : m.args) args.emplace_back(a);
  out["args"] = std::move(args);
  boost::json::array files;
  for (const FileEntry& f : m.files) {
    files.emplace_back(boost::json::object{{"p", f.p},
                                           {"h", f.h},
                                           {"s", f.s},
                                           {"z", f.z},
                                           {"zs", opt_u64(f.zs)},
                                           {"k", opt_u64(f.k)},
                                           {"o", opt_u64(f.o)},
                                           {"c", opt_list(f.c)}});
  }
  out["files"] = std::move(files);
  boost::json::array packs;
  for (const PackRef& p : m.packs) packs.emplace_back(boost::json::object{{"h", p.h}, {"s", p.s}});
  out["packs"] = std::move(packs);
  out["client_commit"] = opt_text(m.client_commit);
  out["exe_commit"] = opt_text(m.exe_commit);
  out["assets"] = opt_text(m.assets);
  return json::serialize(out);
}

}  // namespace orv

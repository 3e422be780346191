#include "release_builder/release_builder.hpp"

#include <zstd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <tuple>
#include <utility>

#include "base/path_text.hpp"
#include "base/release_name.hpp"
#include "base/result.hpp"
#include "base/sha256.hpp"
#include "base/str_cat.hpp"
#include "base/unicode.hpp"
#include "platform/platform.hpp"
#include "release_builder/chunked_form.hpp"
#include "store/chunk_list.hpp"
#include "verify/keys.hpp"

namespace orv::publish {

namespace fs = std::filesystem;

namespace {

struct Source {
  std::string path;  // "/" separated, relative to `from`
  fs::path file;
};

std::expected<std::string, std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(str_cat("read ", path_text(path), ": cannot open"));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::unexpected(str_cat("read ", path_text(path), ": read failed"));
  return std::move(s).str();
}

// Every file of the mirror tree is written whole and flushed before it takes its name, so
// that a crash of the builder never leaves a truncated blob or manifest for the mirrors.
std::expected<void, std::string> write_all(const fs::path& path, std::string_view data) {
  Platform& platform = Platform::native();
  if (auto created = platform.create_dirs(path.parent_path()); !created) {
    return std::unexpected(
        str_cat("create ", path_text(path.parent_path()), ": ", created.error().text));
  }
  std::filesystem::path temp_stem = path;
  temp_stem += ".tmp~";
  if (auto written = platform.replace_file(path, temp_stem, data); !written) {
    return std::unexpected(str_cat("write ", path_text(path), ": ", written.error().text));
  }
  return {};
}

// Spreads objects over subfolders by the first two hash digits: kind "blobs" and hash "ab12..."
// give "blobs/ab/ab12...".
std::string object_path(std::string_view kind, std::string_view hash) {
  return str_cat(kind, "/", hash.substr(0, 2), "/", hash);
}

struct Stored {
  std::string h;
  std::uint64_t s = 0;
  bool zstd = false;
  std::uint64_t zs = 0;
  std::optional<std::uint64_t> k;
  std::optional<std::uint64_t> o;
  std::optional<ChunkListRef> c;
};

std::string changed_while_read(const fs::path& file) {
  return str_cat("read ", path_text(file), ": the file changed while it was read");
}

// A large object is written under this name beside the blobs' folders and renamed into
// place once whole and flushed; on every other way out the file is removed, so that no
// failure leaves a half-written object behind.
class TempObject {
 public:
  explicit TempObject(fs::path path) : path_(std::move(path)) {}
  ~TempObject() {
    if (!path_.empty()) std::ignore = Platform::native().remove_file(path_);
  }
  TempObject(const TempObject&) = delete;
  TempObject& operator=(const TempObject&) = delete;

  const fs::path& path() const { return path_; }
  // The file has been renamed away: nothing is left to remove.
  void placed() { path_.clear(); }

 private:
  fs::path path_;
};

std::expected<std::unique_ptr<File>, std::string> open_source(const fs::path& file) {
  auto opened = Platform::native().open_read(file);
  if (!opened) return std::unexpected(str_cat("read ", path_text(file), ": ", opened.error().text));
  return std::move(opened).value();
}

// Copies `file` as it is to `sink`, checking that it still has the content `h` it was
// chunked with.
std::expected<void, std::string> copy_raw(const fs::path& file, std::string_view h, File& sink,
                                          const fs::path& sink_path) {
  ASSIGN_OR_RETURN(std::unique_ptr<File> source, open_source(file));
  Sha256 sha;
  std::string buffer(1u << 20, '\0');
  for (;;) {
    auto n = source->read(buffer.data(), buffer.size());
    if (!n) return std::unexpected(str_cat("read ", path_text(file), ": ", n.error().text));
    if (*n == 0) break;
    const std::string_view bytes(buffer.data(), *n);
    sha.update(bytes);
    if (auto written = sink.write(bytes); !written) {
      return std::unexpected(str_cat("write ", path_text(sink_path), ": ", written.error().text));
    }
  }
  if (sha.finish_hex() != h) return std::unexpected(changed_while_read(file));
  return {};
}

// Stores a file of at least the chunk threshold: its object at blobs/hh/h (the frames of its
// chunks back to back, or the file itself when they are no smaller) and its chunk list at
// chunks/hh/H, unless an equal file already has them. Gives the file's hash.
std::expected<std::string, std::string> store_chunked(const BuildOptions& options,
                                                      const fs::path& file, std::uint64_t size,
                                                      std::map<std::string, Stored>& by_hash) {
  Platform& platform = Platform::native();
  const fs::path blobs = options.out / "blobs";
  if (auto created = platform.create_dirs(blobs); !created) {
    return std::unexpected(str_cat("create ", path_text(blobs), ": ", created.error().text));
  }
  // The object's name is known only once the whole file has been read.
  TempObject temp(blobs / "chunked.tmp~");
  const auto write_error = [&](const OsError& e) {
    return std::unexpected(str_cat("write ", path_text(temp.path()), ": ", e.text));
  };
  ASSIGN_OR_RETURN(std::unique_ptr<File> source, open_source(file));
  auto opened = platform.open_write(temp.path(), ExistingContent::kTruncate);
  if (!opened) return write_error(opened.error());
  File& sink = **opened;

  const ReadBytes read = [&](char* data,
                             std::size_t length) -> std::expected<std::size_t, std::string> {
    auto n = source->read(data, length);
    if (!n) return std::unexpected(str_cat("read ", path_text(file), ": ", n.error().text));
    return *n;
  };
  const WriteFrame write = [&](std::string_view frame) -> std::expected<void, std::string> {
    if (auto written = sink.write(frame); !written) return write_error(written.error());
    return {};
  };
  ChunkedOptions chunked;
  chunked.params = options.chunk_params;
  chunked.zstd_level = options.zstd_level;
  chunked.threads = options.compress_threads;
  ASSIGN_OR_RETURN(ChunkList list, encode_chunked(read, write, chunked));
  source.reset();
  if (list.file_size != size) return std::unexpected(changed_while_read(file));
  std::string h = to_hex(list.file_sha256);
  if (by_hash.contains(h)) return h;

  std::uint64_t frames = 0;
  for (const ChunkRecord& chunk : list.chunks) frames += chunk.frame_length;
  Stored st;
  st.h = h;
  st.s = size;
  st.zstd = frames < size;
  st.zs = frames;
  if (!st.zstd) {
    // Incompressible: the object is the file itself, each chunk's "frame" its bytes.
    if (auto rewound = sink.seek(0); !rewound) return write_error(rewound.error());
    if (auto emptied = sink.truncate(0); !emptied) return write_error(emptied.error());
    RETURN_IF_ERROR(copy_raw(file, h, sink, temp.path()));
    list.form = ChunkForm::kRaw;
    for (ChunkRecord& chunk : list.chunks) chunk.frame_length = chunk.length;
  }
  if (auto synced = sink.sync(); !synced) return write_error(synced.error());
  if (auto closed = sink.close(); !closed) return write_error(closed.error());

  const fs::path place = options.out / object_path("blobs", h);
  const auto place_error = [&](const OsError& e) {
    return std::unexpected(str_cat("write ", path_text(place), ": ", e.text));
  };
  if (auto created = platform.create_dirs(place.parent_path()); !created) {
    return place_error(created.error());
  }
  if (auto renamed = platform.rename(temp.path(), place); !renamed) {
    return place_error(renamed.error());
  }
  temp.placed();
  // The new name itself must survive a crash, as replace_file makes sure for small files.
  if (auto flushed = platform.flush(place.parent_path()); !flushed) {
    return place_error(flushed.error());
  }

  const std::string bytes = serialize_chunk_list(list);
  const std::string list_hash = sha256_hex(bytes);
  RETURN_IF_ERROR(write_all(options.out / object_path("chunks", list_hash), bytes));
  st.c = ChunkListRef{list_hash, bytes.size()};
  by_hash[h] = std::move(st);
  return h;
}

}  // namespace

std::string BuildResult::json_line() const {
  boost::json::object o;
  o["release"] = release;
  o["manifest_sha256"] = manifest_sha256;
  o["files"] = files;
  o["bytes"] = bytes;
  return boost::json::serialize(o);
}

std::expected<BuildResult, std::string> build_release(const BuildOptions& options) {
  // A release no channel pointer can name would be published in vain, and the launcher
  // would refuse its folder.
  if (!is_release_name(options.release)) {
    return std::unexpected(
        str_cat("release name ", options.release, " is not one a channel pointer can carry"));
  }
  std::error_code ec;
  if (!fs::is_directory(options.from, ec)) {
    return std::unexpected(str_cat("not a folder: ", path_text(options.from)));
  }
  std::vector<Source> sources;
  std::vector<std::string> problems;
  for (fs::recursive_directory_iterator it(options.from, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto status = it->symlink_status();
    if (fs::is_directory(status)) continue;
    std::string rel = fs::relative(it->path(), options.from).generic_string();
    if (!fs::is_regular_file(status)) {
      problems.push_back(str_cat("not a regular file: ", rel));
      continue;
    }
    if (options.is_safe_path && !options.is_safe_path(rel)) {
      problems.push_back(str_cat("path refused: ", rel));
      continue;
    }
    sources.push_back({std::move(rel), it->path()});
  }
  if (ec) return std::unexpected(str_cat("list ", path_text(options.from), ": ", ec.message()));
  std::sort(sources.begin(), sources.end(),
            [](const Source& a, const Source& b) { return a.path < b.path; });
  // Two paths that differ only in case would collide on the player's file system.
  std::map<std::string, std::string> folded;
  for (const Source& s : sources) {
    auto [it, fresh] = folded.emplace(unicode::to_lower(s.path), s.path);
    if (!fresh) problems.push_back(str_cat("duplicate path: ", s.path));
  }
  if (sources.empty() && problems.empty()) problems.push_back("no files");
  if (!valid_chunk_params(options.chunk_params)) {
    problems.push_back(str_cat("chunk parameters ", options.chunk_params.min, "/",
                               options.chunk_params.average, "/", options.chunk_params.max,
                               " cannot cut"));
  }
  const std::string exe_folded = unicode::to_lower(options.exe);
  if (!folded.contains(exe_folded)) {
    problems.push_back(str_cat("exe ", options.exe, " is not a listed file"));
  }
  if (!problems.empty()) {
    std::string message;
    for (const std::string& p : problems) message += (message.empty() ? "" : "; ") + p;
    return std::unexpected(message);
  }

  // Blobs, once per distinct content.
  std::map<std::string, Stored> by_hash;
  std::vector<std::pair<std::string, std::string>> files;  // path, hash
  std::vector<std::string> small;                          // hashes, in path order, once
  std::map<std::string, std::string> small_forms;
  std::uint64_t bytes = 0;
  // An empty file has no chunk to list, whatever the threshold.
  const std::uint64_t chunk_threshold = std::max<std::uint64_t>(options.chunk_threshold, 1);
  for (const Source& s : sources) {
    auto info = Platform::native().stat(s.file);
    if (!info) return std::unexpected(str_cat("read ", path_text(s.file), ": ", info.error().text));
    if (info->size >= chunk_threshold) {
      ASSIGN_OR_RETURN(std::string h, store_chunked(options, s.file, info->size, by_hash));
      bytes += info->size;
      files.emplace_back(s.path, std::move(h));
      continue;
    }
    ASSIGN_OR_RETURN(auto data, read_all(s.file));
    const std::string h = sha256_hex(data);
    bytes += data.size();
    files.emplace_back(s.path, h);
    if (by_hash.contains(h)) continue;
    std::string frame(ZSTD_compressBound(data.size()), '\0');
    const std::size_t n =
        ZSTD_compress(frame.data(), frame.size(), data.data(), data.size(), options.zstd_level);
    if (ZSTD_isError(n)) return std::unexpected(str_cat("zstd: ", ZSTD_getErrorName(n)));
    frame.resize(n);
    Stored st;
    st.h = h;
    st.s = data.size();
    st.zstd = frame.size() < data.size();
    st.zs = frame.size();
    const std::string& form = st.zstd ? frame : data;
    RETURN_IF_ERROR(write_all(options.out / object_path("blobs", h), form));
    if (form.size() <= options.pack_file_limit) {
      small.push_back(h);
      small_forms[h] = form;
    }
    by_hash[h] = std::move(st);
  }

  // Packs of small files, back to back in path order.
  boost::json::array packs;
  if (small.size() >= options.pack_min_files) {
    std::string pack;
    std::vector<std::string> members;
    // Where the launcher's current request over this pack began, and how many requests a
    // fetch of the whole pack takes so far.
    std::uint64_t request_start = 0;
    std::uint64_t requests = 0;
    const std::uint64_t span = std::max<std::uint64_t>(options.pack_request_span, 1);
    const std::uint64_t request_limit = std::max<std::uint64_t>(options.pack_size_limit / span, 1);
    auto close_pack = [&]() -> std::expected<void, std::string> {
      if (members.empty()) return {};
      const std::string ph = sha256_hex(pack);
      RETURN_IF_ERROR(write_all(options.out / object_path("packs", ph), pack));
      for (const std::string& h : members) by_hash[h].k = packs.size();
      boost::json::object ref;
      ref["h"] = ph;
      ref["s"] = pack.size();
      packs.push_back(std::move(ref));
      pack.clear();
      members.clear();
      request_start = 0;
      requests = 0;
      return {};
    };
    for (const std::string& h : small) {
      const std::string& form = small_forms[h];
      const std::uint64_t end = pack.size() + form.size();
      bool opens_request = requests == 0 || end - request_start > span;
      if (!pack.empty() &&
          (end > options.pack_size_limit || (opens_request && requests == request_limit))) {
        RETURN_IF_ERROR(close_pack());
        opens_request = true;
      }
      if (opens_request) {
        request_start = pack.size();
        ++requests;
      }
      by_hash[h].o = pack.size();
      pack += form;
      members.push_back(h);
    }
    RETURN_IF_ERROR(close_pack());
  }

  boost::json::object manifest;
  manifest["schema"] = 1;
  manifest["release"] = options.release;
  manifest["exe"] = folded[exe_folded];
  boost::json::array args;
  for (const std::string& a : options.args) args.emplace_back(a);
  manifest["args"] = std::move(args);
  boost::json::array entries;
  for (const auto& [path, h] : files) {
    const Stored& st = by_hash[h];
    boost::json::object e;
    e["p"] = path;
    e["h"] = h;
    e["s"] = st.s;
    e["z"] = st.zstd ? "zstd" : "raw";
    if (st.zstd) e["zs"] = st.zs;
    if (st.k) {
      e["k"] = *st.k;
      e["o"] = st.o.value_or(0);
    }
    if (st.c) {
      boost::json::object c;
      c["h"] = st.c->h;
      c["s"] = st.c->s;
      e["c"] = std::move(c);
    }
    entries.push_back(std::move(e));
  }
  manifest["files"] = std::move(entries);
  manifest["packs"] = std::move(packs);
  const std::string text = boost::json::serialize(manifest);
  RETURN_IF_ERROR(write_all(options.out / "releases" / (options.release + ".json"), text));
  return BuildResult{options.release, sha256_hex(text), files.size(), bytes};
}

}  // namespace orv::publish

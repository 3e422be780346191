#include "release_builder/release_builder.hpp"

#include <zstd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "base/path_text.hpp"
#include "base/release_name.hpp"
#include "base/result.hpp"
#include "base/sha256.hpp"
#include "base/str_cat.hpp"
#include "base/unicode.hpp"
#include "platform/platform.hpp"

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
};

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
  for (const Source& s : sources) {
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
    entries.push_back(std::move(e));
  }
  manifest["files"] = std::move(entries);
  manifest["packs"] = std::move(packs);
  const std::string text = boost::json::serialize(manifest);
  RETURN_IF_ERROR(write_all(options.out / "releases" / (options.release + ".json"), text));
  return BuildResult{options.release, sha256_hex(text), files.size(), bytes};
}

}  // namespace orv::publish

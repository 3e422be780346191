#include "release_builder/release_builder.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/sha256.hpp"
#include "net/pack_transfer.hpp"
#include "net/testing/fault_mirror.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/skip.hpp"
#include "release_builder/chunked_form.hpp"
#include "store/blob_store.hpp"
#include "store/chunk_list.hpp"
#include "store/chunker.hpp"
#include "store/store_layout.hpp"
#include "verify/keys.hpp"
#include "verify/manifest.hpp"

namespace orv::publish {
namespace {

using testing::TempFolder;

namespace fs = std::filesystem;

// A stand-in for the manifest's path rule, enough for these tests.
bool simple_path_rule(std::string_view p) {
  return !p.empty() && p.find(':') == std::string_view::npos &&
         p.find('\\') == std::string_view::npos && !p.ends_with('.') && !p.ends_with(' ');
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class Builder : public ::testing::Test {
 protected:
  void SetUp() override {
    write(root_ / "game" / "bin" / "game.exe", std::string(5000, 'x'));
    write(root_ / "game" / "readme.txt", "hello");
    write(root_ / "game" / "data" / "same1.dat", "identical content");
    write(root_ / "game" / "data" / "same2.dat", "identical content");
    std::string noise;
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 4000; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      noise += static_cast<char>(x >> 56);
    }
    write(root_ / "game" / "data" / "noise.bin", noise);
    for (int i = 0; i < 6; ++i) {
      write(root_ / "game" / "small" / ("s" + std::to_string(i)),
            std::string(300 + i, static_cast<char>('a' + i)));
    }
  }
  BuildOptions options(const fs::path& out) {
    BuildOptions o;
    o.from = root_ / "game";
    o.release = "2026.12.15-1";
    o.exe = "bin/game.exe";
    o.args = {"--user", "{user}"};
    o.out = out;
    o.is_safe_path = simple_path_rule;
    return o;
  }
  TempFolder temp_;
  const fs::path root_ = temp_.path();
};

TEST_F(Builder, WritesBlobsPacksAndManifest) {
  auto built = build_release(options(root_ / "m1"));
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->files, 11u);
  const std::string text = read(root_ / "m1" / "releases" / "2026.12.15-1.json");
  EXPECT_EQ(built->manifest_sha256, sha256_hex(text));
  EXPECT_EQ(built->json_line(),
            "{\"release\":\"2026.12.15-1\",\"manifest_sha256\":\"" + built->manifest_sha256 +
                "\",\"files\":11,\"bytes\":" + std::to_string(built->bytes) + "}");
  const auto m = boost::json::parse(text).as_object();
  EXPECT_EQ(m.at("exe").as_string(), "bin/game.exe");
  const auto& files = m.at("files").as_array();
  ASSERT_EQ(files.size(), 11u);
  EXPECT_EQ(files[0].as_object().at("p").as_string(), "bin/game.exe");  // byte order
  // Equal files are one blob.
  std::set<std::string> hashes;
  for (const auto& f : files) hashes.insert(std::string(f.as_object().at("h").as_string()));
  EXPECT_EQ(hashes.size(), 10u);
  std::size_t blobs = 0;
  for (const auto& e : fs::recursive_directory_iterator(root_ / "m1" / "blobs")) {
    blobs += e.is_regular_file();
  }
  EXPECT_EQ(blobs, 10u);
  // The compressible executable travels as zstd, the noise raw; small ones sit in a pack.
  for (const auto& f : files) {
    const auto& o = f.as_object();
    if (o.at("p").as_string() == "bin/game.exe") {
      EXPECT_EQ(o.at("z").as_string(), "zstd");
    }
    if (o.at("p").as_string() == "data/noise.bin") {
      EXPECT_EQ(o.at("z").as_string(), "raw");
    }
    EXPECT_TRUE(o.contains("k"));
  }
  ASSERT_EQ(m.at("packs").as_array().size(), 1u);
}

TEST_F(Builder, DeterministicOutput) {
  auto a = build_release(options(root_ / "a"));
  auto b = build_release(options(root_ / "b"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->manifest_sha256, b->manifest_sha256);
  for (const auto& e : fs::recursive_directory_iterator(root_ / "a")) {
    if (!e.is_regular_file()) continue;
    const auto rel = fs::relative(e.path(), root_ / "a");
    EXPECT_EQ(read(e.path()), read(root_ / "b" / rel)) << rel;
  }
}

TEST_F(Builder, RefusedNamesAreEachNamed) {
  ORV_SKIP_ON_WINDOWS(
      "Windows file names hold no colon and end in no dot, so these files "
      "cannot be made there");
  write(root_ / "game" / "bad:name", "x");
  write(root_ / "game" / "dir" / "trailing.", "y");
  auto built = build_release(options(root_ / "m"));
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().find("path refused: bad:name"), std::string::npos) << built.error();
  EXPECT_NE(built.error().find("path refused: dir/trailing."), std::string::npos) << built.error();
  auto o = options(root_ / "m");
  o.exe = "missing.exe";
  fs::remove(root_ / "game" / "bad:name");
  fs::remove(root_ / "game" / "dir" / "trailing.");
  EXPECT_EQ(build_release(o).error(), "exe missing.exe is not a listed file");

  // The launcher would delete a release folder named ".-1" at every start.
  o = options(root_ / "m");
  o.release = ".-1";
  EXPECT_EQ(build_release(o).error(), "release name .-1 is not one a channel pointer can carry");
  EXPECT_FALSE(fs::exists(root_ / "m" / "releases"));
}

TEST_F(Builder, NoPacksBelowTheMinimum) {
  auto o = options(root_ / "m");
  o.pack_min_files = 100;
  auto built = build_release(o);
  ASSERT_TRUE(built);
  const auto m =
      boost::json::parse(read(root_ / "m" / "releases" / "2026.12.15-1.json")).as_object();
  EXPECT_TRUE(m.at("packs").as_array().empty());
  for (const auto& f : m.at("files").as_array()) EXPECT_FALSE(f.as_object().contains("k"));
}

// A fresh install fetches a whole pack in as few range requests as its size allows: the
// builder lays files out so that the launcher's requests end at file boundaries, where a pack
// filled blindly up to its limit takes one request more.
TEST_F(Builder, WholePacksNeedNoExtraRequest) {
  EXPECT_EQ(BuildOptions{}.pack_request_span, kPackMaxSpan);
  fs::remove_all(root_ / "game" / "small");
  std::uint64_t x = 2463534242ull;
  const auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  // Incompressible files of 700,000 bytes: 11 fit in one request, 23 in a pack filled up to
  // its 16 MiB, which would then take three requests where two hold 22 of them.
  constexpr std::uint64_t kFile = 700000;
  for (int i = 0; i < 60; ++i) {
    std::string body(kFile, '\0');
    for (std::size_t at = 0; at < body.size(); at += 8) {
      const std::uint64_t word = next();
      std::memcpy(body.data() + at, &word, std::min<std::size_t>(8, body.size() - at));
    }
    write(root_ / "game" / "many" / ("f" + std::to_string(i)), body);
  }
  BuildOptions o = options(root_ / "m");
  o.pack_size_limit = 16u << 20;
  ASSERT_TRUE(build_release(o));
  auto manifest = read_manifest(read(root_ / "m" / "releases" / "2026.12.15-1.json"));
  ASSERT_TRUE(manifest) << manifest.error();
  ASSERT_GE(manifest->packs.size(), 3u);

  // Every blob once, as a fresh install asks for them.
  std::vector<FileEntry> needed;
  std::set<std::string> seen;
  for (const FileEntry& e : manifest->files) {
    if (seen.insert(e.h).second) needed.push_back(e);
  }
  const TransferPlan plan = plan_transfer(needed, {}, manifest->packs);
  std::vector<std::uint64_t> requests(manifest->packs.size());
  for (const PackSegment& segment : plan.segments) ++requests[segment.pack];
  for (std::size_t k = 0; k < manifest->packs.size(); ++k) {
    const std::uint64_t size = manifest->packs[k].s;
    EXPECT_LE(size, o.pack_size_limit);
    EXPECT_EQ(requests[k], (size + kPackMaxSpan - 1) / kPackMaxSpan) << "pack " << k;
    // Every pack but the last is nearly full: no more than one file's room left per request.
    if (k + 1 < manifest->packs.size()) {
      EXPECT_GT(size, o.pack_size_limit - requests[k] * kFile);
    }
  }
}

// The tree a build writes is what the fetcher reads: serve it and fetch every blob.
TEST_F(Builder, FetchedTreeCommitsEveryBlob) {
  auto built = build_release(options(root_ / "m"));
  ASSERT_TRUE(built);
  orv::testing::FaultMirror mirror;
  for (const auto& e : fs::recursive_directory_iterator(root_ / "m")) {
    if (e.is_regular_file()) {
      mirror.put(fs::relative(e.path(), root_ / "m").generic_string(), read(e.path()));
    }
  }
  auto read_back = read_manifest(read(root_ / "m" / "releases" / "2026.12.15-1.json"));
  ASSERT_TRUE(read_back) << read_back.error();
  const Manifest& manifest = *read_back;
  const fs::path data = root_ / "data";
  Platform& platform = Platform::native();
  ASSERT_TRUE(create_store_folders(platform, data));
  const NetSettings settings;
  HttpClient http(settings.http);
  PauseControl pause;
  FetchEnv env{http,         platform,    data, settings, pause, [](LogLevel, std::string_view) {},
               [](Event) {}, [](Phase) {}};
  auto got = fetch_release_blobs(env, manifest, {mirror.base_url()});
  ASSERT_TRUE(got) << to_diagnostic(got.error());
  for (const FileEntry& e : manifest.files) {
    auto hashed = hash_file(platform, blob_path(data, e.h));
    ASSERT_TRUE(hashed);
    EXPECT_EQ(hashed->sha256, e.h);
  }
  EXPECT_EQ(mirror.requests().size(), 1u);  // every file is small: one request for the pack
  auto copies = materialise_release(platform, data, manifest);
  ASSERT_TRUE(copies);
  EXPECT_EQ(read(data / "releases" / manifest.release / "readme.txt"), "hello");
}

// ---- Large files in chunked form ----

std::uint64_t xorshift(std::uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

// Words drawn from a small vocabulary: compressible as game data is, with no repeat long
// enough to make every chunk alike.
std::string text_like(std::size_t size, std::uint64_t seed) {
  static constexpr std::string_view kWords[] = {
      "sword ", "shield ",  "orvandale ", "quest ", "dragon ", "ember ",
      "keep ",  "{\"hp\":", "12, ",       "\n",     "mana ",   "rune "};
  std::string out;
  while (out.size() < size) out += kWords[xorshift(seed) % std::size(kWords)];
  out.resize(size);
  return out;
}

std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(xorshift(seed) >> 56);
  return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The whole object through one decoding stream, as the launcher reads a blob.
std::string decode_stream(std::string_view object) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  std::string out;
  std::string buffer(ZSTD_DStreamOutSize(), '\0');
  ZSTD_inBuffer in{object.data(), object.size(), 0};
  while (in.pos < in.size) {
    ZSTD_outBuffer zout{buffer.data(), buffer.size(), 0};
    const std::size_t rc = ZSTD_decompressStream(dctx.get(), &zout, &in);
    if (ZSTD_isError(rc)) {
      ADD_FAILURE() << ZSTD_getErrorName(rc);
      return out;
    }
    out.append(buffer.data(), zout.pos);
  }
  return out;
}

// The manifest entry as the launcher reads it, "c" included.
FileEntry entry_of(const boost::json::object& o) {
  FileEntry e;
  e.p = o.at("p").as_string();
  e.h = o.at("h").as_string();
  e.s = o.at("s").to_number<std::uint64_t>();
  e.z = o.at("z").as_string();
  if (o.contains("zs")) e.zs = o.at("zs").to_number<std::uint64_t>();
  if (o.contains("k")) e.k = o.at("k").to_number<std::uint64_t>();
  if (const auto* c = o.if_contains("c")) {
    e.c = ChunkListRef{std::string(c->at("h").as_string()), c->at("s").to_number<std::uint64_t>()};
  }
  return e;
}

std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      tree[fs::relative(e.path(), root).generic_string()] = read(e.path());
    }
  }
  return tree;
}

// Small chunk parameters and threshold, so that a file of a few hundred KiB is cut into a
// thousand chunks over many batches.
class ChunkedBuild : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kThreshold = 16 << 10;
  static ChunkParams params() {
    ChunkParams p;
    p.min = 64;
    p.average = 256;
    p.max = 1024;
    return p;
  }
  void SetUp() override {
    write(game_ / "game.exe", text_like(3000, 1));
    for (int i = 0; i < 4; ++i) write(game_ / "small" / std::to_string(i), text_like(500, 10 + i));
    write(game_ / "data" / "world.pak", text_like(300'000, 2));
    write(game_ / "data" / "copy.pak", text_like(300'000, 2));
    write(game_ / "data" / "edge.pak", text_like(kThreshold, 3));
    write(game_ / "data" / "under.pak", text_like(kThreshold - 1, 4));
    write(game_ / "data" / "noise.pak", random_bytes(70'000, 5));
  }
  BuildOptions options(const fs::path& out, unsigned threads = 0) const {
    BuildOptions o;
    o.from = game_;
    o.release = "2026.12.15-1";
    o.exe = "game.exe";
    o.out = out;
    o.is_safe_path = simple_path_rule;
    o.chunk_threshold = kThreshold;
    o.chunk_params = params();
    o.compress_threads = threads;
    return o;
  }
  std::map<std::string, boost::json::object> entries(const fs::path& out) const {
    const auto m = boost::json::parse(read(out / "releases" / "2026.12.15-1.json")).as_object();
    std::map<std::string, boost::json::object> by_path;
    for (const auto& f : m.at("files").as_array()) {
      by_path[std::string(f.as_object().at("p").as_string())] = f.as_object();
    }
    return by_path;
  }
  TempFolder temp_;
  const fs::path root_ = temp_.path();
  const fs::path game_ = root_ / "game";
};

// What the launcher relies on in a chunked file's object and list: the object decodes as one
// stream to the file; cut by the list's frame lengths, every frame decodes alone to its
// chunk; the chunks are the chunker's; the list holds against its manifest entry.
TEST_F(ChunkedBuild, ObjectAndListAreWhatTheLauncherReads) {
  ASSERT_TRUE(build_release(options(root_ / "m"))) << build_release(options(root_ / "m")).error();
  const auto by_path = entries(root_ / "m");
  struct Case {
    std::string path;
    bool chunked;
    std::string z;
  };
  const Case cases[] = {
      {"data/world.pak", true, "zstd"}, {"data/copy.pak", true, "zstd"},
      {"data/edge.pak", true, "zstd"},  // exactly the threshold
      {"data/noise.pak", true, "raw"},  {"data/under.pak", false, "zstd"},
      {"game.exe", false, "zstd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const FileEntry e = entry_of(by_path.at(c.path));
    const std::string file = read(game_ / c.path);
    const std::string object = read(root_ / "m" / "blobs" / e.h.substr(0, 2) / e.h);
    EXPECT_EQ(e.h, sha256_hex(file));
    EXPECT_EQ(e.z, c.z);
    EXPECT_EQ(object.size(), e.transfer_size());
    ASSERT_EQ(e.c.has_value(), c.chunked);
    if (!c.chunked) continue;
    // Large files never travel in packs, however small their form.
    EXPECT_FALSE(e.k.has_value());
    EXPECT_EQ(e.is_zstd() ? decode_stream(object) : object, file);

    const std::string list_bytes = read(root_ / "m" / "chunks" / e.c->h.substr(0, 2) / e.c->h);
    EXPECT_EQ(list_bytes.size(), e.c->s);
    auto list = parse_chunk_list(list_bytes, e.c->h, e);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->params, params());
    EXPECT_EQ(list->form, e.is_zstd() ? ChunkForm::kZstdFrames : ChunkForm::kRaw);
    std::vector<std::uint32_t> lengths;
    for (const ChunkRecord& chunk : list->chunks) lengths.push_back(chunk.length);
    EXPECT_EQ(lengths, chunk_lengths(as_bytes(file), params()));

    std::size_t at = 0;
    std::size_t frame_at = 0;
    for (std::size_t i = 0; i < list->chunks.size(); ++i) {
      SCOPED_TRACE(i);
      const ChunkRecord& chunk = list->chunks[i];
      const std::string_view frame = std::string_view(object).substr(frame_at, chunk.frame_length);
      const std::string_view expected = std::string_view(file).substr(at, chunk.length);
      std::string decoded(frame);
      if (e.is_zstd()) {
        ZSTD_frameHeader header{};
        ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
        EXPECT_EQ(header.frameContentSize, chunk.length);
        EXPECT_LE(header.windowSize, std::max<std::uint64_t>(chunk.length, 1 << 10));
        decoded.assign(chunk.length + 1, '\0');
        const std::size_t n =
            ZSTD_decompress(decoded.data(), decoded.size(), frame.data(), frame.size());
        ASSERT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
        decoded.resize(n);
      }
      ASSERT_EQ(decoded, expected);
      EXPECT_EQ(to_hex(chunk.sha256), sha256_hex(expected));
      at += chunk.length;
      frame_at += chunk.frame_length;
    }
  }
  // Equal files share their object and their list.
  EXPECT_EQ(by_path.at("data/world.pak"), [&] {
    auto copy = by_path.at("data/copy.pak");
    copy["p"] = "data/world.pak";
    return copy;
  }());
}

// The same game gives the same tree, whichever number of threads compressed it, and no
// temporary file is left in it.
TEST_F(ChunkedBuild, SameTreeWithAnyThreadCount) {
  const unsigned counts[] = {1, 3, 0};
  std::map<std::string, std::string> first;
  for (const unsigned threads : counts) {
    SCOPED_TRACE(threads);
    const fs::path out = root_ / ("m" + std::to_string(threads));
    auto built = build_release(options(out, threads));
    ASSERT_TRUE(built) << built.error();
    auto tree = tree_of(out);
    if (first.empty()) {
      first = std::move(tree);
      continue;
    }
    ASSERT_EQ(tree.size(), first.size());
    for (const auto& [path, bytes] : first) {
      ASSERT_TRUE(tree.contains(path)) << path;
      EXPECT_EQ(tree[path], bytes) << path;
    }
  }
  // One list per distinct large file: the copy shares the original's.
  std::size_t lists = 0;
  for (const auto& [path, bytes] : first) lists += path.starts_with("chunks/");
  EXPECT_EQ(lists, 3u);
}

// A build that fails after a large object was written leaves no temporary file behind, and
// no object under a blob's name.
TEST_F(ChunkedBuild, FailureLeavesNoTemporaryFile) {
  const std::string h = sha256_hex(read(game_ / "data" / "copy.pak"));
  // A file where the object's folder belongs: the rename into place cannot happen.
  write(root_ / "m" / "blobs" / h.substr(0, 2), "in the way");
  auto built = build_release(options(root_ / "m"));
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().find(h), std::string::npos) << built.error();
  for (const auto& [path, bytes] : tree_of(root_ / "m")) {
    EXPECT_TRUE(path == "blobs/" + h.substr(0, 2) || !path.ends_with("tmp~")) << path;
  }
  EXPECT_FALSE(fs::exists(root_ / "m" / "releases"));

  auto o = options(root_ / "n");
  o.chunk_params.average = 300;  // not a power of two
  EXPECT_EQ(build_release(o).error(), "chunk parameters 64/300/1024 cannot cut");
}

// A stream read in any pieces, short reads included, gives the chunks and frames of the
// same bytes read at once.
TEST(ChunkedForm, ReadSizesDoNotChangeTheFrames) {
  ChunkParams p;
  p.min = 64;
  p.average = 256;
  p.max = 1024;
  const std::string file = text_like(100'000, 7);
  const auto encode = [&](std::size_t most, unsigned threads) {
    std::size_t at = 0;
    std::uint64_t seed = most;
    std::string object;
    ChunkedOptions o;
    o.params = p;
    o.threads = threads;
    auto list = encode_chunked(
        [&](char* data, std::size_t size) -> std::expected<std::size_t, std::string> {
          const std::size_t n = std::min({size, file.size() - at, 1 + xorshift(seed) % most});
          std::memcpy(data, file.data() + at, n);
          at += n;
          return n;
        },
        [&](std::string_view frame) -> std::expected<void, std::string> {
          object += frame;
          return {};
        },
        o);
    EXPECT_TRUE(list) << list.error();
    return std::pair(list.value_or(ChunkList{}), object);
  };
  const auto [list, object] = encode(1 << 20, 1);
  EXPECT_EQ(decode_stream(object), file);
  EXPECT_EQ(list.file_size, file.size());
  EXPECT_EQ(to_hex(list.file_sha256), sha256_hex(file));
  for (const std::size_t most : {1, 7, 1000, 5000}) {
    SCOPED_TRACE(most);
    EXPECT_EQ(encode(most, 4), std::pair(list, object));
  }

  // A read that fails ends the encoding with its error.
  ChunkedOptions o;
  o.params = p;
  auto failed = encode_chunked(
      [](char*, std::size_t) -> std::expected<std::size_t, std::string> {
        return std::unexpected(std::string("read x: disk gone"));
      },
      [](std::string_view) -> std::expected<void, std::string> { return {}; }, o);
  EXPECT_EQ(failed.error(), "read x: disk gone");
}

}  // namespace
}  // namespace orv::publish

#include "store/blob_writer.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/sha256.hpp"
#include "platform/testing/fault_platform.hpp"
#include "platform/testing/files.hpp"
#include "store/store_layout.hpp"

namespace orv {
namespace {

using testing::TempFolder;

namespace fs = std::filesystem;

class BlobWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(create_store_folders(platform_, root_));
    auto tree = platform_.open_subtree(root_);
    ASSERT_TRUE(tree);
    tree_ = std::move(*tree);
  }
  void TearDown() override { tree_.reset(); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Letters from a small alphabet in random order: compresses to about 40 %, and its frame
  // asks for a window of about its size.
  static std::string content(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
    for (char& c : out) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>('a' + x % 11);
    }
    return out;
  }
  static std::string zstd(std::string_view data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
  }
  static FileEntry entry(std::string_view data, std::string_view form, bool compressed) {
    return FileEntry{"a.bin",
                     sha256_hex(data),
                     data.size(),
                     compressed ? "zstd" : "raw",
                     compressed ? std::optional<std::uint64_t>(form.size()) : std::nullopt,
                     {},
                     {},
                     {}};
  }
  std::unique_ptr<BlobWriter> open(const FileEntry& e) {
    auto writer = BlobWriter::open(*tree_, e);
    EXPECT_TRUE(writer);
    return writer ? std::move(*writer) : nullptr;
  }
  static void append_in_pieces(BlobWriter& writer, std::string_view bytes, std::size_t piece) {
    while (!bytes.empty()) {
      const std::size_t n = std::min(piece, bytes.size());
      ASSERT_TRUE(writer.append(bytes.substr(0, n)));
      bytes.remove_prefix(n);
    }
  }

  testing::FaultPlatform platform_;
  TempFolder temp_;
  const fs::path root_ = temp_.path();
  std::unique_ptr<Subtree> tree_;
};

// A partial file left by an earlier attempt is replayed through the check once, wherever
// it ends (inside the frame header too), and the body goes on from its end.
TEST_F(BlobWriterTest, ResumesFromWhatIsOnDisk) {
  const std::string data = content(3 << 20, 1);
  const std::string frame = zstd(data);
  struct Case {
    bool compressed;
    std::size_t on_disk;
    std::size_t piece;
  };
  for (const Case c : {Case{true, 0, 16384}, Case{true, 3, 7}, Case{true, 12345, 65536},
                       Case{true, frame.size() - 1, 16384}, Case{true, frame.size(), 16384},
                       Case{false, 0, 16384}, Case{false, 100000, 65536}}) {
    const std::string& form = c.compressed ? frame : data;
    SCOPED_TRACE(::testing::Message()
                 << "zstd " << c.compressed << ", " << c.on_disk << " bytes on disk");
    const FileEntry e = entry(data, form, c.compressed);
    std::ofstream(part_path(root_, e.h), std::ios::binary) << form.substr(0, c.on_disk);
    auto writer = open(e);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->length(), c.on_disk);
    // The small pieces first, so that the replay and the first fresh bytes meet mid-block.
    append_in_pieces(*writer, std::string_view(form).substr(c.on_disk), c.piece);
    ASSERT_TRUE(writer->close_part());
    const CommitResult result = writer->commit();
    ASSERT_TRUE(std::holds_alternative<commit::Ok>(result))
        << (std::holds_alternative<commit::Invalid>(result)
                ? std::get<commit::Invalid>(result).message
                : "disk");
    EXPECT_TRUE(read(blob_path(root_, e.h)) == data);
    EXPECT_FALSE(fs::exists(part_path(root_, e.h)));
    EXPECT_FALSE(fs::exists(dec_path(root_, e.h)));
    fs::remove(blob_path(root_, e.h));
  }
}

// Bytes cut off (a server that ignored the range, a pack stream that did not line up) are
// forgotten by the check as well as by the partial file.
TEST_F(BlobWriterTest, ACutForgetsWhatWasCheckedBeyondIt) {
  const std::string data = content(300000, 2);
  const std::string frame = zstd(data);
  const FileEntry e = entry(data, frame, true);
  auto writer = open(e);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->append(frame.substr(0, 1000)));
  ASSERT_TRUE(writer->append(std::string(5000, 'x')));  // wrong bytes the check has seen
  ASSERT_TRUE(writer->cut(1000));
  append_in_pieces(*writer, std::string_view(frame).substr(1000), 16384);
  ASSERT_TRUE(writer->close_part());
  EXPECT_TRUE(std::holds_alternative<commit::Ok>(writer->commit()));
  EXPECT_TRUE(read(blob_path(root_, e.h)) == data);
}

// A small frame that decodes far past the entry's size stops there: nothing beyond size + 1
// decoded bytes is ever written, and the commit fails as a commit of the whole file would.
TEST_F(BlobWriterTest, DecodingPastTheSizeStopsAtOnce) {
  const std::string frame = zstd(std::string(std::size_t{64} << 20, '\0'));
  ASSERT_LT(frame.size(), 65536u);
  FileEntry e = entry(std::string(1000, '\0'), frame, true);
  auto writer = open(e);
  ASSERT_TRUE(writer);
  append_in_pieces(*writer, frame, 4096);
  ASSERT_TRUE(writer->close_part());
  EXPECT_TRUE(!fs::exists(dec_path(root_, e.h)) || fs::file_size(dec_path(root_, e.h)) <= 1001);
  const CommitResult result = writer->commit();
  ASSERT_TRUE(std::holds_alternative<commit::Invalid>(result));
  EXPECT_EQ(std::get<commit::Invalid>(result).message, "size 1001 != 1000");
  EXPECT_FALSE(fs::exists(part_path(root_, e.h)));
  EXPECT_FALSE(fs::exists(dec_path(root_, e.h)));
}

// A chunk's frame commits beside the store, as "{hash}.chunk", never into it; one that decodes
// a byte past the chunk's length is refused and leaves nothing.
TEST_F(BlobWriterTest, AChunkCommitsBesideTheStoreAndOneByteTooManyIsRefused) {
  const std::string chunk = content(5000, 3);
  struct Case {
    std::string name;
    std::string decoded;  // what the frame holds
    bool ok;
  };
  const Case cases[] = {{"the chunk", chunk, true}, {"one byte more", chunk + "x", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frame = zstd(c.decoded);
    FileEntry e = entry(chunk, frame, true);
    auto writer = BlobWriter::open(*tree_, e, BlobPlace::kChunk);
    ASSERT_TRUE(writer);
    append_in_pieces(**writer, frame, 1000);
    const CommitResult result = (*writer)->commit();
    EXPECT_EQ(std::holds_alternative<commit::Ok>(result), c.ok);
    EXPECT_EQ(fs::exists(root_ / chunk_in_data(e.h)), c.ok);
    if (c.ok) {
      EXPECT_EQ(read(root_ / chunk_in_data(e.h)), chunk);
    }
    EXPECT_FALSE(fs::exists(root_ / frame_in_data(e.h)));
    EXPECT_FALSE(fs::exists(root_ / chunk_dec_in_data(e.h)));
    EXPECT_FALSE(fs::exists(blob_path(root_, e.h)));
    fs::remove(root_ / chunk_in_data(e.h));
  }
}

// More large frames arrive at once than there are decoders for them, some resuming from a
// partial file: the others fill their partial files, are decoded from them once a decoder is
// free, and every one is stored.
TEST_F(BlobWriterTest, MoreLargeFramesThanDecodersAllCommit) {
  const std::size_t count = 2 * std::max(2u, std::thread::hardware_concurrency()) + 2;
  std::vector<std::string> data;
  std::vector<std::string> frames;
  std::vector<FileEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    data.push_back(content(std::size_t{2} << 20, static_cast<unsigned>(i)));
    frames.push_back(zstd(data.back()));
    entries.push_back(entry(data.back(), frames.back(), true));
    if (i % 2 == 1) {
      std::ofstream(part_path(root_, entries[i].h), std::ios::binary)
          << frames[i].substr(0, 100000);
    }
  }
  std::vector<CommitResult> results(count, commit::Disk{});
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        auto tree = platform_.open_subtree(root_);
        if (!tree) return;
        auto writer = BlobWriter::open(**tree, entries[i]);
        if (!writer) return;
        std::string_view rest = std::string_view(frames[i]).substr((*writer)->length());
        while (!rest.empty()) {
          const std::size_t n = std::min<std::size_t>(16384, rest.size());
          if (!(*writer)->append(rest.substr(0, n))) return;
          rest.remove_prefix(n);
        }
        if (!(*writer)->close_part()) return;
        results[i] = (*writer)->commit();
      });
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(std::holds_alternative<commit::Ok>(results[i]));
    EXPECT_TRUE(read(blob_path(root_, entries[i].h)) == data[i]);
  }
}

}  // namespace
}  // namespace orv

#include "store/chunk_index.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/testing/files.hpp"
#include "platform/testing/skip.hpp"
#include "platform/testing/system.hpp"
#include "store/blob_store.hpp"
#include "store/store_layout.hpp"
#include "store/testing/chunked_test_files.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::ChunkedFile;
using testing::in_data;
using testing::kTestParams;
using testing::random_bytes;
using testing::TempFolder;

class ChunkIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(create_store_folders(Platform::native(), root_));
    auto opened = Platform::native().open_subtree(root_);
    ASSERT_TRUE(opened);
    data_ = std::move(*opened);
  }

  // Every chunk of `file` is found, at a place of `blob` that holds its bytes.
  void expect_all_found(const ChunkIndex& index, const ChunkedFile& file, const std::string& blob,
                        const std::string& blob_content) {
    for (std::size_t i = 0; i < file.list.chunks.size(); ++i) {
      SCOPED_TRACE(i);
      const ChunkPlace* place = index.find(file.list.chunks[i].sha256);
      ASSERT_NE(place, nullptr);
      EXPECT_EQ(place->blob, blob);
      ASSERT_LE(place->offset + place->length, blob_content.size());
      EXPECT_EQ(std::string_view(blob_content).substr(place->offset, place->length), file.chunk(i));
    }
  }

  TempFolder temp_;
  const fs::path root_ = temp_.path();
  std::unique_ptr<Subtree> data_;
};

// A stored list is trusted only when the entry pins exactly it, it was cut as the new file is,
// and its blob is there, whole and reached without a link; cutting the blob again is held to
// the same blob. Anything else adds nothing.
TEST_F(ChunkIndexTest, AddsABlobsChunksOnlyWhenItsListAndBlobCanBeTrusted) {
  const ChunkedFile file(random_bytes(3 << 20, 1), "data/world.pak");
  const ChunkedFile other_params(file.content, file.entry.p, ChunkParams{2048, 8192, 32768});
  const std::string blob = in_data(root_, blob_in_data(file.entry.h)).string();
  const std::string list = in_data(root_, chunk_list_in_data(file.entry.h)).string();
  struct Case {
    const char* name;
    std::function<void(FileEntry&)> change;  // to the store, or to the entry
    bool listed;
    bool rechunked;
  };
  // Where the tests can make no links (Windows), the cases of links are left out.
  testing::write_text(root_ / "probe", "");
  const bool links = testing::make_file_symlink(root_ / "probe", root_ / "probe-link");
  const Case cases[] = {
      {"the pinned list", [](FileEntry&) {}, true, true},
      {"a list other than the pinned one",
       [&](FileEntry&) {
         std::string changed = file.list_bytes;
         changed[kChunkListHeaderBytes + 8] ^= 1;  // the first chunk's hash
         testing::write_text(list, changed);
       },
       false, true},
      {"a pin of another list", [](FileEntry& e) { e.c->h = sha256_hex("another list"); }, false,
       true},
      {"a pin shorter than the list", [](FileEntry& e) { e.c->s -= 1; }, false, true},
      {"a list cut with other parameters",
       [&](FileEntry& e) {
         testing::write_text(list, other_params.list_bytes);
         e.c = other_params.entry.c;
       },
       false, true},
      {"no pinned list", [](FileEntry& e) { e.c.reset(); }, false, true},
      {"no list beside the blob", [&](FileEntry&) { fs::remove(list); }, false, true},
      {"a list that is a link to the pinned list",
       [&](FileEntry&) {
         fs::rename(list, root_ / "elsewhere.chunks");
         ASSERT_TRUE(testing::make_file_symlink(root_ / "elsewhere.chunks", list));
       },
       false, true},
      {"a blob that is a link to the right file",
       [&](FileEntry&) {
         fs::rename(blob, root_ / "elsewhere");
         ASSERT_TRUE(testing::make_file_symlink(root_ / "elsewhere", blob));
       },
       false, false},
      {"a truncated blob", [&](FileEntry&) { fs::resize_file(blob, file.content.size() - 1); },
       false, false},
      {"a blob grown by a byte", [&](FileEntry&) { testing::write_text(blob, file.content + "x"); },
       false, false},
      {"no blob", [&](FileEntry&) { fs::remove(blob); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!links && std::string_view(c.name).find("link") != std::string_view::npos) continue;
    // The folders the last case's subtree holds open cannot be removed on Windows.
    data_.reset();
    fs::remove_all(root_ / "store" / file.entry.h.substr(0, 2));
    fs::remove(root_ / "elsewhere");
    fs::remove(root_ / "elsewhere.chunks");
    testing::put_blob(root_, file);
    FileEntry entry = file.entry;
    c.change(entry);
    // A subtree keeps the folders it walked open: the one removed above is another now.
    auto opened = Platform::native().open_subtree(root_);
    ASSERT_TRUE(opened);
    data_ = std::move(*opened);

    ChunkIndex listed;
    EXPECT_EQ(listed.add_listed(*data_, entry, kTestParams), c.listed);
    ChunkIndex rechunked;
    EXPECT_EQ(rechunked.add_rechunked(*data_, entry, kTestParams), c.rechunked);
    for (const ChunkIndex* index : {&listed, &rechunked}) {
      const bool added = index == &listed ? c.listed : c.rechunked;
      if (added) {
        expect_all_found(*index, file, file.entry.h, file.content);
      } else {
        for (const ChunkRecord& chunk : file.list.chunks)
          EXPECT_EQ(index->find(chunk.sha256), nullptr);
        EXPECT_FALSE(index->contains_blob(file.entry.h));
      }
    }
  }
}

// Cutting a blob again finds the chunks its list names, at the same places, whatever falls on
// the boundaries of the reads; and chunks repeated in a file are found once.
TEST_F(ChunkIndexTest, CuttingABlobAgainFindsWhatItsListWouldGive) {
  const std::string part = random_bytes(300'000, 2);
  const ChunkedFile file(random_bytes(2'500'000, 3) + part + part + std::string(400'000, '\0'),
                         "data/world.pak");
  testing::put_blob(root_, file);
  ChunkIndex listed;
  ASSERT_TRUE(listed.add_listed(*data_, file.entry, kTestParams));
  ChunkIndex rechunked;
  ASSERT_TRUE(rechunked.add_rechunked(*data_, file.entry, kTestParams));
  for (const ChunkRecord& chunk : file.list.chunks) {
    ASSERT_NE(listed.find(chunk.sha256), nullptr);
    EXPECT_EQ(*rechunked.find(chunk.sha256), *listed.find(chunk.sha256));
  }
  expect_all_found(rechunked, file, file.entry.h, file.content);
  // A blob already indexed adds nothing a second time.
  EXPECT_TRUE(rechunked.add_listed(*data_, file.entry, kTestParams));
  rechunked.drop(file.entry.h);
  for (const ChunkRecord& chunk : file.list.chunks)
    EXPECT_EQ(rechunked.find(chunk.sha256), nullptr);
}

// The first blob added for a chunk is where it is found; dropping that blob leaves the chunk
// in the other, and forgets what only the dropped blob had.
TEST_F(ChunkIndexTest, DropForgetsOneBlobsChunksAndKeepsTheOthers) {
  const std::string base = random_bytes(2 << 20, 4);
  const ChunkedFile a(base, "a.pak");
  const ChunkedFile b(base.substr(0, 1 << 20) + random_bytes(200'000, 5) + base.substr(1 << 20),
                      "b.pak");
  testing::put_blob(root_, a);
  testing::put_blob(root_, b);
  ChunkIndex index;
  ASSERT_TRUE(index.add_listed(*data_, a.entry, kTestParams));
  ASSERT_TRUE(index.add_listed(*data_, b.entry, kTestParams));
  expect_all_found(index, a, a.entry.h, a.content);
  std::size_t shared = 0;
  std::size_t own = 0;
  for (std::size_t i = 0; i < b.list.chunks.size(); ++i) {
    const ChunkPlace* place = index.find(b.list.chunks[i].sha256);
    ASSERT_NE(place, nullptr);
    (place->blob == a.entry.h ? shared : own) += 1;
  }
  ASSERT_GT(shared, 0u);
  ASSERT_GT(own, 0u);

  index.drop(a.entry.h);
  EXPECT_FALSE(index.contains_blob(a.entry.h));
  expect_all_found(index, b, b.entry.h, b.content);
  for (std::size_t i = 0; i < a.list.chunks.size(); ++i) {
    const ChunkPlace* place = index.find(a.list.chunks[i].sha256);
    if (place != nullptr) {
      EXPECT_EQ(place->blob, b.entry.h);
    }
  }
  index.drop(b.entry.h);
  for (const ChunkRecord& chunk : b.list.chunks) EXPECT_EQ(index.find(chunk.sha256), nullptr);
}

}  // namespace
}  // namespace orv

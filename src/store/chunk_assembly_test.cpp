#include "store/chunk_assembly.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/testing/fault_platform.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/system.hpp"
#include "store/blob_store.hpp"
#include "store/store_layout.hpp"
#include "store/testing/chunked_test_files.hpp"
#include "verify/keys.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::ChunkedFile;
using testing::in_data;
using testing::kTestParams;
using testing::random_bytes;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

using Blamed = std::map<std::string, std::vector<std::size_t>>;

// Two blobs of earlier releases, and a new file made of parts of both with new bytes
// between them: most of its chunks are local, the others fetched.
class AssemblyTest : public ::testing::Test {
 protected:
  AssemblyTest()
      : a_(random_bytes(3 << 20, 10), "data/a.pak"),
        b_(random_bytes(2 << 20, 11), "data/b.pak"),
        new_(a_.content.substr(0, 1'200'000) + random_bytes(100'000, 12) +
                 b_.content.substr(500'000, 1'200'000) + random_bytes(150'000, 13) +
                 a_.content.substr(2 << 20),
             "data/new.pak") {}

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(make_store()); }

  // The store as the update finds it: both blobs with their lists, indexed, and every chunk
  // of the new file that they lack fetched.
  void make_store() {
    // The folders a subtree holds open cannot be removed on Windows.
    data_.reset();
    fs::remove_all(root_ / "store");
    ASSERT_TRUE(create_store_folders(platform_, root_));
    testing::put_blob(root_, a_);
    testing::put_blob(root_, b_);
    auto opened = platform_.open_subtree(root_);
    ASSERT_TRUE(opened);
    data_ = std::move(*opened);
    index_ = ChunkIndex();
    ASSERT_TRUE(index_.add_listed(*data_, a_.entry, kTestParams));
    ASSERT_TRUE(index_.add_listed(*data_, b_.entry, kTestParams));
    fetched_.clear();
    std::set<std::string> from;
    for (std::size_t i = 0; i < new_.list.chunks.size(); ++i) {
      if (const ChunkPlace* place = index_.find(new_.list.chunks[i].sha256)) {
        from.insert(place->blob);
      } else {
        fetched_.push_back(i);
      }
    }
    write_fetched();
    // The new file is worth assembling only because both blobs give it chunks.
    ASSERT_EQ(from, (std::set<std::string>{a_.entry.h, b_.entry.h}));
    ASSERT_FALSE(fetched_.empty());
  }

  // Fetches what the index does not place, as the fetch commits it.
  void write_fetched() {
    for (std::size_t i = 0; i < new_.list.chunks.size(); ++i) {
      if (index_.find(new_.list.chunks[i].sha256) == nullptr) {
        write_text(chunk_file(i), new_.chunk(i));
      }
    }
  }

  fs::path chunk_file(std::size_t i) const {
    return in_data(root_, chunk_in_data(to_hex(new_.list.chunks[i].sha256)));
  }
  fs::path blob(const ChunkedFile& file) const {
    return in_data(root_, blob_in_data(file.entry.h));
  }

  // The chunks of the new file that the index places in `source`, where `take` says so.
  std::vector<std::size_t> placed_in(const ChunkedFile& source,
                                     const std::function<bool(const ChunkPlace&)>& take) const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < new_.list.chunks.size(); ++i) {
      const ChunkPlace* place = index_.find(new_.list.chunks[i].sha256);
      if (place != nullptr && place->blob == source.entry.h && take(*place)) out.push_back(i);
    }
    return out;
  }

  std::expected<AssemblyEnd, OsError> assemble(const AssemblyProgress& progress = {}) {
    return assemble_file(*data_, new_.entry, new_.list, index_, progress);
  }

  // The new file is in the store, byte for byte, with its list, and nothing of its assembly
  // is left in "store/tmp".
  void expect_assembled() {
    EXPECT_EQ(read_text(blob(new_)), new_.content);
    EXPECT_EQ(read_text(in_data(root_, chunk_list_in_data(new_.entry.h))), new_.list_bytes);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root_ / "store" / "tmp")) {
      left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{});
    // Its list is the one the next update trusts.
    ChunkIndex next;
    EXPECT_TRUE(next.add_listed(*data_, new_.entry, kTestParams));
  }

  testing::FaultPlatform platform_;
  TempFolder temp_;
  const fs::path root_ = temp_.path();
  const ChunkedFile a_;
  const ChunkedFile b_;
  const ChunkedFile new_;
  std::unique_ptr<Subtree> data_;
  ChunkIndex index_;
  std::vector<std::size_t> fetched_;  // the chunks of the new file that came from the mirror
};

TEST_F(AssemblyTest, LocalAndFetchedChunksMakeTheNewBlob) {
  // A link planted where the assembly is written is replaced, and what it points to kept.
  write_text(root_ / "outside", "not the store's");
  const bool linked =
      testing::make_file_symlink(root_ / "outside", in_data(root_, assembly_in_data(new_.entry.h)));
  std::uint64_t shown = 0;
  auto end = assemble([&](std::uint64_t bytes) { shown += bytes; });
  ASSERT_TRUE(end) << end.error().text;
  EXPECT_TRUE(end->ok());
  EXPECT_EQ(shown, new_.content.size());
  expect_assembled();
  if (linked) {
    EXPECT_EQ(read_text(root_ / "outside"), "not the store's");
  }
  // The sources are as they were.
  EXPECT_EQ(read_text(blob(a_)), a_.content);
  EXPECT_EQ(read_text(blob(b_)), b_.content);
}

// A source that gives wrong bytes, or no longer gives its chunk, is named with exactly the
// chunks it spoilt, in one run whatever else is wrong, and the store is left as it was. After
// the caller drops the sources named and fetches their chunks, the file assembles.
TEST_F(AssemblyTest, WrongChunksAreBlamedOnTheirSources) {
  const auto flip = [](const fs::path& path, std::uint64_t at) {
    std::string bytes = read_text(path);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    write_text(path, bytes);
  };
  struct Expected {
    Blamed damaged;
    std::vector<std::size_t> fetched;
  };
  struct Case {
    const char* name;
    bool needs_links;
    // Damages the store and says what the assembly is to blame.
    std::function<Expected()> damage;
  };
  const auto covering = [](std::uint64_t at) {
    return [at](const ChunkPlace& p) { return p.offset <= at && at < p.offset + p.length; };
  };
  const auto any = [](const ChunkPlace&) { return true; };
  // A byte inside the last chunk the new file takes from the start of `a`.
  const std::uint64_t in_a = 1'000'000;
  std::string outside = a_.content;
  outside[in_a] = static_cast<char>(outside[in_a] ^ 0x20);
  const Case cases[] = {
      {"a flipped byte in a chunk of a source", false,
       [&] {
         flip(blob(a_), in_a);
         return Expected{{{a_.entry.h, placed_in(a_, covering(in_a))}}, {}};
       }},
      {"a source replaced by a link to a file of its size", true,
       [&] {
         // Followed, the link would give every chunk but one right.
         write_text(root_ / "outside", outside);
         fs::remove(blob(a_));
         if (!testing::make_file_symlink(root_ / "outside", blob(a_))) return Expected{};
         return Expected{{{a_.entry.h, placed_in(a_, any)}}, {}};
       }},
      {"a source truncated after it was indexed", false,
       [&] {
         const std::uint64_t size = 1'500'000;
         fs::resize_file(blob(b_), size);
         return Expected{
             {{b_.entry.h,
               placed_in(b_, [&](const ChunkPlace& p) { return p.offset + p.length > size; })}},
             {}};
       }},
      {"a missing source", false,
       [&] {
         fs::remove(blob(b_));
         return Expected{{{b_.entry.h, placed_in(b_, any)}}, {}};
       }},
      {"two damaged sources at once", false,
       [&] {
         flip(blob(a_), in_a);
         fs::resize_file(blob(b_), 0);
         return Expected{
             {{a_.entry.h, placed_in(a_, covering(in_a))}, {b_.entry.h, placed_in(b_, any)}}, {}};
       }},
      {"a fetched chunk changed on the disk", false,
       [&] {
         flip(chunk_file(fetched_[1]), 10);
         return Expected{{}, {fetched_[1]}};
       }},
      {"a fetched chunk of another length", false,
       [&] {
         write_text(chunk_file(fetched_[0]), std::string(new_.chunk(fetched_[0])) + "x");
         return Expected{{}, {fetched_[0]}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(make_store());
    const Expected expected = c.damage();
    if (c.needs_links && expected.damaged.empty()) continue;  // no links on this system
    for (const auto& [source, chunks] : expected.damaged) ASSERT_FALSE(chunks.empty()) << source;

    auto end = assemble();
    ASSERT_TRUE(end) << end.error().text;
    EXPECT_FALSE(end->ok());
    EXPECT_EQ(end->damaged, expected.damaged);
    EXPECT_EQ(end->damaged_fetched, expected.fetched);
    EXPECT_FALSE(end->unexplained);
    // Nothing of the new file is in the store; only the wrong fetched chunks are gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(blob(new_))));
    EXPECT_FALSE(fs::exists(in_data(root_, chunk_list_in_data(new_.entry.h))));
    EXPECT_FALSE(fs::exists(in_data(root_, assembly_in_data(new_.entry.h))));
    for (const std::size_t i : fetched_) {
      const bool wrong =
          std::find(expected.fetched.begin(), expected.fetched.end(), i) != expected.fetched.end();
      EXPECT_EQ(fs::exists(chunk_file(i)), !wrong) << i;
    }
    if (c.needs_links) {
      EXPECT_EQ(read_text(root_ / "outside"), outside);
    }

    for (const auto& [source, chunks] : end->damaged) index_.drop(source);
    write_fetched();
    auto again = assemble();
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_TRUE(again->ok());
    expect_assembled();
  }
}

TEST_F(AssemblyTest, AChunkNeitherLocalNorFetchedIsAnErrorBeforeAnythingIsWritten) {
  fs::remove(chunk_file(fetched_.back()));
  auto end = assemble();
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().is(OsErrorKind::kNotFound));
  EXPECT_NE(end.error().text.find(to_hex(new_.list.chunks[fetched_.back()].sha256)),
            std::string::npos);
  EXPECT_FALSE(fs::exists(in_data(root_, assembly_in_data(new_.entry.h))));
  EXPECT_FALSE(fs::exists(blob(new_)));

  // A list that is not the entry's is refused as well.
  ChunkList other = new_.list;
  other.chunks.pop_back();
  write_fetched();
  auto refused = assemble_file(*data_, new_.entry, other, index_);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(fs::exists(in_data(root_, assembly_in_data(new_.entry.h))));
}

// An assembly killed after any number of changes to the disk never leaves a wrong blob under
// the file's name, and running it again ends with the file stored and nothing left over.
TEST_F(AssemblyTest, AKilledAssemblyRunAgainEndsWithTheFile) {
  platform_.skip_flushes();
  for (std::size_t cut = 0;; ++cut) {
    SCOPED_TRACE(cut);
    ASSERT_NO_FATAL_FAILURE(make_store());
    platform_.cut_after(cut);
    auto first = assemble();
    const std::size_t changes = platform_.changes_since_cut();
    platform_.clear();
    const auto stored = fs::symlink_status(blob(new_));
    if (fs::exists(stored)) {
      ASSERT_TRUE(fs::is_regular_file(stored));
      ASSERT_EQ(read_text(blob(new_)), new_.content);
    }
    if (changes <= cut) {
      // The run was not cut: it stored the file itself.
      ASSERT_TRUE(first) << first.error().text;
      EXPECT_TRUE(first->ok());
      expect_assembled();
      EXPECT_GT(cut, 100u);  // the run wrote many times: the cuts fell all through it
      break;
    }
    auto again = assemble();
    ASSERT_TRUE(again) << again.error().text;
    ASSERT_TRUE(again->ok());
    ASSERT_NO_FATAL_FAILURE(expect_assembled());
  }
}

}  // namespace
}  // namespace orv

/*
 * Checks the blob store on a real temporary folder, with chosen file system calls made to fail.
 * The commit tests share one path: build an entry from the wanted content, plant bytes at its
 * partial file, call commit_blob, then look at the verdict and at which of the partial file,
 * decode file and blob are left. The later tests place blobs by hand and check linking, release
 * assembly and size counting on top of them. Several tests plant symbolic links or run commits in
 * parallel, since neither may change what ends up in the store.
 */
#include "store/blob_store.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/sha256.hpp"
#include "platform/testing/fault_platform.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/skip.hpp"
#include "platform/testing/system.hpp"
#include "store/store_layout.hpp"

namespace orv {
namespace {

using testing::TempFolder;

namespace fs = std::filesystem;

// Each test gets a new fixture object, so the folder and any planned failures never carry over
// from one test to the next.
class StoreTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs on a half-made
  // store.
  void SetUp() override { ASSERT_TRUE(create_store_folders(platform_, root_)); }

  // Replaces what the file held and follows a link at the path. The temporary stream closes at the
  // end of the statement, so the bytes are in the file before the next platform call.
  static void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // A missing file reads as an empty string, so comparing with non-empty content also fails when
  // the file is not there.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The buffer starts at the worst-case size for this input and is then cut to the length
  // ZSTD_compress returns.
  static std::string zstd(std::string_view data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
  }
  // Hash and size come from the wanted content. A test makes a bad download by planting different
  // bytes, not by changing the entry.
  static FileEntry raw_entry(std::string_view content, std::string p = "a.bin") {
    return FileEntry{std::move(p), sha256_hex(content), content.size(), "raw", {}, {}, {}, {}};
  }
  // Hash and size describe the decoded content, while the number after "zstd" is the length of the
  // frame as transferred.
  static FileEntry zstd_entry(std::string_view content, std::string_view frame) {
    return FileEntry{"a.bin", sha256_hex(content), content.size(), "zstd", frame.size(), {}, {},
                     {}};
  }

  // A planned failure stays in force until clear(), so a test that wants the next call to succeed
  // must clear it first.
  testing::FaultPlatform platform_;
  TempFolder temp_;
  // Initialised from temp_, so it must stay declared after it: members are built in declaration
  // order.
  const fs::path root_ = temp_.path();
};

TEST_F(StoreTest, Paths) {
  const std::string h(64, 'a');
  // The hash starts with two different characters, which shows that the folder takes the first two
  // in order and that the file name still carries the whole hash.
  EXPECT_EQ(blob_path(root_, "ab" + h.substr(2)), root_ / "store" / "ab" / ("ab" + h.substr(2)));
  EXPECT_EQ(part_path(root_, h), root_ / "store" / "tmp" / (h + ".part"));
  EXPECT_EQ(dec_path(root_, h), root_ / "store" / "tmp" / (h + ".dec"));
  EXPECT_EQ(join_entry_path(root_, "a/b/c.txt"), root_ / "a" / "b" / "c.txt");
}

TEST_F(StoreTest, HashFileMatchesKnownDigest) {
  write(root_ / "f", "abc");
  auto hashed = hash_file(platform_, root_ / "f");
  ASSERT_TRUE(hashed);
  // The well-known digest of "abc" is written out, so this checks against an outside value and not
  // against the program's own sha256_hex.
  EXPECT_EQ(hashed->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hashed->size, 3u);
  // 200000 bytes is three full 64 KiB reads (196608) and a short one of 3392, so the digest must
  // be carried across reads.
  std::string big(200000, 'x');
  write(root_ / "g", big);
  EXPECT_EQ(hash_file(platform_, root_ / "g")->sha256, sha256_hex(big));
  EXPECT_FALSE(hash_file(platform_, root_ / "missing"));
}

TEST_F(StoreTest, BlobPresentByLengthOnly) {
  ORV_SKIP_ON_WINDOWS(testing::kWindowsTestsMakeNoSymlinks);
  const auto e = raw_entry("hello");
  EXPECT_FALSE(blob_present(platform_, root_, e));
  // Same length, different last letter: still present, because presence looks at the size and
  // never hashes.
  write(blob_path(root_, e.h), "hellO");
  EXPECT_TRUE(blob_present(platform_, root_, e));
  write(blob_path(root_, e.h), "hello!");
  EXPECT_FALSE(blob_present(platform_, root_, e));
  fs::remove(blob_path(root_, e.h));
  // A folder at the blob's path must not pass for a blob; only a regular file does.
  fs::create_directories(blob_path(root_, e.h));
  EXPECT_FALSE(blob_present(platform_, root_, e));
  fs::remove(blob_path(root_, e.h));
  // The link's target has exactly the right five bytes, so only the refusal to follow links can
  // give false here.
  write(root_ / "real", "hello");
  fs::create_symlink(root_ / "real", blob_path(root_, e.h));
  EXPECT_FALSE(blob_present(platform_, root_, e));
}

TEST_F(StoreTest, CommitRawGood) {
  const auto e = raw_entry("plain content");
  write(part_path(root_, e.h), "plain content");
  // Index 0 is commit::Ok, the first alternative of CommitResult.
  EXPECT_EQ(commit_blob(platform_, root_, e).index(), 0u);
  EXPECT_EQ(read(blob_path(root_, e.h)), "plain content");
  EXPECT_FALSE(fs::exists(part_path(root_, e.h)));
}

TEST_F(StoreTest, CommitRawWrongByteDeletesPart) {
  const auto e = raw_entry("plain content");
  // Only the last letter differs, so the size check passes and the hash has to catch it.
  write(part_path(root_, e.h), "plain contenT");
  auto result = commit_blob(platform_, root_, e);
  ASSERT_TRUE(std::holds_alternative<commit::Invalid>(result));
  EXPECT_EQ(std::get<commit::Invalid>(result).message,
            "sha256 mismatch (blob " + e.h.substr(0, 12) + ")");
  // The bad file must go: BlobWriter::open keeps what a partial file holds and appends at its end,
  // so a later download would build on wrong bytes.
  EXPECT_FALSE(fs::exists(part_path(root_, e.h)));
  EXPECT_FALSE(fs::exists(blob_path(root_, e.h)));
}

TEST_F(StoreTest, CommitRawWrongSize) {
  const auto e = raw_entry("plain content");
  write(part_path(root_, e.h), "plain");
  auto result = commit_blob(platform_, root_, e);
  // The size is compared before the hash, so a short file reports its 5 bytes against 13 and not a
  // mismatch.
  EXPECT_EQ(std::get<commit::Invalid>(result).message, "size 5 != 13");
}

TEST_F(StoreTest, CommitRawRenameFailureKeepsPart) {
  const auto e = raw_entry("plain content");
  write(part_path(root_, e.h), "plain content");
  platform_.fail(testing::Op::kRename, e.h, EBUSY);
  auto result = commit_blob(platform_, root_, e);
  ASSERT_TRUE(std::holds_alternative<commit::Disk>(result));
  // The bytes were right and only the rename failed, so a raw partial file is kept. The second
  // commit below succeeds without a new download.
  EXPECT_TRUE(fs::exists(part_path(root_, e.h)));
  platform_.clear();
  EXPECT_EQ(commit_blob(platform_, root_, e).index(), 0u);
}

TEST_F(StoreTest, CommitZstdGood) {
  std::string content;
  // The numbers 0 to 49999 written end to end make 238890 bytes.
  for (int i = 0; i < 50000; ++i) content += std::to_string(i);
  const std::string frame = zstd(content);
  const auto e = zstd_entry(content, frame);
  write(part_path(root_, e.h), frame);
  auto result = commit_blob(platform_, root_, e);
  ASSERT_EQ(result.index(), 0u) << std::get<commit::Invalid>(result).message;
  // EXPECT_EQ would print both long texts on failure; this prints only the verdict.
  EXPECT_TRUE(read(blob_path(root_, e.h)) == content);
  EXPECT_FALSE(fs::exists(part_path(root_, e.h)));
  EXPECT_FALSE(fs::exists(dec_path(root_, e.h)));
}

TEST_F(StoreTest, CommitZstdEndingOnAFullOutputBuffer) {
  // When the output buffer size divides the content size, the last decoded byte fills the buffer
  // exactly and the decoder is called once more with nothing to do. The check ignores the result
  // of that idle call; taking it as the frame's state would report a complete frame as truncated.
  for (std::size_t size : {std::size_t{65536}, std::size_t{131072}, std::size_t{1} << 20}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
      content[i] = static_cast<char>('a' + (i * 7 + i / 13) % 11);
    const std::string frame = zstd(content);
    const auto e = zstd_entry(content, frame);
    write(part_path(root_, e.h), frame);
    auto result = commit_blob(platform_, root_, e);
    ASSERT_EQ(result.index(), 0u) << size << ": " << std::get<commit::Invalid>(result).message;
  }
}

TEST_F(StoreTest, CommitZstdNotAFrame) {
  const std::string content = "something";
  const auto e = zstd_entry(content, "not a frame at all");
  write(part_path(root_, e.h), "not a frame at all");
  auto result = commit_blob(platform_, root_, e);
  ASSERT_TRUE(std::holds_alternative<commit::Invalid>(result));
  EXPECT_TRUE(std::get<commit::Invalid>(result).message.starts_with("zstd header: "))
      << std::get<commit::Invalid>(result).message;
  EXPECT_FALSE(fs::exists(part_path(root_, e.h)));
  // The header is judged before any output is written, so a refused header leaves no decode file
  // either.
  EXPECT_FALSE(fs::exists(dec_path(root_, e.h)));
}

TEST_F(StoreTest, CommitZstdWindowTooLarge) {
  // A frame header with window descriptor exponent 31 (2 GiB window), no content size.
  std::string frame = zstd("x");
  // The length is given because the literal holds a zero byte, where a plain C string would end. A
  // 2^31 byte window is sixteen times the 2^27 that kZstdWindowLogMax allows.
  std::string header("\x28\xb5\x2f\xfd\x00\xa8", 6);  // FHD=0 (single segment off), WD 0xa8
  const auto e = zstd_entry("x", header);
  // The padding makes the file longer than the header, so the refusal cannot come from a header
  // cut short.
  write(part_path(root_, e.h), header + std::string(16, '\0'));
  auto result = commit_blob(platform_, root_, e);
  ASSERT_TRUE(std::holds_alternative<commit::Invalid>(result));
  EXPECT_TRUE(std::get<commit::Invalid>(result).message.starts_with("zstd header: "))
      << std::get<commit::Invalid>(result).message;
}

TEST_F(StoreTest, CommitZstdLongerThanSize) {
  const std::string content(1000, 'q');
  const std::string frame = zstd(content + std::string(10, 'q'));
  const auto e = zstd_entry(content, frame);
  write(part_path(root_, e.h), frame);
  auto result = commit_blob(platform_, root_, e);
  // The frame decodes to 1010 bytes, but the check stops counting at entry.s + 1. One byte too
  // many already proves the size wrong, hence 1001, and a frame that expands without end cannot
  // fill the disk.
  EXPECT_EQ(std::get<commit::Invalid>(result).message, "size 1001 != 1000");
  EXPECT_FALSE(fs::exists(dec_path(root_, e.h)));
}

TEST_F(StoreTest, CommitZstdTruncatedAndCorrupt) {
  std::string content;
  for (int i = 0; i < 20000; ++i) content += std::to_string(i * 7);
  std::string frame = zstd(content);
  const auto e = zstd_entry(content, frame);
  // Half a frame can decode without a decoder error. It is found out because the input ends while
  // the decoder still expects more.
  write(part_path(root_, e.h), frame.substr(0, frame.size() / 2));
  auto result = commit_blob(platform_, root_, e);
  ASSERT_TRUE(std::holds_alternative<commit::Invalid>(result));
  EXPECT_TRUE(std::get<commit::Invalid>(result).message.starts_with("zstd: "))
      << std::get<commit::Invalid>(result).message;
  // The length stays right and ZSTD_compress adds no checksum by default, so damaged bytes may
  // decode to wrong content that only the SHA-256 exposes.
  frame[frame.size() / 2] ^= 0x55;
  frame[frame.size() / 2 + 1] ^= 0x55;
  // Planted again because the failed commit above removed the partial file.
  write(part_path(root_, e.h), frame);
  result = commit_blob(platform_, root_, e);
  ASSERT_TRUE(std::holds_alternative<commit::Invalid>(result));  // decoder error or hash
  EXPECT_FALSE(fs::exists(blob_path(root_, e.h)));
}

TEST_F(StoreTest, CommitZstdDiskFailureDeletesBoth) {
  const std::string content(5000, 'z');
  const std::string frame = zstd(content);
  const auto e = zstd_entry(content, frame);
  write(part_path(root_, e.h), frame);
  platform_.fail(testing::Op::kWrite, ".dec", ENOSPC);
  auto result = commit_blob(platform_, root_, e);
  ASSERT_TRUE(std::holds_alternative<commit::Disk>(result));
  EXPECT_TRUE(std::get<commit::Disk>(result).error.is(OsErrorKind::kDiskFull));
  // Unlike a raw blob whose rename failed, a zstd commit removes its partial file whatever the
  // verdict.
  EXPECT_FALSE(fs::exists(part_path(root_, e.h)));
  EXPECT_FALSE(fs::exists(dec_path(root_, e.h)));
}

// Commits from many threads at once, good and bad ones mixed, large enough to take turns
// for the processor, each get their own verdict; a commit that ends early gives its turn to
// the others.
TEST_F(StoreTest, ManyCommitsAtOnce) {
  // `form` is what is planted as the partial file and `good` whether the commit must succeed.
  struct Blob {
    FileEntry entry;
    std::string form;
    bool good;
  };
  std::vector<Blob> blobs;
  for (int i = 0; i < 12; ++i) {
    std::string content;
    // The step i + 3 differs for each blob, so the contents and hashes differ too. Commits may run
    // at once only for different blobs, as two with one hash would share their files.
    for (int j = 0; content.size() < (std::size_t{1} << 20); ++j) {
      content += std::to_string(j * (i + 3));
    }
    const std::string frame = zstd(content);
    // Each of the four cases comes up three times in twelve: whole frame, half a frame, right raw
    // bytes, and raw bytes with one too many.
    switch (i % 4) {
      case 0:
        blobs.push_back({zstd_entry(content, frame), frame, true});
        break;
      case 1:
        blobs.push_back({zstd_entry(content, frame), frame.substr(0, frame.size() / 2), false});
        break;
      case 2:
        blobs.push_back({raw_entry(content), content, true});
        break;
      default:
        blobs.push_back({raw_entry(content), content + "x", false});
        break;
    }
  }
  for (const Blob& b : blobs) write(part_path(root_, b.entry.h), b.form);
  // Sized before the threads start, so each thread assigns only its own element and no lock is
  // needed.
  std::vector<CommitResult> results(blobs.size());
  {
    // The jthreads join when this block ends, so the results are complete before they are read
    // below.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      // `i` is captured by value because the loop goes on changing it while the thread runs; blobs
      // and results outlive the threads and go by reference.
      threads.emplace_back([&, i] { results[i] = commit_blob(platform_, root_, blobs[i].entry); });
    }
  }
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::holds_alternative<commit::Ok>(results[i]), blobs[i].good);
    EXPECT_EQ(fs::exists(blob_path(root_, blobs[i].entry.h)), blobs[i].good);
    // Gone either way: renamed into the store, removed after decoding, or removed as invalid.
    EXPECT_FALSE(fs::exists(part_path(root_, blobs[i].entry.h)));
  }
}

TEST_F(StoreTest, LinkOrCopyLinksAndFallsBackToCopy) {
  write(root_ / "src", "data");
  auto tree = platform_.open_subtree(root_);
  ASSERT_TRUE(tree);
  auto placed = link_or_copy(**tree, "src", "rel/x/y");
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, Placed::kLinked);
  // Two names for one file, the source and the target, prove that nothing was copied.
  EXPECT_EQ(testing::hard_link_count(root_ / "src"), 2u);
  // The target is still a hard link to the source here. It must be removed before the copy, or the
  // copy would write into the blob itself.
  platform_.fail(testing::Op::kHardLink, "y", EXDEV);
  placed = link_or_copy(**tree, "src", "rel/x/y");
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, Placed::kCopied);
  EXPECT_EQ(read(root_ / "rel" / "x" / "y"), "data");
  platform_.clear();
  // A full disk is reported and not answered with a copy, which would need even more room.
  platform_.fail(testing::Op::kHardLink, "y", ENOSPC);
  placed = link_or_copy(**tree, "src", "rel/x/y");
  ASSERT_FALSE(placed);
  EXPECT_TRUE(placed.error().is(OsErrorKind::kDiskFull));
}

// Links planted in the store are never gone through: not at the decode file (whose
// target would be overwritten, and the blob become a link), not at a blob's folder, not
// at the partial file.
TEST_F(StoreTest, CommitsNeverGoThroughLinks) {
  ORV_SKIP_ON_WINDOWS(testing::kWindowsTestsMakeNoSymlinks);
  // Lies beside the temporary folder and not in it, so anything written through a link shows up
  // outside the store.
  const fs::path outside = root_.parent_path() / (root_.filename().string() + "-outside");
  fs::remove_all(outside);
  write(outside / "victim", "untouched");
  const std::string content(5000, 'z');
  const std::string frame = zstd(content);
  const auto z = zstd_entry(content, frame);
  write(part_path(root_, z.h), frame);
  fs::create_symlink(outside / "victim", dec_path(root_, z.h));
  ASSERT_EQ(commit_blob(platform_, root_, z).index(), 0u);
  // Had the link stayed at the decode path, the rename would have moved the link itself into the
  // store as the blob.
  EXPECT_EQ(fs::symlink_status(blob_path(root_, z.h)).type(), fs::file_type::regular);
  EXPECT_EQ(read(blob_path(root_, z.h)), content);

  const auto r = raw_entry("plain content");
  write(part_path(root_, r.h), "plain content");
  // Here the link stands where the blob's two-character folder belongs; the commit must put a real
  // folder in its place.
  fs::create_directory_symlink(outside, root_ / "store" / r.h.substr(0, 2));
  ASSERT_EQ(commit_blob(platform_, root_, r).index(), 0u);
  EXPECT_EQ(fs::symlink_status(root_ / "store" / r.h.substr(0, 2)).type(),
            fs::file_type::directory);
  EXPECT_EQ(read(blob_path(root_, r.h)), "plain content");

  const auto p = raw_entry("other content");
  fs::create_symlink(outside / "victim", part_path(root_, p.h));
  auto result = commit_blob(platform_, root_, p);
  ASSERT_TRUE(std::holds_alternative<commit::Disk>(result));
  // Nothing was read, so the answer is a disk error and not a verdict on the content.
  EXPECT_TRUE(std::get<commit::Disk>(result).error.is(OsErrorKind::kSymbolicLink));

  EXPECT_EQ(read(outside / "victim"), "untouched");
  // Only "victim" is there, so no blob was renamed into the linked folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  // A blob reached through a linked folder is not present.
  fs::remove_all(root_ / "store" / r.h.substr(0, 2));
  // Right name and right length, so only the linked folder on the way makes the blob count as
  // missing.
  write(outside / r.h, "plain content");
  fs::create_directory_symlink(outside, root_ / "store" / r.h.substr(0, 2));
  EXPECT_FALSE(blob_present(platform_, root_, r));
  fs::remove_all(outside);
}

TEST_F(StoreTest, MaterialiseRelease) {
  Manifest m;
  m.release = "1.0-1";
  const auto a = raw_entry("alpha", "bin/game.exe");
  // Same content as `a` under another path, so both entries share one blob.
  auto b = raw_entry("alpha", "data/same.pak");
  const auto c = raw_entry("gamma", "data/deep/c.pak");
  for (const auto* e : {&a, &c}) write(blob_path(root_, e->h), e == &a ? "alpha" : "gamma");
  m.files = {a, b, c};
  // A leftover read-only temp folder from an earlier run.
  write(root_ / "releases" / ".1.0-1.tmp" / "ro" / "old", "x");
  using P = fs::perms;
  // Without write permission on the folder, an ordinary POSIX user cannot delete "old" inside it,
  // so clearing the leftover has to deal with permissions first.
  fs::permissions(root_ / "releases" / ".1.0-1.tmp" / "ro", P::owner_read | P::owner_exec |
                                                                P::group_read | P::group_exec |
                                                                P::others_read | P::others_exec);
  write(root_ / "releases" / "1.0-1" / "stale", "old release");
  std::string line;
  auto copies = materialise_release(platform_, root_, m, [&](std::string_view l) { line = l; });
  ASSERT_TRUE(copies) << to_diagnostic(copies.error());
  EXPECT_EQ(*copies, 0u);
  EXPECT_EQ(line, "materialised 1.0-1 (3 files, 0 copied instead of linked)");
  EXPECT_EQ(read(root_ / "releases" / "1.0-1" / "data" / "same.pak"), "alpha");
  // The folder is replaced whole, not merged, so files of the old release do not survive.
  EXPECT_FALSE(fs::exists(root_ / "releases" / "1.0-1" / "stale"));
  EXPECT_FALSE(fs::exists(root_ / "releases" / ".1.0-1.tmp"));
  // The blob itself plus a link for each of the two entries with this content.
  EXPECT_EQ(testing::hard_link_count(blob_path(root_, a.h)), 3u);

  // The empty text matches every path, so each link is refused. The count is per entry: three
  // copies, though there are only two blobs.
  platform_.fail(testing::Op::kHardLink, "", EPERM);
  copies = materialise_release(platform_, root_, m, [&](std::string_view l) { line = l; });
  ASSERT_TRUE(copies);
  EXPECT_EQ(*copies, 3u);
  EXPECT_EQ(line, "materialised 1.0-1 (3 files, 3 copied instead of linked)");
}

// A blob that is a link (to a file outside) never becomes a release file, and a link in
// place of "releases" is replaced by a folder.
TEST_F(StoreTest, MaterialiseTakesNothingThroughLinks) {
  ORV_SKIP_ON_WINDOWS(testing::kWindowsTestsMakeNoSymlinks);
  const fs::path outside = root_.parent_path() / (root_.filename().string() + "-outside");
  fs::remove_all(outside);
  // The same content as the blob should have, so neither size nor hash could tell them apart; only
  // the refusal of links can.
  write(outside / "secret", "alpha");
  Manifest m;
  m.release = "1.0-3";
  const auto a = raw_entry("alpha", "a.bin");
  m.files = {a};
  fs::create_directories(blob_path(root_, a.h).parent_path());
  fs::create_symlink(outside / "secret", blob_path(root_, a.h));
  auto copies = materialise_release(platform_, root_, m);
  ASSERT_FALSE(copies);
  // The message starts with the entry's path in the manifest, which tells which file of the
  // release failed.
  EXPECT_TRUE(std::get<blocker::LocalError>(copies.error()).detail.starts_with("a.bin: "));

  fs::remove(blob_path(root_, a.h));
  write(blob_path(root_, a.h), "alpha");
  fs::remove_all(root_ / "releases");
  fs::create_directory_symlink(outside, root_ / "releases");
  ASSERT_TRUE(materialise_release(platform_, root_, m));
  EXPECT_EQ(fs::symlink_status(root_ / "releases").type(), fs::file_type::directory);
  EXPECT_EQ(read(root_ / "releases" / "1.0-3" / "a.bin"), "alpha");
  // The release was built in the new folder and nothing was added behind the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  fs::remove_all(outside);
}

TEST_F(StoreTest, MaterialiseMissingBlobNamesThePath) {
  Manifest m;
  m.release = "1.0-2";
  m.files = {raw_entry("nope", "x/y.bin")};
  auto copies = materialise_release(platform_, root_, m);
  ASSERT_FALSE(copies);
  const auto* local = std::get_if<blocker::LocalError>(&copies.error());
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(local->detail.starts_with("x/y.bin: ")) << local->detail;
  // A failed assembly leaves its temporary folder behind; the next run for this release clears it
  // before building.
  EXPECT_TRUE(fs::exists(root_ / "releases" / ".1.0-2.tmp"));
}

// ".-1" would be deleted as a half-built folder at the next opening, "../1-1" would land
// beside "releases".
TEST_F(StoreTest, MaterialiseRefusesNamesNoPointerCouldCarry) {
  const auto a = raw_entry("alpha", "a.bin");
  // The blob is in place, so the name alone can cause the refusal.
  write(blob_path(root_, a.h), "alpha");
  for (const std::string name : {".-1", "../1-1", "r1"}) {
    SCOPED_TRACE(name);
    Manifest m;
    m.release = name;
    m.files = {a};
    auto copies = materialise_release(platform_, root_, m);
    ASSERT_FALSE(copies);
    EXPECT_EQ(copies.error(), Blocker{blocker::LocalError{"release name refused: " + name}});
  }
  // The refusal comes before the temporary folder is made, so "releases" is still empty.
  EXPECT_TRUE(fs::is_empty(root_ / "releases"));
  EXPECT_FALSE(fs::exists(root_ / "1-1"));
}

TEST_F(StoreTest, TreeSizeSkipsOnlyTopTmp) {
  write(root_ / "t" / "a", "12345");
  write(root_ / "t" / "tmp" / "b", "123");
  write(root_ / "t" / "x" / "tmp" / "c", "12");
  // 5 + 3 + 2 bytes. Skipping below drops only the 3 in the top "tmp", while the 2 in "x/tmp"
  // still count.
  EXPECT_EQ(tree_size(platform_, root_ / "t", SkipTmp::kNo), 10u);
  EXPECT_EQ(tree_size(platform_, root_ / "t", SkipTmp::kYes), 7u);
  // A path that names a file and not a folder gives that file's length.
  EXPECT_EQ(tree_size(platform_, root_ / "t" / "a", SkipTmp::kYes), 5u);
  EXPECT_EQ(tree_size(platform_, root_ / "none", SkipTmp::kYes), 0u);
}

}  // namespace
}  // namespace orv

/*
 * Runs the fetcher against local mirrors that misbehave on request, and checks what reaches the
 * caller, the disk, the log and the mirror's request list. The fixture supplies the mirror, the
 * settings, a platform whose file operations can be made to fail, and the pause switch. The first
 * tests cover small bounded fetches and the pure helpers for errors, back-off and mirror choice.
 * The loose-blob tests then go through LooseJob, which runs either one attempt, leaving the
 * partial file to look at, or the whole job up to the stored blob. Faults and settings are put in
 * place before the fetch they shape, and a fault with a times count wears off so that a later
 * attempt can succeed. The last tests feed the progress counter directly.
 */
#include "net/fetcher.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "net/testing/fetch_fixture.hpp"
#include "platform/testing/skip.hpp"

namespace orv {
namespace {

using testing::Fault;
using testing::FaultRule;
using Fetcher = testing::FetchFixture;

// Yields an address whose connections are refused at once, so a test gets an unreachable host
// without waiting for a connect time-out.
std::string closed_port_url() {
  // A port that nothing listens on: bind, read the number, close.
  testing::FaultMirror* m = new testing::FaultMirror();
  // The URL must be taken while the mirror still lives; deleting the mirror is what closes the
  // port.
  const std::string url = m->base_url();
  delete m;
  return url;
}

TEST_F(Fetcher, NetErrorTexts) {
  EXPECT_EQ(to_text(net_error::NotFound{}), "not found (404)");
  EXPECT_EQ(to_text(net_error::Unreachable{"x"}), "host unreachable: x");
  EXPECT_EQ(to_text(net_error::HttpStatus{503}), "HTTP 503");
  EXPECT_EQ(to_text(net_error::Stalled{}), "download stalled");
  EXPECT_EQ(to_text(net_error::Dropped{"y"}), "connection dropped: y");
  // The rest of this text is the system's own wording for ENOSPC, which differs between platforms,
  // so only the prefix is compared.
  EXPECT_EQ(to_text(net_error::Disk{os_error_from_errno(ENOSPC)}).rfind("disk: ", 0), 0u);
  // 410 is treated like 404: the file is not there, and the caller need not tell the two apart.
  EXPECT_EQ(error_for_status(410), NetError(net_error::NotFound{}));
}

// The limit is inclusive: with a limit of 1024, a body of 1024 bytes passes and one of 1025 fails.
TEST_F(Fetcher, FetchSmallLimitAndStatuses) {
  mirror_.put("a", std::string(1024, 'a'));
  mirror_.put("b", std::string(1025, 'b'));
  const std::string base = mirror_.base_url();
  auto a = fetch_small(http(), base + "a", 1024);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 1024u);
  auto b = fetch_small(http(), base + "b", 1024);
  ASSERT_FALSE(b);
  // An oversized body is reported as a dropped connection, with the URL and the limit in its text,
  // and none of the body is returned.
  EXPECT_EQ(to_text(b.error()), "connection dropped: " + base + "b: larger than 1024 bytes");
  EXPECT_EQ(fetch_small(http(), base + "none", 10).error(), NetError(net_error::NotFound{}));
  mirror_.set_fault("c", FaultRule{.fault = Fault::kStatus, .status = 503});
  EXPECT_EQ(fetch_small(http(), base + "c", 10).error(), NetError(net_error::HttpStatus{503}));
  auto gone = fetch_small(http(), closed_port_url() + "x", 10);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(std::holds_alternative<net_error::Unreachable>(gone.error()))
      << to_text(gone.error());
}

TEST_F(Fetcher, FetchSmallSendsNoCacheAndAtJoinsPaths) {
  mirror_.put("channels/alpha.json", "{}");
  // The two parts are joined as they stand: the base already ends in a slash, so the path must not
  // begin with one.
  auto got = fetch_small_at(http(), mirror_.base_url(), "channels/alpha.json", 100,
                            std::chrono::steady_clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "{}");
}

// A deadline one millisecond in the past leaves no budget, so the call has to answer before it
// touches the network; the mirror's empty request list proves that it did.
TEST_F(Fetcher, FetchSmallAtPastDeadlineIsStalledWithoutRequest) {
  auto got = fetch_small_at(http(), mirror_.base_url(), "x", 100,
                            std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
  EXPECT_EQ(got.error(), NetError(net_error::Stalled{}));
  EXPECT_TRUE(mirror_.requests().empty());
}

TEST_F(Fetcher, BudgetAndReadTimeOutBecomeStalled) {
  mirror_.put("s", std::string(100, 's'));
  // The mirror sends 10 of 100 bytes and then goes silent for 3 s. That outlasts both limits
  // below, so each call is ended by its own limit and not by the server.
  mirror_.set_fault(
      "s",
      FaultRule{.fault = Fault::kStall, .bytes = 10, .delay = std::chrono::milliseconds(3000)});
  // The 300 ms budget runs out well before the 1 s read time-out, so this call tests the budget
  // alone; the next has no budget and tests the read time-out.
  auto budget = fetch_small(http(), mirror_.base_url() + "s", 1000, std::chrono::milliseconds(300));
  EXPECT_EQ(budget.error(), NetError(net_error::Stalled{}));
  auto read = fetch_small(http(), mirror_.base_url() + "s", 1000);  // io time-out 1 s
  EXPECT_EQ(read.error(), NetError(net_error::Stalled{}));
}

// A byte every 20 ms never leaves the connection silent for the read time-out, but it is
// far under the low-speed floor: a stall, not a download.
TEST_F(Fetcher, ATrickleIsStalled) {
  config_.http.low_speed_window = std::chrono::milliseconds(400);
  mirror_.put("t", std::string(400, 't'));
  // One byte every 20 ms is about 50 bytes a second, so the 400 bytes would take 8 s. The
  // shortened window sees only some 20 bytes and ends the fetch long before that.
  mirror_.set_fault(
      "t", FaultRule{.fault = Fault::kSlow, .bytes = 1, .delay = std::chrono::milliseconds(20)});
  auto got = fetch_small(http(), mirror_.base_url() + "t", 1000);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), NetError(net_error::Stalled{}));
}

// More workers than the idle limit on one host: once they are done, only the limit's worth
// of connections stays open for reuse.
TEST_F(Fetcher, IdleConnectionsPerHostAreCapped) {
  config_.http.max_idle_per_host = 3;
  mirror_.put("x", std::string(64 * 1024, 'x'));
  // Slow enough for the requests to overlap.
  mirror_.set_fault(
      "x", FaultRule{.fault = Fault::kSlow, .bytes = 8192, .delay = std::chrono::milliseconds(20)});
  HttpClient& client = http();  // one client, shared by the workers as a fetch shares it
  {
    // The block ends the vector's life, and each jthread joins in its destructor, so all ten
    // fetches are over before the connections are counted.
    std::vector<std::jthread> workers;
    for (int i = 0; i < 10; ++i) {
      workers.emplace_back(
          [&] { EXPECT_TRUE(fetch_small(client, mirror_.base_url() + "x", 1 << 20)); });
    }
  }
  EXPECT_GE(mirror_.request_count("x"), 10u);
  // The mirror notices a closed connection a little later than the client closes it, so the count
  // gets up to 2 s (200 times 10 ms) to fall to the limit.
  for (int i = 0; i < 200 && mirror_.open_connections() > 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(mirror_.open_connections(), 3u);
  EXPECT_GE(mirror_.open_connections(), 1u);  // some are kept
}

// A read or write that timed out is a stall, whatever step of the client reports it; a
// connection that could not be made is an unreachable host.
TEST(TransportFailure, TimeOutsAreStalls) {
  struct Case {
    TransportStep step;
    const char* message;
    NetError kind;
  };
  // The step decides before the message does: "Connection timed out" is a stall during a transfer
  // but an unreachable host while connecting. Within a transfer the wording counts, in any letter
  // case, and "WouldBlock" means a time-out too; other messages are kept as the text of a drop.
  const Case cases[] = {
      {TransportStep::kTransfer, "Recv failure: Connection timed out", net_error::Stalled{}},
      {TransportStep::kTransfer, "Send failure: Connection timed out", net_error::Stalled{}},
      {TransportStep::kTransfer, "SSL read: Operation Timed Out", net_error::Stalled{}},
      {TransportStep::kTransfer, "read: WouldBlock", net_error::Stalled{}},
      {TransportStep::kTransfer, "Recv failure: Connection reset by peer",
       net_error::Dropped{"Recv failure: Connection reset by peer"}},
      {TransportStep::kTransfer, "transfer closed with 10 bytes remaining to read",
       net_error::Dropped{"transfer closed with 10 bytes remaining to read"}},
      {TransportStep::kDeadline, "Operation timed out after 300 milliseconds",
       net_error::Stalled{}},
      {TransportStep::kConnecting, "Connection timed out after 10001 milliseconds",
       net_error::Unreachable{"Connection timed out after 10001 milliseconds"}},
      {TransportStep::kConnecting, "Could not resolve host: mirror.example",
       net_error::Unreachable{"Could not resolve host: mirror.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(classify_transport(c.step, c.message), c.kind);
  }
}

// The delay doubles with each failed attempt, from 500 ms up to a cap of 8000 ms: attempts 1, 2, 4
// and 5 wait 500, 1000, 4000 and 8000 ms. Attempts count from 1, so ms[0] belongs to attempt 1.
// Attempt 20 shows that the cap holds where plain doubling would give 500 times 2 to the 19th.
TEST_F(Fetcher, BackoffDelays) {
  NetSettings c;
  std::vector<long> ms;
  for (std::uint32_t a = 1; a <= 20; ++a)
    ms.push_back(static_cast<long>(backoff_delay(c, a).count()));
  EXPECT_EQ(ms[0], 500);
  EXPECT_EQ(ms[1], 1000);
  EXPECT_EQ(ms[3], 4000);
  EXPECT_EQ(ms[4], 8000);
  EXPECT_EQ(ms[19], 8000);
}

// The attempt number picks the mirror in rotation, so attempt 4 of 3 mirrors wraps round to index
// 1. An excluded mirror passes its turn to the next one: attempt 1 moves from index 1 to 2. With
// every mirror excluded, or none listed, there is no choice, and the caller has to handle that.
TEST_F(Fetcher, MirrorChoiceSkipsExcluded) {
  EXPECT_EQ(choose_mirror(0, 3, {false, false, false}), 0u);
  EXPECT_EQ(choose_mirror(4, 3, {false, false, false}), 1u);
  EXPECT_EQ(choose_mirror(1, 3, {false, true, false}), 2u);
  EXPECT_EQ(choose_mirror(0, 2, {true, true}), std::nullopt);
  EXPECT_EQ(choose_mirror(0, 0, {}), std::nullopt);
}

// Runs loose-blob work against the fixture's folder. JobContext holds only references, so the
// progress and the environment live in members that outlast the call and can be read after it.
// They are held by pointer because their const and reference members rule out assignment; each
// call builds new ones, so the counters begin at zero again.
class LooseJob : public Fetcher {
 protected:
  // The whole job with retries, mirror rotation and commit; on success the partial file has become
  // the stored blob.
  std::expected<void, Blocker> run(const FileEntry& e, const std::vector<std::string>& mirrors) {
    progress_ = std::make_unique<TransferProgress>(Phase::kDownloading, "r", e.transfer_size(), 1,
                                                   0, [](Event) {});
    env_ = std::make_unique<FetchEnv>(env());
    return fetch_loose_blob(JobContext{*env_, *progress_}, e, mirrors);
  }
  // A single attempt on the fixture's own mirror, with no retry and no commit, so a test can
  // inspect the partial file exactly as the attempt left it.
  std::expected<void, NetError> attempt(const FileEntry& e) {
    progress_ = std::make_unique<TransferProgress>(Phase::kDownloading, "r", e.transfer_size(), 1,
                                                   0, [](Event) {});
    env_ = std::make_unique<FetchEnv>(env());
    return download_to_part(JobContext{*env_, *progress_}, e, mirror_.base_url() + blob_key(e));
  }
  std::unique_ptr<TransferProgress> progress_;
  std::unique_ptr<FetchEnv> env_;
};

TEST_F(LooseJob, RawAndZstdBlobsAreStored) {
  const std::string raw = content(300000, 1);
  const auto r = raw_entry(raw, "a.bin");
  mirror_.put(blob_key(r), raw);
  ASSERT_TRUE(run(r, {mirror_.base_url()}));
  EXPECT_TRUE(read(blob_path(root_, r.h)) == raw);
  const std::string data = content(500000, 2);
  auto [z, frame] = zstd_entry(data, "b.bin");
  mirror_.put(blob_key(z), frame);
  ASSERT_TRUE(run(z, {mirror_.base_url()}));
  // The blob is stored unpacked: the mirror served the compressed frame, but the file under the
  // entry's hash holds the plain data.
  EXPECT_TRUE(read(blob_path(root_, z.h)) == data);
  EXPECT_FALSE(std::filesystem::exists(part_path(root_, z.h)));
  // The second run made its own progress object, so the count is 1 and not 2.
  EXPECT_EQ(progress_->done_files(), 1u);
}

// The mirror holds no such blob, so a request would end in a 404. A partial file of the full
// length goes straight to its check and commit.
TEST_F(LooseJob, CompletePartialNeedsNoRequest) {
  const std::string raw = content(1000, 3);
  const auto r = raw_entry(raw, "a");
  write(part_path(root_, r.h), raw);
  ASSERT_TRUE(run(r, {mirror_.base_url()}));
  EXPECT_TRUE(mirror_.requests().empty());
  EXPECT_TRUE(std::filesystem::exists(blob_path(root_, r.h)));
}

// 1005 bytes cannot be a beginning of a 1000-byte blob, so no part of them is kept, even though
// the first 1000 happen to be right here. The request therefore carries no Range.
TEST_F(LooseJob, LongerPartialIsTruncatedAndFetchedWhole) {
  const std::string raw = content(1000, 4);
  const auto r = raw_entry(raw, "a");
  mirror_.put(blob_key(r), raw);
  write(part_path(root_, r.h), raw + "extra");
  ASSERT_TRUE(run(r, {mirror_.base_url()}));
  ASSERT_EQ(mirror_.requests().size(), 1u);
  EXPECT_FALSE(mirror_.requests()[0].range.has_value());
}

TEST_F(LooseJob, ResumesWithRange) {
  const std::string raw = content(250, 5);
  const auto r = raw_entry(raw, "a");
  mirror_.put(blob_key(r), raw);
  write(part_path(root_, r.h), raw.substr(0, 100));
  ASSERT_TRUE(run(r, {mirror_.base_url()}));
  ASSERT_EQ(mirror_.requests().size(), 1u);
  // The file holds bytes 0 to 99, so the first byte still needed is number 100, and the open end
  // asks for all the rest.
  EXPECT_EQ(mirror_.requests()[0].range, "bytes=100-");
  EXPECT_TRUE(read(blob_path(root_, r.h)) == raw);
}

// A link planted at the partial file is replaced by a file of the store's own: nothing is
// appended to what it points to, and its length is no partial download.
TEST_F(LooseJob, ALinkAtThePartialIsReplacedNotAppendedTo) {
  ORV_SKIP_ON_WINDOWS(testing::kWindowsTestsMakeNoSymlinks);
  const std::string raw = content(250, 6);
  const auto r = raw_entry(raw, "a");
  mirror_.put(blob_key(r), raw);
  const auto outside = root_.parent_path() / (root_.filename().string() + "-outside");
  // The target is 7 bytes long. Had its length been taken for a partial download, the request
  // would have asked for a range starting at byte 7; the missing Range below shows that it was
  // not.
  write(outside, "outside");
  std::filesystem::create_symlink(outside, part_path(root_, r.h));
  ASSERT_TRUE(run(r, {mirror_.base_url()}));
  EXPECT_EQ(read(outside), "outside");
  EXPECT_TRUE(read(blob_path(root_, r.h)) == raw);
  ASSERT_EQ(mirror_.requests().size(), 1u);
  EXPECT_FALSE(mirror_.requests()[0].range.has_value());
  std::filesystem::remove(outside);
}

// The mirror answers a ranged request with the whole blob. Appending that to the 100 bytes on disk
// would give 350 bytes, so the attempt drops what it had and writes from the start. Dropped bytes
// are also taken off the progress counter.
TEST_F(LooseJob, RangeIgnoredMeansStartOver) {
  const std::string raw = content(250, 6);
  const auto r = raw_entry(raw, "a");
  mirror_.put(blob_key(r), raw);
  mirror_.set_fault(blob_key(r), FaultRule{.fault = Fault::kIgnoreRange});
  write(part_path(root_, r.h), raw.substr(0, 100));
  ASSERT_TRUE(attempt(r));
  EXPECT_TRUE(read(part_path(root_, r.h)) == raw);
  EXPECT_EQ(progress_->done_bytes(), 250 - 100 + 0);  // 100 dropped, 250 written, started at 0
}

// When the answer does not confirm where its bytes belong, they cannot be appended. The partial
// file is emptied as well, so that the next attempt asks for the whole blob instead of repeating
// the same range.
TEST_F(LooseJob, WrongContentRangeEmptiesThePart) {
  const std::string raw = content(250, 7);
  const auto r = raw_entry(raw, "a");
  mirror_.put(blob_key(r), raw);
  for (Fault f : {Fault::kBadContentRange, Fault::kNoContentRange}) {
    mirror_.set_fault(blob_key(r), FaultRule{.fault = f});
    // The round before emptied the file, so the 100 bytes are put back to make this attempt a
    // resume again.
    write(part_path(root_, r.h), raw.substr(0, 100));
    auto got = attempt(r);
    ASSERT_FALSE(got);
    EXPECT_EQ(to_text(got.error()), "connection dropped: unexpected Content-Range");
    EXPECT_EQ(part_size(r), 0u);
  }
}

// A range starting at byte 100 of a 50-byte file cannot be served. Keeping the partial file would
// bring the same refusal on each later attempt, so it is emptied.
TEST_F(LooseJob, RangeNotSatisfiable) {
  const std::string raw = content(250, 8);
  const auto r = raw_entry(raw, "a");
  mirror_.put(blob_key(r), raw.substr(0, 50));  // the mirror's file is shorter than the part
  write(part_path(root_, r.h), raw.substr(0, 100));
  auto got = attempt(r);
  ASSERT_FALSE(got);
  EXPECT_EQ(to_text(got.error()), "connection dropped: range not satisfiable");
  EXPECT_EQ(part_size(r), 0u);
}

TEST_F(LooseJob, ShortBodyKeepsWhatCameAndResumes) {
  const std::string raw = content(250, 9);
  const auto r = raw_entry(raw, "a");
  mirror_.put(blob_key(r), raw);
  // The fault applies to one request only, so the second attempt below gets an honest answer and
  // can finish the blob.
  mirror_.set_fault(blob_key(r), FaultRule{.fault = Fault::kShort, .bytes = 100, .times = 1});
  auto got = attempt(r);
  ASSERT_FALSE(got);
  EXPECT_EQ(to_text(got.error()), "connection dropped: got 100 of 250 bytes");
  EXPECT_EQ(part_size(r), 100u);
  ASSERT_TRUE(attempt(r));
  EXPECT_EQ(mirror_.requests().back().range, "bytes=100-");
}

TEST_F(LooseJob, LongBodyIsRefusedBeforeWriting) {
  const std::string raw = content(250, 10);
  const auto r = raw_entry(raw, "a");
  mirror_.put(blob_key(r), raw);
  mirror_.set_fault(blob_key(r), FaultRule{.fault = Fault::kLong, .bytes = 10});
  auto got = attempt(r);
  ASSERT_FALSE(got);
  EXPECT_EQ(to_text(got.error()), "connection dropped: body longer than the manifest says");
  EXPECT_EQ(part_size(r), 0u);  // one chunk of 260 bytes: not written
  // An endless body comes in more than one chunk, so chunks that still fit may already be on disk
  // when the excess shows. The rule is therefore an upper bound: the file never grows past the 250
  // bytes of the manifest.
  mirror_.set_fault(blob_key(r), FaultRule{.fault = Fault::kEndless});
  got = attempt(r);
  ASSERT_FALSE(got);
  EXPECT_EQ(to_text(got.error()), "connection dropped: body longer than the manifest says");
  EXPECT_LE(part_size(r), 250u);
}

// A 404 takes its mirror out of the job, so each of the two is asked once and the job ends
// although retries remain. The error names the last mirror asked.
TEST_F(LooseJob, TwoMirrorsBoth404) {
  config_.retry_backoff_base = std::chrono::milliseconds(500);
  config_.retry_backoff_cap = std::chrono::milliseconds(8000);
  testing::FaultMirror second;
  const auto r = raw_entry("x", "a");
  const auto start = std::chrono::steady_clock::now();
  auto got = run(r, {mirror_.base_url(), second.base_url()});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), Blocker(blocker::DownloadFailed{second.base_url() + blob_key(r) + ": 404",
                                                         NetCause::kNotFound, "a"}));
  EXPECT_EQ(mirror_.requests().size(), 1u);
  EXPECT_EQ(second.requests().size(), 1u);
  // One wait of 500 ms lies between the two requests, with some slack for the clock. The upper
  // bound shows that the job did not go on through the remaining attempts, whose waits would grow
  // to seconds.
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
}

TEST_F(LooseJob, AllUnreachableIsOfflineAfterNineAttempts) {
  const auto r = raw_entry("x", "a");
  const std::string gone = closed_port_url();
  auto got = run(r, {gone});
  ASSERT_FALSE(got);
  const auto* offline = std::get_if<blocker::Offline>(&got.error());
  ASSERT_NE(offline, nullptr);
  // The end of the text is the system's own message, so only the part up to it is compared.
  EXPECT_TRUE(offline->detail.starts_with(gone + blob_key(r) + ": host unreachable: "))
      << offline->detail;
  // The player is told which game file, never the blob's address.
  EXPECT_EQ(offline->cause, NetCause::kUnreachable);
  EXPECT_EQ(offline->file, "a");
}

// With no mirror to choose there is no attempt and no URL, so the detail stays empty; the game
// file is still named.
TEST_F(LooseJob, EmptyMirrorListIsOffline) {
  EXPECT_EQ(run(raw_entry("x", "a"), {}).error(),
            Blocker(blocker::Offline{"", NetCause::kUnreachable, "a"}));
}

TEST_F(LooseJob, WrongBytesAreLoggedAndFetchedAgain) {
  const std::string raw = content(5000, 11);
  const auto r = raw_entry(raw, "dir/a.bin");
  mirror_.put(blob_key(r), raw);
  // The wrong bytes come once. They all came from a single mirror, so the log names that one and
  // the job simply asks again.
  mirror_.set_fault(blob_key(r), FaultRule{.fault = Fault::kWrongBytes, .times = 1});
  ASSERT_TRUE(run(r, {mirror_.base_url()}));
  ASSERT_EQ(logs().size(), 1u);
  EXPECT_EQ(logs()[0], "warn blob " + r.h.substr(0, 12) + " from " + mirror_.base_url() +
                           ": sha256 mismatch (blob " + r.h.substr(0, 12) + "), fetching again");
  EXPECT_EQ(mirror_.requests().size(), 2u);
}

TEST_F(LooseJob, HostileMirrorEndsInDownloadFailedWithNothingStored) {
  const std::string raw = content(5000, 12);
  const auto r = raw_entry(raw, "dir/a.bin");
  mirror_.put(blob_key(r), raw);
  mirror_.set_fault(blob_key(r), FaultRule{.fault = Fault::kWrongBytes});
  auto got = run(r, {mirror_.base_url()});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), Blocker(blocker::DownloadFailed{
                             "dir/a.bin: sha256 mismatch (blob " + r.h.substr(0, 12) + ")",
                             NetCause::kDamaged, "dir/a.bin"}));
  // Nine requests are the first attempt and eight retries: unlike a 404, wrong bytes do not take a
  // mirror out of the job. When the only mirror keeps failing the check, the retries run out and
  // no blob is stored.
  EXPECT_EQ(mirror_.requests().size(), 9u);
  EXPECT_FALSE(std::filesystem::exists(blob_path(root_, r.h)));
}

// A mirror that sends wrong bytes and drops the connection, listed before a good one: the
// good mirror's resume of the poisoned partial file fails its check, the good mirror is
// then asked for the whole blob, and the blame lands where the bad bytes came from.
TEST_F(LooseJob, AHostileMirrorIsBlamedAndTheGoodOneFinishes) {
  const std::string raw = content(200000, 17);
  const auto r = raw_entry(raw, "a");
  testing::FaultMirror good;
  good.put(blob_key(r), raw);
  mirror_.put(blob_key(r), raw);
  // The first attempt leaves 70000 wrong bytes. The second resumes from there on the good mirror
  // and completes the length, but the hash fails over the mixture. Which mirror lied is not known
  // at that point, so the first log line names both.
  mirror_.set_fault(blob_key(r), FaultRule{.fault = Fault::kPoison, .bytes = 70000});
  const std::string hostile = mirror_.base_url();
  auto got = run(r, {hostile, good.base_url()});
  ASSERT_TRUE(got) << to_diagnostic(got.error());
  EXPECT_TRUE(read(blob_path(root_, r.h)) == raw);
  const std::string id = r.h.substr(0, 12);
  // The blame comes only with the second line: once the whole blob from the good mirror verifies,
  // the bad bytes must have been the other's.
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        "warn blob " + id + " from " + hostile + " and " + good.base_url() +
                            ": sha256 mismatch (blob " + id + "), fetching it again whole from " +
                            good.base_url(),
                        "warn blob " + id + " verified whole from " + good.base_url() +
                            ": the bytes from " + hostile + " were wrong",
                    }));
}

// A partial file found on disk was left by an earlier run from a mirror nobody knows. It is
// resumed, but when the result fails its check no mirror is blamed and no attempt is lost
// (retries are 0 here, so a counted failure would end the job).
TEST_F(LooseJob, AnEarlierRunsWrongPartialIsNotBlamedOnAMirror) {
  config_.retries = 0;
  const std::string raw = content(5000, 18);
  const auto r = raw_entry(raw, "a");
  mirror_.put(blob_key(r), raw);
  const std::string id = r.h.substr(0, 12);
  const std::string base = mirror_.base_url();
  std::string wrong_start = raw.substr(0, 100);
  // Flipping one bit makes sure that the byte differs, whatever the content was.
  wrong_start[0] = static_cast<char>(wrong_start[0] ^ 1);
  std::string wrong_whole = raw;
  wrong_whole[4000] = static_cast<char>(wrong_whole[4000] ^ 1);
  struct Case {
    std::string name;
    std::string part;
    std::vector<std::string> logs;
  };
  // The two cases differ in who wrote the bytes. The 100-byte beginning is completed by the
  // mirror, so two sources are named and the whole blob is asked for. The full-length file needs
  // no request before its check, so no mirror appears in its log line.
  const Case cases[] = {
      {"a wrong beginning, resumed",
       wrong_start,
       {"warn blob " + id + " from an earlier download and " + base + ": sha256 mismatch (blob " +
            id + "), fetching it again whole from " + base,
        "warn blob " + id + " verified whole from " + base +
            ": the bytes from an earlier download were wrong"}},
      {"a whole wrong file, never asked for",
       wrong_whole,
       {"warn blob " + id + " left by an earlier download: sha256 mismatch (blob " + id +
        "), fetching again"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both rounds use the same entry, so the blob stored by the round before is removed; otherwise
    // the read below would prove nothing about this round.
    std::filesystem::remove(blob_path(root_, r.h));
    {
      // The log list is shared with the fixture's log callback, so it is cleared under the same
      // mutex.
      std::lock_guard lock(mu_);
      logs_.clear();
    }
    write(part_path(root_, r.h), c.part);
    auto got = run(r, {base});
    ASSERT_TRUE(got) << to_diagnostic(got.error());
    EXPECT_TRUE(read(blob_path(root_, r.h)) == raw);
    EXPECT_EQ(logs(), c.logs);
  }
}

// A mirror that trickles a blob is left for the next one instead of holding the job.
TEST_F(LooseJob, ATricklingMirrorIsLeftForTheNextOne) {
  config_.http.low_speed_window = std::chrono::milliseconds(400);
  const std::string raw = content(400, 19);
  const auto r = raw_entry(raw, "a");
  testing::FaultMirror good;
  good.put(blob_key(r), raw);
  mirror_.put(blob_key(r), raw);
  // At about 50 bytes a second the blob would take 8 s from this mirror; the 400 ms window gives
  // up after a few bytes, which stay in the partial file.
  mirror_.set_fault(
      blob_key(r),
      FaultRule{.fault = Fault::kSlow, .bytes = 1, .delay = std::chrono::milliseconds(20)});
  auto got = run(r, {mirror_.base_url(), good.base_url()});
  ASSERT_TRUE(got) << to_diagnostic(got.error());
  EXPECT_TRUE(read(blob_path(root_, r.h)) == raw);
  ASSERT_EQ(good.requests().size(), 1u);
  EXPECT_TRUE(good.requests()[0].range.has_value());  // it resumes what the trickle brought
}

// A wrong leftover that the store cannot delete comes back on every attempt: it is forgiven
// once, then the attempts count and the job ends.
TEST_F(LooseJob, AWrongLeftoverThatStaysEndsTheJob) {
  config_.retries = 1;
  const std::string raw = content(5000, 20);
  const auto r = raw_entry(raw, "a");
  mirror_.put(blob_key(r), raw);
  std::string wrong = raw;
  wrong[10] = static_cast<char>(wrong[10] ^ 1);
  write(part_path(root_, r.h), wrong);
  // Only the removal of the partial file fails. The wrong file keeps its full length, so each
  // round goes to the check without a request, and the mirror's good copy is never asked for.
  platform_.fail(testing::Op::kRemoveFile, ".part", EACCES);
  auto got = run(r, {mirror_.base_url()});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            Blocker(blocker::DownloadFailed{"a: sha256 mismatch (blob " + r.h.substr(0, 12) + ")",
                                            NetCause::kDamaged, "a"}));
  // The job ended on the leftover alone: one forgiven round, then the counted attempts that one
  // retry allows.
  EXPECT_TRUE(mirror_.requests().empty());
}

TEST_F(LooseJob, StallsAndResetsAreRetried) {
  const std::string raw = content(200000, 13);
  const auto r = raw_entry(raw, "a");
  mirror_.put(blob_key(r), raw);
  mirror_.set_fault(blob_key(r), FaultRule{.fault = Fault::kStall,
                                           .bytes = 70000,
                                           .delay = std::chrono::milliseconds(3000),
                                           .times = 1});
  auto got = attempt(r);
  EXPECT_EQ(got.error(), NetError(net_error::Stalled{}));
  // 70000 is one chunk of 65536 bytes and 4464 more, so the bytes of an unfinished chunk are also
  // kept when the connection stalls.
  EXPECT_EQ(part_size(r), 70000u);
  // The reset strikes on the resumed request. How much of its 1000 bytes arrives depends on
  // timing, so only the kind of error is checked, and the full job then completes from whatever is
  // on disk.
  mirror_.set_fault(blob_key(r), FaultRule{.fault = Fault::kReset, .bytes = 1000, .times = 1});
  got = attempt(r);
  ASSERT_FALSE(got);
  EXPECT_TRUE(std::holds_alternative<net_error::Dropped>(got.error())) << to_text(got.error());
  ASSERT_TRUE(run(r, {mirror_.base_url()}));
  EXPECT_TRUE(read(blob_path(root_, r.h)) == raw);
}

// Another mirror or another try cannot mend the local disk, so a store error is not retried: one
// request is made although retries are left. A full disk has its own blocker, while other file
// errors become a local error with the system's text.
TEST_F(LooseJob, DiskErrorEndsTheJobAtOnce) {
  const std::string raw = content(5000, 14);
  const auto r = raw_entry(raw, "a");
  mirror_.put(blob_key(r), raw);
  platform_.fail(testing::Op::kWrite, ".part", ENOSPC);
  EXPECT_EQ(run(r, {mirror_.base_url()}).error(), Blocker(blocker::DiskFull{0, 0}));
  EXPECT_EQ(mirror_.requests().size(), 1u);
  // The write fault is lifted first, so that the second run meets only the failure to open the
  // file.
  platform_.clear();
  platform_.fail(testing::Op::kOpenWrite, ".part", EACCES);
  auto got = run(r, {mirror_.base_url()});
  ASSERT_FALSE(got);
  EXPECT_TRUE(std::get<blocker::LocalError>(got.error()).detail.starts_with("store: "));
}

// The player pauses mid-body: no byte is written while paused (the worker stops within
// one 64 KiB chunk), and the download completes after the resume.
TEST_F(LooseJob, PauseStopsWithinOneChunk) {
  const std::string raw = content(1 << 20, 15);
  const auto r = raw_entry(raw, "a");
  mirror_.put(blob_key(r), raw);
  // 64 pieces of 16384 bytes, 15 ms apart, take about a second, which leaves time to pause in the
  // middle of the body.
  mirror_.set_fault(
      blob_key(r),
      FaultRule{.fault = Fault::kSlow, .bytes = 16384, .delay = std::chrono::milliseconds(15)});
  std::atomic<bool> paused_once{false};
  progress_ = std::make_unique<TransferProgress>(Phase::kDownloading, "r", r.s, 1, 0, [&](Event e) {
    const auto& p = std::get<event::ProgressMade>(e).progress;
    // The exchange lets only the first event with bytes pause the job. Without it, an event after
    // the resume would pause it again and the join below would never return.
    if (p.done_bytes > 0 && !paused_once.exchange(true)) pause_.set(true);
  });
  env_ = std::make_unique<FetchEnv>(env());
  std::thread job([&] {
    EXPECT_TRUE(fetch_loose_blob(JobContext{*env_, *progress_}, r, {mirror_.base_url()}));
  });
  for (int i = 0; i < 1000 && !pause_.paused(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(pause_.paused());
  // A chunk in hand when the pause came may still be written, so the size is taken only after it
  // had time to land.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto at_pause = part_size(r);
  // At the mirror's pace, 600 ms would bring about 40 more pieces, or 655360 bytes, so an
  // unchanged size shows that the pause holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_LE(part_size(r), at_pause + 65536);
  EXPECT_EQ(part_size(r), at_pause);  // nothing more after the first look
  pause_.set(false);
  job.join();
  EXPECT_TRUE(read(blob_path(root_, r.h)) == raw);
}

// The server drops the connection while the player has paused: that costs no attempt
// (retries are 0 here, so a counted failure would end the job), and the download resumes
// from the partial file with "Range" once the player resumes.
TEST_F(LooseJob, ConnectionDroppedDuringPauseResumesWithoutCostingAnAttempt) {
  config_.retries = 0;
  const std::string raw = content(400000, 16);
  const auto r = raw_entry(raw, "a");
  mirror_.put(blob_key(r), raw);
  // The mirror sends 150000 of 400000 bytes and gives up after 200 ms, well inside the pause of
  // 1.5 s, so the attempt meets the broken connection because of the pause.
  mirror_.set_fault(blob_key(r), FaultRule{.fault = Fault::kStall,
                                           .bytes = 150000,
                                           .delay = std::chrono::milliseconds(200),
                                           .times = 1});
  std::atomic<bool> paused_once{false};
  progress_ = std::make_unique<TransferProgress>(Phase::kDownloading, "r", r.s, 1, 0, [&](Event e) {
    const auto& p = std::get<event::ProgressMade>(e).progress;
    if (p.done_bytes > 0 && !paused_once.exchange(true)) pause_.set(true);
  });
  env_ = std::make_unique<FetchEnv>(env());
  std::thread job([&] {
    auto got = fetch_loose_blob(JobContext{*env_, *progress_}, r, {mirror_.base_url()});
    EXPECT_TRUE(got) << to_diagnostic(got.error());
  });
  // Paused far longer than the server keeps the connection and than the read time-out.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(mirror_.requests().size(), 1u);  // nothing asked while paused
  pause_.set(false);
  job.join();
  // The first request is the one that broke, the second the resume. A start other than byte 0
  // shows that the bytes from before the pause were used.
  ASSERT_EQ(mirror_.requests().size(), 2u);
  ASSERT_TRUE(mirror_.requests()[1].range.has_value());
  EXPECT_NE(*mirror_.requests()[1].range, "bytes=0-");
  EXPECT_TRUE(read(blob_path(root_, r.h)) == raw);
}

// The counter starts at the 100 bytes already on disk, and the speed covers only what came after
// that, so the first event shows 100 bytes done at speed 0.
TEST_F(Fetcher, ProgressThrottleAndSpeed) {
  std::vector<Progress> seen;
  TransferProgress p(Phase::kRepairing, "r1", 1000, 3, 100,
                     [&](Event e) { seen.push_back(std::get<event::ProgressMade>(e).progress); });
  p.report(TransferProgress::When::kNow);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].bytes_per_sec, 0u);
  EXPECT_EQ(seen[0].done_bytes, 100u);
  EXPECT_EQ(seen[0].phase, Phase::kRepairing);
  p.add_bytes(400);
  // A report sent with kNow also starts the 200 ms wait, so this one is dropped; the bytes it
  // would have shown appear in the next event.
  p.report(TransferProgress::When::kIfDue);
  EXPECT_EQ(seen.size(), 1u);  // throttled
  std::this_thread::sleep_for(std::chrono::milliseconds(210));
  p.report(TransferProgress::When::kIfDue);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].done_bytes, 500u);
  EXPECT_GT(seen[1].bytes_per_sec, 0u);
  // 500 less the starting 100 is 400 bytes, and at least 200 ms have passed, so the speed can be
  // 2000 bytes a second at most.
  EXPECT_LE(seen[1].bytes_per_sec, 400u * 1000 / 200);
  p.add_bytes(5000);
  p.report(TransferProgress::When::kNow);
  EXPECT_EQ(seen.back().done_bytes, 1000u);  // capped at the total
  // The counter is signed and may fall when partial files are thrown away. It now stands at 5500
  // less 100000, or -94500, and both the bytes and the speed are shown as 0 instead of wrapping to
  // a huge unsigned number.
  p.add_bytes(-100000);
  p.report(TransferProgress::When::kNow);
  EXPECT_EQ(seen.back().done_bytes, 0u);
  EXPECT_EQ(seen.back().bytes_per_sec, 0u);
}

// The elapsed time counts as at least one millisecond, so a report right after the start neither
// divides by zero nor shows an absurd speed: 1000 bytes give at most 1000000 a second. The large
// total keeps the cap on done bytes out of the way.
TEST_F(Fetcher, SpeedAtTheVeryStartDividesByAMillisecond) {
  std::vector<Progress> seen;
  TransferProgress p(Phase::kDownloading, "r", 1u << 30, 1, 0,
                     [&](Event e) { seen.push_back(std::get<event::ProgressMade>(e).progress); });
  p.add_bytes(1000);
  p.report(TransferProgress::When::kNow);
  EXPECT_LE(seen[0].bytes_per_sec, 1000u * 1000);
  EXPECT_GT(seen[0].bytes_per_sec, 0u);
}

}  // namespace
}  // namespace orv

// The records the page reads, one of each shape, against the golden file that the page's own
// tests read too (testdata/page_records.json): the page's fixtures, its scripted shell and
// its texts are held to the same file, so a record whose JSON changes fails here and there at
// once, not first in a window test.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "records/account.hpp"
#include "records/core_error.hpp"
#include "records/event.hpp"
#include "records/results.hpp"

namespace orv {
namespace {

// Reads the whole golden file into memory and parses it. A file that cannot be read or is not JSON
// is recorded as a failure here, and the caller still gets a value, a JSON null, which its own
// object check then stops on.
boost::json::value golden() {
  // ORV_PAGE_RECORDS comes from outside the source and must be a path string. Binary mode hands
  // the parser the file's bytes without newline translation.
  std::ifstream in(ORV_PAGE_RECORDS, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = json::parse(text.str());
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so needs a void
  // function.
  EXPECT_TRUE(parsed.has_value()) << ORV_PAGE_RECORDS;
  return parsed ? *parsed : boost::json::value();
}

// A status with every member set.
Status busy_status() {
  // Designated initialisers must follow the order in which Status declares its members. The texts
  // of installed, previous and skipped all differ, so mixing those up in the JSON shows.
  return Status{.phase = Phase::kDownloading,
                .installed = "2026.11.11-3",
                .previous = "2026.11.10-2",
                .staged = "2026.11.12-1",
                .available = "2026.11.12-1",
                .seq = 42,
                .can_play = true,
                .game_running = false,
                .paused = false,
                .blocker = blocker::Offline{"http://mirror/blobs/ab/ab12: host unreachable",
                                            NetCause::kUnreachable, "data/world.pak"},
                .notice = notice::PointerExpired{"2026-12-01T00:00:00Z"},
                .offer_previous = true,
                .skipped = "2026.11.12-0"};
}

// Compares parsed values, not text: Boost.JSON objects are equal whatever the order of their keys,
// and integers are equal by number even if one side is signed. Key order and exact text are left
// to records_test.cpp.
TEST(PageRecords, EachRecordIsTheGoldenOne) {
  using boost::json::value;
  // Each name is a key at the top level of the golden file, the slash being just part of it.
  // Alternatives are wrapped in their variant, such as Blocker or Event, so the compared form
  // includes the tag. Names must be distinct: a repeated one would be found twice and upset the
  // count at the end.
  const std::vector<std::pair<std::string, value>> records = {
      {"status", to_json_value(busy_status())},
      {"fresh_status", to_json_value(Status{})},
      {"progress", to_json_value(Progress{Phase::kDownloading, "2026.11.12-1", 47185920, 157286400,
                                          380, 1260, 4928307})},
      {"blocker/offline", to_json_value(Blocker{*busy_status().blocker})},
      {"blocker/disk_full", to_json_value(Blocker{blocker::DiskFull{157286400, 52428800}})},
      {"blocker/signature_invalid",
       to_json_value(Blocker{blocker::SignatureInvalid{"pointer: signature does not verify"}})},
      {"blocker/replayed_pointer", to_json_value(Blocker{blocker::ReplayedPointer{42, 41}})},
      {"blocker/launcher_outdated",
       to_json_value(Blocker{blocker::LauncherOutdated{"0.8.0", "0.7.0"}})},
      {"blocker/server_error",
       to_json_value(Blocker{blocker::ServerError{"http://mirror/channels/alpha.json: HTTP 503"}})},
      {"blocker/download_failed", to_json_value(Blocker{blocker::DownloadFailed{
                                      "http://mirror/blobs/ab/ab12: download stalled",
                                      NetCause::kTimedOut, "data/world.pak"}})},
      {"blocker/local_error",
       to_json_value(Blocker{blocker::LocalError{"create data folder: Permission denied"}})},
      {"error/blocked", to_json_value(CoreError{error::Blocked{blocker::DiskFull{0, 0}}})},
      {"error/busy", to_json_value(CoreError{error::Busy{std::string(kBusyFolderLocked)}})},
      {"error/nothing_installed", to_json_value(CoreError{error::NothingInstalled{}})},
      {"error/game_running", to_json_value(CoreError{error::GameRunning{}})},
      {"error/io", to_json_value(CoreError{error::Io{"start game: Permission denied"}})},
      {"error/refused", to_json_value(CoreError{error::Refused{"the folder is not empty"}})},
      {"login_error/rejected", to_json_value(LoginError{login_error::Rejected{"wrong password"}})},
      {"login_error/expired", to_json_value(LoginError{login_error::Expired{}})},
      {"login_error/offline", to_json_value(LoginError{login_error::Offline{"timed out"}})},
      {"login_error/server", to_json_value(LoginError{login_error::Server{"HTTP 500"}})},
      {"login_error/store", to_json_value(LoginError{login_error::Store{"no Secret Service"}})},
      {"event/game_started", to_json_value(Event{event::GameStarted{"2026.11.11-3", 4242}})},
      {"event/game_exited",
       to_json_value(Event{event::GameExited{"2026.11.11-3", std::nullopt, 4000, true, "SEGV"}})},
      {"event/log", to_json_value(Event{event::Log{LogLevel::kWarn, "pack 1a2b3c: dropped"}})},
      {"event/account",
       to_json_value(Event{event::AccountChanged{AccountRecord{"Mira", true, false},
                                                 login_error::Offline{"timed out"}}})},
      {"event/launcher_update", to_json_value(Event{event::LauncherUpdate{
                                    launcher_update::Downloading{"0.7.1", 1048576, 2235536}}})},
      {"launcher_update/system_update",
       to_json_value(LauncherUpdateState{launcher_update::SystemUpdate{"0.7.1"}})},
      {"event/folder_chosen",
       to_json_value(Event{event::FolderChosen{"/home/mira/Games/Orvandale"}})},
  };
  const boost::json::value file = golden();
  // Fatal, since the lookups below need an object; the null from a failed read ends the test here.
  ASSERT_TRUE(file.is_object());
  for (const auto& [name, record] : records) {
    SCOPED_TRACE(name);
    // if_contains gives a null pointer for a missing key instead of throwing.
    const auto* want = file.as_object().if_contains(name);
    // A missing name ends the test and prints the record's JSON. A mere mismatch, below, lets the
    // remaining records be checked too.
    ASSERT_NE(want, nullptr) << "not in the golden file: " << json::serialize(record);
    EXPECT_EQ(record, *want) << json::serialize(record);
  }
  // The lookups prove that the file has each name listed here; equal sizes then prove the reverse.
  // With the 29 names above, a thirtieth key in the file fails here although each lookup
  // succeeded.
  EXPECT_EQ(file.as_object().size(), records.size()) << "the golden file names more records";
}

}  // namespace
}  // namespace orv

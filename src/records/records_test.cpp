/*
 * Pins the exact JSON that the records turn into, along with their diagnostic or display text.
 * Four of the tests build pairs of Case: make() fills the first half by running the converters,
 * the second half is written out by hand, and expect_cases() compares the two. The two error tests
 * keep small tables of their own, because errors are held to display() and not to to_diagnostic().
 * One further test checks how an errno becomes a CoreError. The tests share no state, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "records/core_error.hpp"
#include "records/event.hpp"
#include "records/results.hpp"

namespace orv {
namespace {

// Each case pins a record's exact JSON text (key names, order, nulls, tags) and its
// diagnostic text.
struct Case {
  // Used for the failure trace, taken from the wanted half, and never compared, so the names of
  // the two halves need not agree.
  std::string name;
  // Compared as a string, so a reordered key or an added space fails even where the JSON means the
  // same.
  std::string json;
  // Left empty in the wanted half, it means that the diagnostic text is not compared.
  std::string diagnostic;
};

// T is deduced from the argument, so the caller picks the overload: Blocker{...} is converted as
// the variant, with its "kind" tag. Both to_json() and to_diagnostic() must accept T, even for a
// case whose diagnostic is not compared.
template <class T>
Case make(std::string name, const T& record) {
  // The order must match the fields of Case: all three are strings, so swapping two would still
  // compile.
  return {std::move(name), to_json(record), to_diagnostic(record)};
}

// Each pair is the produced Case first and the wanted one second. The checks are not fatal, so one
// run reports each differing pair of the table.
void expect_cases(const std::vector<std::pair<Case, Case>>& pairs) {
  for (const auto& [got, want] : pairs) {
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.json, want.json);
    // Some wanted cases leave the diagnostic out, for instance where it would be long; only their
    // JSON counts.
    if (!want.diagnostic.empty()) {
      EXPECT_EQ(got.diagnostic, want.diagnostic);
    }
  }
}

// Covers both ends of Status: a default one, and one with each optional member filled.
TEST(Records, Status) {
  // ServerError gets only its detail here, so the wanted JSON below also pins the defaults of the
  // other two members: cause "refused" and file null.
  Status installed{.phase = Phase::kDownloading,
                   .installed = "r1",
                   .previous = "r0",
                   .staged = "r2",
                   .available = "r2",
                   .seq = 7,
                   .can_play = true,
                   .game_running = false,
                   .paused = true,
                   .blocker = blocker::ServerError{"bad"},
                   .notice = notice::PointerExpired{"2026-01-01T00:00:00Z"},
                   .offer_previous = true,
                   .skipped = "r3"};
  // An unset optional keeps its key and is written as null in JSON and None in the diagnostic. An
  // enum has a spelling for each: the default phase is "idle" in JSON and Idle in the diagnostic.
  // The raw strings are split only for line length; adjacent literals join into one text without a
  // break.
  expect_cases({
      {make("fresh", Status{}),
       {"fresh",
        R"({"phase":"idle","installed":null,"previous":null,"staged":null,"available":null,)"
        R"("seq":0,"can_play":false,"game_running":false,"paused":false,"blocker":null,)"
        R"("notice":null,"offer_previous":false,"skipped":null})",
        "Status { phase: Idle, installed: None, previous: None, staged: None, available: None, "
        "seq: 0, can_play: false, game_running: false, paused: false, blocker: None, notice: "
        "None, offer_previous: false, skipped: None }"}},
      {make("everything set", installed),
       {"everything set",
        R"({"phase":"downloading","installed":"r1","previous":"r0","staged":"r2",)"
        R"("available":"r2","seq":7,"can_play":true,"game_running":false,"paused":true,)"
        R"("blocker":{"kind":"server_error","detail":"bad","cause":"refused","file":null},)"
        R"("notice":{"kind":"pointer_expired","expires":"2026-01-01T00:00:00Z"},)"
        R"("offer_previous":true,"skipped":"r3"})",
        ""}},
  });
}

// A blocker's JSON opens with its "kind" tag, followed by the members; the diagnostic puts the
// type's name there instead. Causes are spelled both ways as well: NetCause::kTimedOut is
// "timed_out" in one and TimedOut in the other.
TEST(Records, Blockers) {
  expect_cases({
      {make("offline", Blocker{blocker::Offline{"no route"}}),
       {"", R"({"kind":"offline","detail":"no route","cause":"unreachable","file":null})",
        R"(Offline { detail: "no route", cause: Unreachable, file: None })"}},
      {make("offline with a file",
            Blocker{blocker::Offline{"u: download stalled", NetCause::kTimedOut, "data/a.pak"}}),
       {"",
        R"({"kind":"offline","detail":"u: download stalled","cause":"timed_out",)"
        R"("file":"data/a.pak"})",
        R"(Offline { detail: "u: download stalled", cause: TimedOut, file: Some("data/a.pak") })"}},
      {make("disk_full", Blocker{blocker::DiskFull{10, 2}}),
       {"", R"({"kind":"disk_full","needed":10,"available":2})",
        "DiskFull { needed: 10, available: 2 }"}},
      {make("signature_invalid", Blocker{blocker::SignatureInvalid{"x"}}),
       {"", R"({"kind":"signature_invalid","detail":"x"})", R"(SignatureInvalid { detail: "x" })"}},
      {make("replayed_pointer", Blocker{blocker::ReplayedPointer{9, 4}}),
       {"", R"({"kind":"replayed_pointer","seen":9,"got":4})",
        "ReplayedPointer { seen: 9, got: 4 }"}},
      {make("launcher_outdated", Blocker{blocker::LauncherOutdated{"0.8.0", "0.7.0"}}),
       {"", R"({"kind":"launcher_outdated","required":"0.8.0","running":"0.7.0"})",
        R"(LauncherOutdated { required: "0.8.0", running: "0.7.0" })"}},
      {make("server_error", Blocker{blocker::ServerError{"HTTP 500"}}),
       {"", R"({"kind":"server_error","detail":"HTTP 500","cause":"refused","file":null})",
        R"(ServerError { detail: "HTTP 500", cause: Refused, file: None })"}},
      {make("download_failed",
            Blocker{blocker::DownloadFailed{"a\"b\\c\n", NetCause::kNotFound, "bin/game"}}),
       {"",
        R"({"kind":"download_failed","detail":"a\"b\\c\n","cause":"not_found",)"
        R"("file":"bin/game"})",
        R"(DownloadFailed { detail: "a\"b\\c\n", cause: NotFound, file: Some("bin/game") })"}},
      {make("control characters", Blocker{blocker::ServerError{"\x1b[31m\x7f"}}),
       {"",
        "{\"kind\":\"server_error\",\"detail\":\"\\u001b[31m\x7f\",\"cause\":\"refused\","
        "\"file\":null}",
        R"(ServerError { detail: "\u{1b}[31m\u{7f}", cause: Refused, file: None })"}},
      {make("local_error", Blocker{blocker::LocalError{"write state.json: denied"}}),
       {"", R"({"kind":"local_error","detail":"write state.json: denied"})",
        R"(LocalError { detail: "write state.json: denied" })"}},
      {make("notice", Notice{notice::PointerExpired{"t"}}),
       {"", R"({"kind":"pointer_expired","expires":"t"})", R"(PointerExpired { expires: "t" })"}},
  });
}

// Checks the JSON of each error against its kind and detail, and display() against the sentence it
// gives.
TEST(Records, CoreErrors) {
  struct ErrorCase {
    CoreError error;
    std::string json;
    std::string display;
  };
  // A blocked error nests the complete blocker, with a "kind" of its own, under "detail". Errors
  // without data have no "detail" key at all, not a null one. In display(), blocked, busy and
  // refused put a prefix before their detail, whereas Io gives its text bare: "refused url" stays
  // "refused url". The Busy row also pins the wording of kBusyFolderLocked.
  const ErrorCase cases[] = {
      {error::Blocked{blocker::DiskFull{0, 0}},
       R"({"kind":"blocked","detail":{"kind":"disk_full","needed":0,"available":0}})",
       "blocked: DiskFull { needed: 0, available: 0 }"},
      {error::Busy{std::string(kBusyFolderLocked)},
       R"({"kind":"busy","detail":"another launcher uses this game folder"})",
       "busy: another launcher uses this game folder"},
      {error::NothingInstalled{}, R"({"kind":"nothing_installed"})", "no release installed"},
      {error::GameRunning{}, R"({"kind":"game_running"})", "the game is running"},
      {error::Io{"refused url"}, R"({"kind":"io","detail":"refused url"})", "refused url"},
      {error::Refused{"no"}, R"({"kind":"refused","detail":"no"})", "refused: no"},
  };
  for (const ErrorCase& c : cases) {
    // These rows have no name, so the wanted JSON serves as the label in a failure.
    SCOPED_TRACE(c.json);
    EXPECT_EQ(to_json(c.error), c.json);
    EXPECT_EQ(display(c.error), c.display);
  }
}

// Covers both ways core_error_from_os() can go here: an errno that means no room becomes DiskFull,
// and a denied access becomes LocalError.
TEST(Records, OsErrorsBecomeDiskFullOrLocalError) {
  // ENOSPC is a full disk and EDQUOT a used-up quota; both must give the same blocker.
  std::vector<int> full = {ENOSPC};
#ifdef EDQUOT  // an errno only where the system reports a quota that way
  full.push_back(EDQUOT);
#endif
  for (int e : full) {
    // An errno carries no sizes, so needed and available are both 0. The context "write
    // state.json" does not appear in the result either.
    EXPECT_EQ(core_error_from_os("write state.json", os_error_from_errno(e)),
              CoreError(error::Blocked{blocker::DiskFull{0, 0}}));
  }
  // Kept in a variable because its text is used twice: to build the wanted detail and to be
  // checked itself.
  const OsError denied = os_error_from_errno(EACCES);
  // The detail is the context, a colon and the system's text, here "write state.json: Permission
  // denied (os error 13)".
  EXPECT_EQ(core_error_from_os("write state.json", denied),
            CoreError(error::Blocked{blocker::LocalError{"write state.json: " + denied.text}}));
  // Pins the form of the text: the system's message, then the number in brackets. Both the message
  // and the 13 for EACCES are the platform's, so this line depends on where the test runs.
  EXPECT_EQ(denied.text, "Permission denied (os error 13)");
}

// Covers what commands return: update outcomes, a repair report, a folder move and a folder check.
TEST(Records, Results) {
  // In the repair row, bin/game was fetched again and a.txt restored from the store, which makes
  // bad 2 but refetched 1; x was surplus and counts under removed_extra. A report built without
  // its last member still writes "files" as an empty list. A move is passed as an optional: when
  // set, it is written as the plain object, and when empty, the whole JSON is null, with no object
  // around it.
  expect_cases({
      {make("up_to_date", UpdateOutcome{outcome::UpToDate{"r1"}}),
       {"", R"({"kind":"up_to_date","release":"r1"})", R"(UpToDate { release: "r1" })"}},
      {make("installed", UpdateOutcome{outcome::Installed{"r1", 5}}),
       {"", R"({"kind":"installed","release":"r1","downloaded_bytes":5})",
        R"(Installed { release: "r1", downloaded_bytes: 5 })"}},
      {make("staged", UpdateOutcome{outcome::Staged{"r2"}}),
       {"", R"({"kind":"staged","release":"r2"})", R"(Staged { release: "r2" })"}},
      {make("stale", UpdateOutcome{outcome::Stale{"t"}}),
       {"", R"({"kind":"stale","expires":"t"})", R"(Stale { expires: "t" })"}},
      {make("skipped", UpdateOutcome{outcome::Skipped{"r3"}}),
       {"", R"({"kind":"skipped","release":"r3"})", R"(Skipped { release: "r3" })"}},
      {make("repair",
            RepairReport{"r1",
                         10,
                         2,
                         1,
                         1,
                         {{"bin/game", RepairProblem::kUnreadable, "Permission denied",
                           RepairAction::kFetchedAgain},
                          {"a.txt", RepairProblem::kWrongContent, std::nullopt,
                           RepairAction::kRestoredFromStore},
                          {"x", RepairProblem::kExtra, std::nullopt, RepairAction::kRemoved}}}),
       {"",
        R"({"release":"r1","checked":10,"bad":2,"refetched":1,"removed_extra":1,"files":[)"
        R"({"path":"bin/game","problem":"unreadable","error":"Permission denied","action":"fetched_again"},)"
        R"({"path":"a.txt","problem":"wrong_content","error":null,"action":"restored_from_store"},)"
        R"({"path":"x","problem":"extra","error":null,"action":"removed"}]})",
        R"(RepairReport { release: "r1", checked: 10, bad: 2, refetched: 1, removed_extra: 1, )"
        R"(files: [RepairedFile { path: "bin/game", problem: Unreadable, error: Some("Permission denied"), )"
        R"(action: FetchedAgain }, RepairedFile { path: "a.txt", problem: WrongContent, error: None, )"
        R"(action: RestoredFromStore }, RepairedFile { path: "x", problem: Extra, error: None, action: Removed }] })"}},
      {make("repair without files", RepairReport{"r1", 10, 0, 0, 0}),
       {"", R"({"release":"r1","checked":10,"bad":0,"refetched":0,"removed_extra":0,"files":[]})",
        ""}},
      {make("move",
            std::optional<FolderMove>(FolderMove{"/a", "/b", FolderMoveKind::kExisting, true})),
       {"", R"({"from":"/a","to":"/b","kind":"existing","copied":true})", ""}},
      {make("cancelled move", std::optional<FolderMove>()), {"", "null", ""}},
      {make("check", FolderCheck{true, std::nullopt, {"w1", "w2"}}),
       {"", R"({"writable":true,"free_bytes":null,"warnings":["w1","w2"]})",
        R"(FolderCheck { writable: true, free_bytes: None, warnings: ["w1", "w2"] })"}},
      {make("check with space", FolderCheck{false, 123, {}}),
       {"", R"({"writable":false,"free_bytes":123,"warnings":[]})", ""}},
  });
  // Checks the diagnostic of a bare FolderMove, since the rows above wrap it in an optional and
  // compare only JSON. It also covers the kind Empty and a false copied.
  EXPECT_EQ(to_diagnostic(FolderMove{"/a", "/b", FolderMoveKind::kEmpty, false}),
            R"(FolderMove { from: "/a", to: "/b", kind: Empty, copied: false })");
}

// An event's JSON starts with its "event" tag, and the members follow in the same object. Status
// and progress are flattened that way, so after the tag a status event has the same keys in the
// same order as a Status alone.
TEST(Records, Events) {
  // A game that exits with a code has that code and a null signal; one ended by a signal has the
  // reverse, code null and signal "SEGV". A code of -1 is a real value, Some(-1), and not a mark
  // for none. An account event nests its account and error, and a forgotten account is null. A
  // launcher update adds the tag of its state under "state", then that state's members; an unknown
  // total stays as a null key.
  expect_cases({
      {make("status", Event{event::StatusChanged{Status{}}}),
       {"",
        R"({"event":"status","phase":"idle","installed":null,"previous":null,"staged":null,)"
        R"("available":null,"seq":0,"can_play":false,"game_running":false,"paused":false,)"
        R"("blocker":null,"notice":null,"offer_previous":false,"skipped":null})",
        ""}},
      {make("progress", Event{event::ProgressMade{{Phase::kRepairing, "r1", 1, 2, 3, 4, 5}}}),
       {"",
        R"({"event":"progress","phase":"repairing","release":"r1","done_bytes":1,)"
        R"("total_bytes":2,"done_files":3,"total_files":4,"bytes_per_sec":5})",
        ""}},
      {make("game_started", Event{event::GameStarted{"r1", 4242}}),
       {"", R"({"event":"game_started","release":"r1","pid":4242})",
        R"(GameStarted { release: "r1", pid: 4242 })"}},
      {make("game_exited", Event{event::GameExited{"r1", -1, 1500, true}}),
       {"",
        R"({"event":"game_exited","release":"r1","code":-1,"runtime_ms":1500,"crashed":true,)"
        R"("signal":null})",
        R"(GameExited { release: "r1", code: Some(-1), runtime_ms: 1500, crashed: true, )"
        R"(signal: None })"}},
      {make("game_exited by a signal",
            Event{event::GameExited{"r1", std::nullopt, 9, true, "SEGV"}}),
       {"",
        R"({"event":"game_exited","release":"r1","code":null,"runtime_ms":9,"crashed":true,)"
        R"("signal":"SEGV"})",
        ""}},
      {make("log", Event{event::Log{LogLevel::kWarn, "careful"}}),
       {"", R"({"event":"log","level":"warn","message":"careful"})",
        R"(Log { level: Warn, message: "careful" })"}},
      {make("account forgotten",
            Event{event::AccountChanged{std::nullopt, login_error::Expired{}}}),
       {"", R"({"event":"account","account":null,"error":{"kind":"expired"}})", ""}},
      {make("account kept", Event{event::AccountChanged{AccountRecord{"ann", true, false},
                                                        login_error::Offline{"timed out"}}}),
       {"",
        R"({"event":"account","account":{"name":"ann","remembered":true,"verified":false},)"
        R"("error":{"kind":"offline","detail":"timed out"}})",
        ""}},
      {make("launcher current", Event{event::LauncherUpdate{launcher_update::Current{}}}),
       {"", R"({"event":"launcher_update","state":"current"})",
        "LauncherUpdate { state: \"current\" }"}},
      {make("launcher downloading",
            Event{event::LauncherUpdate{launcher_update::Downloading{"0.8.0", 10, std::nullopt}}}),
       {"",
        R"({"event":"launcher_update","state":"downloading","version":"0.8.0","done":10,"total":null})",
        ""}},
      {make("launcher check_failed",
            Event{event::LauncherUpdate{launcher_update::CheckFailed{"no document"}}}),
       {"", R"({"event":"launcher_update","state":"check_failed","detail":"no document"})", ""}},
      {make("launcher installing", Event{event::LauncherUpdate{launcher_update::Installing{"1"}}}),
       {"", R"({"event":"launcher_update","state":"installing","version":"1"})", ""}},
      {make("launcher failed", Event{event::LauncherUpdate{launcher_update::Failed{"1", "x"}}}),
       {"", R"({"event":"launcher_update","state":"failed","version":"1","detail":"x"})", ""}},
  });
}

// Works as the core error test does, for the errors of a login, and adds the account record at the
// end.
TEST(Records, LoginErrors) {
  struct ErrorCase {
    LoginError error;
    std::string json;
    std::string display;
  };
  // Each display text names the side that failed before the detail, so the same "x" reads
  // differently for Offline, Server and Store. Expired carries no data and so has neither a
  // "detail" key nor a colon.
  const ErrorCase cases[] = {
      {login_error::Rejected{"wrong password"}, R"({"kind":"rejected","detail":"wrong password"})",
       "login refused: wrong password"},
      {login_error::Expired{}, R"({"kind":"expired"})", "launcher login expired"},
      {login_error::Offline{"x"}, R"({"kind":"offline","detail":"x"})", "website unreachable: x"},
      {login_error::Server{"x"}, R"({"kind":"server","detail":"x"})", "website error: x"},
      {login_error::Store{"x"}, R"({"kind":"store","detail":"x"})", "credential store: x"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(to_json(c.error), c.json);
    EXPECT_EQ(display(c.error), c.display);
  }
  // The two flags are the reverse of those in the account event above, true and false there, false
  // and true here, so a mix-up of the two keys cannot pass.
  EXPECT_EQ(to_json(AccountRecord{"ann", false, true}),
            R"({"name":"ann","remembered":false,"verified":true})");
}

}  // namespace
}  // namespace orv

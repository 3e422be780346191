#include "net/mirror_blame.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace orv {
namespace {

using Next = MirrorBlame::Next;

PartSources mirrors(std::vector<std::size_t> m, bool earlier = false) {
  return {std::move(m), earlier};
}

// Each case plays the attempts on one partial file up to the failed check of the file that
// mirror `checked` completed, and what the check then concludes.
TEST(MirrorBlameTest, AFailedCheckBlamesTheWritersOrAsksTheLastMirrorForTheWholeBlob) {
  struct Case {
    const char* name;
    std::function<void(MirrorBlame&)> attempts;
    std::size_t checked;
    Next next;
    PartSources wrong;
    PartSources suspects;
  };
  const Case cases[] = {
      {"one mirror wrote it all",
       [](MirrorBlame& b) {
         b.start_over();
         b.wrote(0);
       },
       0,
       Next::kFetchAgain,
       mirrors({0}),
       {}},
      {"resumed on the same mirror",
       [](MirrorBlame& b) {
         b.start_over();
         b.wrote(1);
         b.resume();
         b.wrote(1);
       },
       1,
       Next::kFetchAgain,
       mirrors({1}),
       {}},
      {"resumed on another mirror",
       [](MirrorBlame& b) {
         b.start_over();
         b.wrote(0);
         b.resume();
         b.wrote(1);
       },
       1, Next::kWholeFromSameMirror, mirrors({0, 1}), mirrors({0})},
      {"an earlier run's bytes completed here",
       [](MirrorBlame& b) {
         b.resume();
         b.wrote(2);
       },
       2, Next::kWholeFromSameMirror, mirrors({2}, true), mirrors({}, true)},
      {"complete before anything was asked",
       [](MirrorBlame& b) { b.resume(); },
       0,
       Next::kLeftover,
       mirrors({}, true),
       {}},
      {"a fresh start forgets the earlier writers",
       [](MirrorBlame& b) {
         b.start_over();
         b.wrote(0);
         b.start_over();
         b.wrote(1);
       },
       1,
       Next::kFetchAgain,
       mirrors({1}),
       {}},
      {"a mixed file whose last attempt wrote nothing",
       [](MirrorBlame& b) {
         b.start_over();
         b.wrote(0);
         b.resume();
         b.wrote(1);
         b.resume();
       },
       1,
       Next::kFetchAgain,
       mirrors({0, 1}),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MirrorBlame blame;
    c.attempts(blame);
    const MirrorBlame::Verdict verdict = blame.failed_check(c.checked);
    EXPECT_EQ(verdict.next, c.next);
    EXPECT_EQ(verdict.wrong, c.wrong);
    EXPECT_EQ(verdict.suspects, c.suspects);
    EXPECT_TRUE(blame.sources().empty()) << "the next attempt starts from nothing";
  }
}

// After a mixed file failed, the whole blob from the mirror that completed it decides: if it
// verifies the others were wrong; if it fails as well, that mirror is blamed alone and nobody
// stays suspected.
TEST(MirrorBlameTest, TheWholeBlobFromTheLastMirrorClearsItOrBlamesIt) {
  MirrorBlame blame;
  blame.start_over();
  blame.wrote(0);
  blame.resume();
  blame.wrote(1);
  ASSERT_EQ(blame.failed_check(1).next, Next::kWholeFromSameMirror);
  blame.start_over();
  blame.wrote(1);
  EXPECT_EQ(blame.cleared_by(1), mirrors({0}));
  EXPECT_EQ(blame.cleared_by(0), std::nullopt) << "mirror 0 did not write this copy";

  const MirrorBlame::Verdict again = blame.failed_check(1);
  EXPECT_EQ(again.next, Next::kFetchAgain);
  EXPECT_EQ(again.wrong, mirrors({1}));
  blame.start_over();
  blame.wrote(2);
  EXPECT_EQ(blame.cleared_by(2), std::nullopt) << "no suspects are left once 1 was blamed";
}

// A pack job hands its mixed blob over: the loose job's first whole copy from the named
// mirror clears the suspects it was given.
TEST(MirrorBlameTest, SuspectsHandedOverAreClearedByAWholeCopy) {
  MirrorBlame blame({}, mirrors({3}, true));
  blame.start_over();
  blame.wrote(1);
  EXPECT_EQ(blame.cleared_by(1), mirrors({3}, true));
  EXPECT_EQ(describe(mirrors({3}, true), {"a/", "b/", "c/", "d/"}), "an earlier download and d/");
}

}  // namespace
}  // namespace orv

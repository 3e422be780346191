// Who wrote the bytes of a blob's partial file, and whom a failed check of it blames. A
// download resumed on another mirror holds bytes of two mirrors; when it fails its check,
// either may have sent the bad ones, and blaming the mirror that merely completed it would
// send every later attempt back to the same poisoned file. So the mirror that completed a
// mixed file is asked for the whole blob first, and if that verifies, the others' bytes were
// the wrong ones. Kept per job in memory: bytes found on disk at the start have no known
// source ("an earlier download"); they are resumed all the same (a killed download must not
// fetch again what it has) but never blamed on a mirror.
//
// Thread contract: plain values, each owned by the one job that fetches its blob.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv {

struct PartSources {
  std::vector<std::size_t> mirrors;  // indexes into the job's mirror list, first writer first
  bool earlier = false;              // bytes left by an earlier run, of unknown source

  bool empty() const { return mirrors.empty() && !earlier; }
  bool only(std::size_t mirror) const {
    return !earlier && mirrors.size() == 1 && mirrors[0] == mirror;
  }
  // The sources other than `mirror`.
  PartSources without(std::size_t mirror) const;
  bool operator==(const PartSources&) const = default;
};

// The sources for a log line: the mirrors' base URLs and "an earlier download", joined by
// " and ".
std::string describe(const PartSources& sources, const std::vector<std::string>& mirrors);

class MirrorBlame {
 public:
  MirrorBlame() = default;
  // A blob handed over by a pack job: who wrote its partial file, and who is suspected of
  // the bad bytes of a mixed one.
  MirrorBlame(PartSources sources, PartSources suspects)
      : sources_(std::move(sources)), suspects_(std::move(suspects)) {}

  // An attempt begins on the bytes the partial file holds, or from its first byte.
  void resume();
  void start_over();
  // `mirror` wrote bytes of the partial file in this attempt.
  void wrote(std::size_t mirror);

  const PartSources& sources() const { return sources_; }

  // The blob that `mirror` completed verified. When `mirror` alone wrote it and others were
  // suspected, their bytes were the wrong ones: those suspects.
  std::optional<PartSources> cleared_by(std::size_t mirror) const;

  enum class Next {
    kLeftover,             // complete before this attempt wrote a byte: an earlier run's leftover
    kFetchAgain,           // the bad bytes are those of `wrong`; fetch the blob again
    kWholeFromSameMirror,  // mixed: ask `mirror` for the whole blob; `suspects` if it verifies
  };
  struct Verdict {
    Next next = Next::kFetchAgain;
    PartSources wrong;     // who wrote the file that failed
    PartSources suspects;  // kWholeFromSameMirror: the other writers
  };
  // The file completed by `mirror` (the last one asked) failed its check and is gone; the
  // next attempt starts from nothing.
  Verdict failed_check(std::size_t mirror);

 private:
  PartSources sources_;
  PartSources suspects_;
  bool wrote_in_attempt_ = false;
};

}  // namespace orv

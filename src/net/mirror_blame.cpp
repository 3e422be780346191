/*
 * Records who wrote a blob's partial file and turns a failed check into the next step. An attempt
 * opens with resume() or start_over(), then wrote() notes its mirror. failed_check() empties the
 * sources and keeps the suspects that cleared_by() may later name.
 */
#include "net/mirror_blame.hpp"

#include <algorithm>
#include <utility>

namespace orv {

PartSources PartSources::without(std::size_t mirror) const {
  PartSources rest;
  rest.earlier = earlier;
  for (const std::size_t m : mirrors) {
    if (m != mirror) rest.mirrors.push_back(m);
  }
  return rest;
}

std::string describe(const PartSources& sources, const std::vector<std::string>& mirrors) {
  std::string text = sources.earlier ? "an earlier download" : "";
  for (const std::size_t m : sources.mirrors) {
    if (!text.empty()) text += " and ";
    text += m < mirrors.size() ? mirrors[m] : "?";
  }
  return text;
}

void MirrorBlame::resume() {
  // Bytes without a recorded writer count as an earlier download's.
  if (sources_.empty()) sources_.earlier = true;
  wrote_in_attempt_ = false;
}

void MirrorBlame::start_over() {
  sources_ = {};
  wrote_in_attempt_ = false;
}

void MirrorBlame::wrote(std::size_t mirror) {
  wrote_in_attempt_ = true;
  auto& m = sources_.mirrors;
  if (std::find(m.begin(), m.end(), mirror) == m.end()) m.push_back(mirror);
}

std::optional<PartSources> MirrorBlame::cleared_by(std::size_t mirror) const {
  const auto& suspected = suspects_.mirrors;
  if (suspects_.empty() || !sources_.only(mirror) ||
      std::find(suspected.begin(), suspected.end(), mirror) != suspected.end()) {
    return std::nullopt;
  }
  return suspects_;
}

MirrorBlame::Verdict MirrorBlame::failed_check(std::size_t mirror) {
  Verdict verdict;
  verdict.wrong = std::exchange(sources_, {});
  if (!wrote_in_attempt_ && verdict.wrong.mirrors.empty()) {
    verdict.next = Next::kLeftover;
    return verdict;
  }
  PartSources others = verdict.wrong.without(mirror);
  // With writers 0 and 1 and a check of 1, mirror 0 becomes the suspect if this attempt wrote; if
  // it wrote nothing, both are blamed and nobody stays suspected.
  if (!wrote_in_attempt_ || others.empty()) {
    suspects_ = {};
    verdict.next = Next::kFetchAgain;
    return verdict;
  }
  suspects_ = others;
  verdict.suspects = std::move(others);
  verdict.next = Next::kWholeFromSameMirror;
  return verdict;
}

}  // namespace orv

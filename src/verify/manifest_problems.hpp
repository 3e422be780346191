// The problems found in a manifest's entries, executable and arguments, gathered so that one
// answer names the first kMaxManifestProblems of them and counts the rest. Shared by the
// streaming validation and the tree one, which must answer alike. One thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orv {

class ManifestProblems {
 public:
  void add(std::string problem);
  // One more problem whose text would not be shown anyway.
  void count_unshown() { ++count_; }
  bool any() const { return count_ > 0; }
  // "first; second (+3 more)".
  std::string message() const;

 private:
  std::vector<std::string> shown_;
  std::size_t count_ = 0;
};

}  // namespace orv

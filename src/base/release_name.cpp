/*
 * Checks a release name by splitting it at its last dash and testing both halves.
 */
#include "base/release_name.hpp"

namespace orv {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_release_name(std::string_view text) {
  // With two dashes, the first stays in the head, where the loop below refuses it.
  const std::size_t dash = text.rfind('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view head = text.substr(0, dash);
  const std::string_view build = text.substr(dash + 1);
  if (head.empty() || build.empty() || !is_digit(head.front())) return false;
  for (const char c : head) {
    if (!is_digit(c) && c != '.') return false;
  }
  for (const char c : build) {
    if (!is_digit(c)) return false;
  }
  return true;
}

}  // namespace orv

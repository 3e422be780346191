// Text that holds a secret (a token, a ticket, a password): its buffer is zeroed before it
// is freed, so the secret does not linger in released memory. Build it at its final size
// (or reserve first): a growing std::string leaves copies behind in the blocks it frees.
//
// Thread contract: a plain value; safe to move between threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

// Zeroes every byte of `text`'s buffer (its capacity, not only its size) and empties it.
void wipe(std::string& text);

// Zeroes `size` bytes at `data` in a way the compiler cannot drop as a dead store before the
// memory is freed or goes out of scope.
void wipe_bytes(void* data, std::size_t size);

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) : text_(text) {}
  SecretText(const SecretText& other) : text_(other.text_) {}
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
  SecretText& operator=(const SecretText& other) {
    if (this != &other) {
      wipe(text_);
      text_ = other.text_;
    }
    return *this;
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe(text_);
      text_ = std::move(other.text_);
      wipe(other.text_);
    }
    return *this;
  }
  ~SecretText() { wipe(text_); }

  std::string_view view() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }

  // For filling in place; callers reserve first so the buffer never moves.
  std::string& buffer() { return text_; }

  friend bool operator==(const SecretText& a, const SecretText& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};

}  // namespace orv

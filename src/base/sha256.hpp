// Streaming SHA-256 on OpenSSL's EVP interface (which uses the CPU's SHA extensions where
// present), and the lower-case hex form every hash of the launcher is written in.
//
// Thread contract: one Sha256 per thread; the free functions are safe anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orv {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The digest as 64 lower-case hex characters; the object is then spent.
  std::string finish_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The SHA-256 of `data` as 64 lower-case hex characters.
std::string sha256_hex(std::string_view data);

// True when `text` is 64 characters from "0"-"9" and "a"-"f".
bool is_sha256_hex(std::string_view text);

}  // namespace orv

// The six kinds every transfer failure is sorted into, with their fixed texts.
//
// Thread contract: plain values.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/os_error.hpp"
#include "records/status.hpp"

namespace orv {

namespace net_error {
struct NotFound {
  bool operator==(const NotFound&) const = default;
};
struct Unreachable {
  std::string message;
  bool operator==(const Unreachable&) const = default;
};
struct HttpStatus {
  std::uint16_t code = 0;
  bool operator==(const HttpStatus&) const = default;
};
struct Stalled {
  bool operator==(const Stalled&) const = default;
};
struct Dropped {
  std::string message;
  bool operator==(const Dropped&) const = default;
};
struct Disk {
  OsError error;
  bool operator==(const Disk& other) const {
    return error.kind == other.error.kind && error.text == other.error.text;
  }
};
}  // namespace net_error

using NetError = std::variant<net_error::NotFound, net_error::Unreachable, net_error::HttpStatus,
                              net_error::Stalled, net_error::Dropped, net_error::Disk>;

// "not found (404)", "host unreachable: {}", "HTTP {}", "download stalled",
// "connection dropped: {}", "disk: {}".
std::string to_text(const NetError& error);

// How the player is told about `error`: a status the server answered with is a refusal, a
// stalled transfer a time-out. A disk error is not the network's and reads as dropped.
NetCause cause_of(const NetError& error);

// The kind for an error status (400 and above): 404 and 410 are NotFound.
NetError error_for_status(unsigned status);

}  // namespace orv

/*
 * Turns a transfer error into its log text or into the cause shown to the player, and an HTTP
 * status into an error. Both conversions visit the variant with one overload per kind, so a kind
 * added without its overload does not compile.
 */
#include "net/net_error.hpp"

#include <algorithm>

#include "base/str_cat.hpp"

namespace orv {

std::string to_text(const NetError& error) {
  struct Text {
    std::string operator()(const net_error::NotFound&) const { return "not found (404)"; }
    std::string operator()(const net_error::Unreachable& e) const {
      return str_cat("host unreachable: ", e.message);
    }
    std::string operator()(const net_error::HttpStatus& e) const {
      return str_cat("HTTP ", e.code);
    }
    std::string operator()(const net_error::Stalled&) const { return "download stalled"; }
    std::string operator()(const net_error::Dropped& e) const {
      return str_cat("connection dropped: ", e.message);
    }
    std::string operator()(const net_error::Disk& e) const {
      return str_cat("disk: ", e.error.text);
    }
  };
  return std::visit(Text{}, error);
}

NetCause cause_of(const NetError& error) {
  struct Cause {
    NetCause operator()(const net_error::NotFound&) const { return NetCause::kNotFound; }
    NetCause operator()(const net_error::Unreachable&) const { return NetCause::kUnreachable; }
    NetCause operator()(const net_error::HttpStatus&) const { return NetCause::kRefused; }
    NetCause operator()(const net_error::Stalled&) const { return NetCause::kTimedOut; }
    NetCause operator()(const net_error::Dropped&) const { return NetCause::kDropped; }
    NetCause operator()(const net_error::Disk&) const { return NetCause::kDropped; }
  };
  return std::visit(Cause{}, error);
}

NetError error_for_status(unsigned status) {
  if (status == 404 || status == 410) return net_error::NotFound{};
  // Clamped before narrowing to 16 bits: 70000 becomes 65535, where a bare cast would wrap it to
  // 4464.
  return net_error::HttpStatus{static_cast<std::uint16_t>(std::min(status, 65535u))};
}

}  // namespace orv

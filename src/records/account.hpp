// The login account as the page shows it, and why a login action failed.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orv {

// The login account as the page shows it.
struct AccountRecord {
  // Written before the fields in the diagnostic text; the JSON form leaves it out.
  static constexpr std::string_view kName = "AccountRecord";
  std::string name;
  bool remembered = false;
  bool verified = false;
  // Calls the visitor once per field, in the order of output. The visitor is taken by non-const
  // reference because it may carry state from field to field. The strings are the JSON keys, so
  // changing one changes what readers of the JSON see.
  template <class V>
  void visit(V& v) const {
    v("name", name);
    v("remembered", remembered);
    v("verified", verified);
  }
  bool operator==(const AccountRecord&) const = default;
};

// Why a login action failed. `Expired` carries nothing; the others carry a message.
namespace login_error {

// As the first alternative of LoginError, this is what a default-constructed LoginError holds,
// with an empty detail. In JSON it reads {"kind":"rejected","detail":"..."}.
struct Rejected {
  static constexpr std::string_view kTag = "rejected", kName = "Rejected";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const Rejected&) const = default;
};

// Its visit calls nothing, so the JSON holds the tag alone, {"kind":"expired"}, and the diagnostic
// text is the bare name.
struct Expired {
  static constexpr std::string_view kTag = "expired", kName = "Expired";
  template <class V>
  void visit(V&) const {}
  bool operator==(const Expired&) const = default;
};

// display() words this as the website being unreachable, followed by the detail.
struct Offline {
  static constexpr std::string_view kTag = "offline", kName = "Offline";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const Offline&) const = default;
};

struct Server {
  static constexpr std::string_view kTag = "server", kName = "Server";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const Server&) const = default;
};

// display() presents the detail as a message of the credential store.
struct Store {
  static constexpr std::string_view kTag = "store", kName = "Store";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const Store&) const = default;
};

}  // namespace login_error

using LoginError = std::variant<login_error::Rejected, login_error::Expired, login_error::Offline,
                                login_error::Server, login_error::Store>;

boost::json::value to_json_value(const AccountRecord& account);
std::string to_json(const AccountRecord& account);
boost::json::value to_json_value(const LoginError& error);
std::string to_json(const LoginError& error);
// Gives text such as AccountRecord { name: "ann", remembered: true, verified: false }, so the
// account's name is part of it.
std::string to_diagnostic(const AccountRecord& account);
std::string to_diagnostic(const LoginError& error);
// "login refused: {}", "login expired", ...
std::string display(const LoginError& error);

}  // namespace orv

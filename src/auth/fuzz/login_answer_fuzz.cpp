// Fuzzes how an answer of the login service becomes an account, a token, a ticket or a login
// error. A failing status wins over any body. A body that fails gets the error its kind
// calls for, with a message that is the start of the website's own, cut at a character to
// at most 300, so the error record reaches the page as JSON. A body that passes never
// carries an error code, and every text taken from it is 1 to 511 bytes of UTF-8 without a
// NUL: the ticket goes into the game's environment and the account name into the credential
// record, and neither can hold one. The device label built from the same bytes (as a
// computer name) holds at most 40 characters and no control character.
#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "auth/login_client.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"

namespace {

using orv::LoginClient;
using orv::LoginError;
namespace login_error = orv::login_error;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool is_control(char16_t unit) { return unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F); }

// Characters of valid UTF-8 text, and whether one of them is a control character.
struct Characters {
  std::size_t count = 0;
  bool control = false;
};

Characters characters(std::string_view text) {
  const auto units = orv::unicode::utf8_to_utf16(text);
  if (!units) fail("text is not UTF-8");
  Characters out;
  for (const char16_t unit : *units) {
    if (unit < 0xDC00 || unit > 0xDFFF) ++out.count;  // a low surrogate ends a character
    out.control = out.control || is_control(unit);
  }
  return out;
}

// The website's "errorMessage" when the body is an object that has one as a string.
std::optional<std::string> error_message(std::string_view body) {
  auto value = orv::json::parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  const auto* message = value->get_object().if_contains("errorMessage");
  if (message == nullptr || !message->is_string()) return std::nullopt;
  return std::string(message->get_string());
}

void check_message(const std::string& detail, std::string_view body) {
  const std::string website = error_message(body).value_or("");
  if (!website.starts_with(detail)) fail("the message is not the start of the website's");
  const std::size_t count = characters(detail).count;
  if (count > 300 || (detail.size() < website.size() && count < 300)) {
    fail("the message is not cut at 300 characters");
  }
}

void check_error(const LoginError& error, std::string_view body) {
  if (!orv::unicode::is_valid_utf8(body)) {
    if (!(error == LoginError(login_error::Offline{"the answer is not UTF-8 text"}))) {
      fail("bytes that are not UTF-8 give another error");
    }
  } else if (const auto* rejected = std::get_if<login_error::Rejected>(&error)) {
    check_message(rejected->detail, body);
  } else if (const auto* server = std::get_if<login_error::Server>(&error)) {
    if (server->detail != "the answer is not JSON") check_message(server->detail, body);
  } else if (!std::holds_alternative<login_error::Expired>(error)) {
    fail("a body gives an error of a kind no answer calls for");
  }
  auto record = orv::json::parse(orv::to_json(error));
  if (!record || !record->is_object() || orv::display(error).empty()) {
    fail("the error record is not JSON");
  }
}

void check_text(const boost::json::value& answer, std::string_view name) {
  const auto text = LoginClient::answer_text(answer, name);
  if (!text) return;
  const std::string_view view = text->view();
  if (view.empty() || view.size() > 511) fail("a text of the answer is out of size");
  if (view.find('\0') != std::string_view::npos) fail("a text of the answer holds a NUL");
  if (view != answer.get_object().at(name).get_string()) fail("a text differs from the answer");
}

void check_device_label(std::string_view computer_name) {
  const std::string label = orv::device_label(computer_name, std::nullopt);
  constexpr std::string_view kPrefix = "Orvandale launcher";
  constexpr std::string_view kPrefixOn = "Orvandale launcher on ";
  if (label == kPrefix) return;
  if (!label.starts_with(kPrefixOn)) fail("the device label lost its prefix");
  const Characters chars = characters(std::string_view(label).substr(kPrefixOn.size()));
  if (chars.count == 0 || chars.count > 40 || chars.control) fail("the device label is not clean");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  const auto failed = LoginClient::read_answer(500, body);
  if (failed || !(failed.error() == LoginError(login_error::Server{"HTTP 500"}))) {
    fail("a failing status does not win over the body");
  }

  const auto answer = LoginClient::read_answer(200, body);
  if (!answer) {
    check_error(answer.error(), body);
  } else {
    if (const auto* object = answer->if_object()) {
      if (const auto* code = object->if_contains("errorCode"); code && orv::json::as_i64(*code)) {
        fail("an answer with an error code passed");
      }
      for (const std::string_view name : {"token", "account", "ticket"}) check_text(*answer, name);
    } else if (LoginClient::answer_text(*answer, "token")) {
      fail("a text was taken from an answer that is no object");
    }
  }

  if (orv::unicode::is_valid_utf8(body)) check_device_label(body);
  return 0;
}

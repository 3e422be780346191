/*
 * Turns a TrustError into text in two forms. display gives plain wording with the message as it
 * stands, while diagnostic names the kind and passes the message through quoted, so quotes and
 * control characters show as escapes. For a replay both use the two sequence numbers and leave
 * message out.
 */
#include "verify/trust_error.hpp"

namespace orv {

namespace {

// A string in double quotes with the usual escapes.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and fall under the 0x20 test
    // below; unsigned, they pass through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string TrustError::display() const {
  switch (kind) {
    case Kind::Signature:
      return "signature: " + message;
    case Kind::Replayed:
      return "seq " + std::to_string(got) + " is lower than the last seen " + std::to_string(seen) +
             " (replayed pointer)";
    case Kind::Expired:
      return "pointer expired at " + message;
    case Kind::Invalid:
      return message;
  }
  return message;
}

std::string TrustError::diagnostic() const {
  switch (kind) {
    case Kind::Signature:
      return "Signature(" + quoted(message) + ")";
    case Kind::Replayed:
      return "Replayed { seen: " + std::to_string(seen) + ", got: " + std::to_string(got) + " }";
    case Kind::Expired:
      return "Expired(" + quoted(message) + ")";
    case Kind::Invalid:
      return "Invalid(" + quoted(message) + ")";
  }
  return message;
}

}  // namespace orv

/*
 * Judges a response head, then accounts for the body chunk by chunk. The BodyStart from judge_head
 * seeds a BodyWindow, whose next() takes the chunk sizes in arrival order and whose finish()
 * belongs at the body's end. The only state that changes is pos_, a resource offset that never
 * passes end_, so end_ - pos_ cannot wrap.
 */
#include "net/http_answer.hpp"

#include <algorithm>
#include <charconv>

#include "base/str_cat.hpp"

namespace orv {

namespace {

// Clamping comes before the narrowing cast: 65736 would otherwise wrap to 200, while here it
// becomes 65535.
std::uint16_t clamp_status(unsigned status) {
  return static_cast<std::uint16_t>(std::min(status, 65535u));
}

}  // namespace

std::optional<std::uint64_t> content_range_first(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (!value.starts_with(kUnit)) return std::nullopt;
  const std::string_view rest = value.substr(kUnit.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  const std::string_view digits = rest.substr(0, dash);
  // from_chars would also take a sign; only digits are a position.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t first = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), first);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return first;
}

NetError HeadRefusal::error() const {
  if (range_disowned) {
    return net_error::Dropped{status == 416 ? "range not satisfiable" : "unexpected Content-Range"};
  }
  if (status >= 400) return error_for_status(status);
  return net_error::HttpStatus{clamp_status(status)};
}

std::expected<BodyStart, HeadRefusal> judge_head(AnswerFor purpose, const AskedBytes& asked,
                                                 unsigned status,
                                                 const std::optional<std::string>& content_range) {
  if (purpose == AnswerFor::kDocument) {
    if (status >= 400) return std::unexpected(HeadRefusal{status, false});
    return BodyStart{0, false};
  }
  switch (status) {
    case 200:
      // With no range asked the flag stays false, so surplus bytes of a pack end in kTooLong, not
      // kEnough.
      return BodyStart{0, asked.ranged};
    case 206: {
      const auto first = content_range ? content_range_first(*content_range) : std::nullopt;
      // A missing or malformed header leaves first empty, and an empty optional differs from every
      // offset, so it is refused even when asked.from is 0.
      if (first != asked.from) return std::unexpected(HeadRefusal{status, true});
      return BodyStart{asked.from, false};
    }
    case 416:
      return std::unexpected(HeadRefusal{status, true});
    default:
      return std::unexpected(HeadRefusal{status, false});
  }
}

// The initialisers rely on the members' declaration order: end_ uses from_, and pos_ uses end_. An
// asked end before from_ gives an empty window rather than a negative one.
BodyWindow::BodyWindow(AnswerFor purpose, const AskedBytes& asked, const BodyStart& start)
    : purpose_(purpose),
      // A blob is written from wherever its body starts: its caller has emptied a partial
      // file that the answer does not continue.
      from_(purpose == AnswerFor::kBlob ? start.offset : asked.from),
      end_(std::max(asked.end, from_)),
      whole_resource_(start.whole_resource),
      pos_(std::min(start.offset, end_)) {}

BodyWindow::Take BodyWindow::next(std::size_t size) {
  Take take;
  std::uint64_t rest = size;
  if (purpose_ != AnswerFor::kPack) {
    // All or nothing: a body that passes the end is refused before any of this chunk is kept.
    if (rest > end_ - pos_) {
      // pos_ stays put: with 50 bytes left, a chunk of 51 keeps nothing, while a chunk of 50 is
      // taken whole.
      take.then = Then::kTooLong;
      return take;
    }
    take.offset = pos_;
    take.length = size;
    pos_ += rest;
    return take;
  }
  if (pos_ < from_) {
    const std::uint64_t skip = std::min(rest, from_ - pos_);
    take.skip = static_cast<std::size_t>(skip);
    pos_ += skip;
    rest -= skip;
  }
  const std::uint64_t wanted = std::min(rest, end_ - pos_);
  take.offset = pos_;
  take.length = static_cast<std::size_t>(wanted);
  pos_ += wanted;
  // Leftover bytes mean pos_ is at end_. A range that ends exactly there still gives kMore, so
  // that one further byte is caught as kTooLong; a whole resource stops at once.
  if (rest > wanted) {
    take.then = whole_resource_ ? Then::kEnough : Then::kTooLong;
  } else if (pos_ == end_ && whole_resource_) {
    take.then = Then::kEnough;
  }
  return take;
}

NetError BodyWindow::too_long() const {
  switch (purpose_) {
    case AnswerFor::kBlob:
      return net_error::Dropped{"body longer than the manifest says"};
    case AnswerFor::kPack:
      return net_error::Dropped{"body longer than requested"};
    case AnswerFor::kDocument:
      break;
  }
  return net_error::Dropped{str_cat("larger than ", end_, " bytes")};
}

// next() never moves pos_ past end_, so both tests refuse just a short body. A document's end_ is
// an upper limit, and ending below it is fine.
std::expected<void, NetError> BodyWindow::finish() const {
  switch (purpose_) {
    case AnswerFor::kBlob:
      if (pos_ != end_) {
        return std::unexpected(net_error::Dropped{str_cat("got ", pos_, " of ", end_, " bytes")});
      }
      return {};
    case AnswerFor::kPack:
      if (pos_ < end_) {
        return std::unexpected(net_error::Dropped{str_cat("body ended at ", pos_, " of ", end_)});
      }
      return {};
    case AnswerFor::kDocument:
      break;
  }
  return {};
}

}  // namespace orv

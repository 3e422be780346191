// Fuzzes what the fetcher makes of a server's answer: the status ladder with its
// "Content-Range" test, and the body window that holds the body's length against what was
// asked. The input is a small header (purpose, status, the bytes asked for, an optional
// "Content-Range" value) followed by the sizes of the body's chunks. Every decision is
// checked against the rules it must keep; a breach aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "net/http_answer.hpp"

namespace {

// Reads the input front to back; past its end every read gives zeros.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t number(std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value = value << 8 | byte();
    return value;
  }
  std::string text(std::size_t length) {
    std::string out;
    while (length-- > 0 && at_ < size_) out.push_back(static_cast<char>(data_[at_++]));
    return out;
  }
  bool done() const { return at_ >= size_; }

 private:
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

[[noreturn]] void breach(const char* rule) {
  std::fprintf(stderr, "breached: %s\n", rule);
  std::abort();
}

void check(bool kept, const char* rule) {
  if (!kept) breach(rule);
}

// The first position of a Content-Range, read the slow way.
std::optional<std::uint64_t> first_position(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const std::size_t dash = value.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : value.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orv::AnswerFor;
  Input in(data, size);
  const auto purpose = static_cast<AnswerFor>(in.number(1) % 3);
  const auto status = static_cast<unsigned>(in.number(2));
  const bool ranged = (in.number(1) & 1) != 0;
  // Small positions most of the time, so that bodies can reach them; any 64-bit one too.
  const bool wide = (in.number(1) & 1) != 0;
  const std::uint64_t from = in.number(wide ? 8 : 3);
  const std::uint64_t end = in.number(wide ? 8 : 3);
  const std::size_t range_length = static_cast<std::size_t>(in.number(1));
  std::optional<std::string> content_range;
  if (range_length != 0xff) content_range = in.text(range_length);

  const orv::AskedBytes asked{from, end, ranged};
  if (content_range) {
    check(orv::content_range_first(*content_range) == first_position(*content_range),
          "Content-Range first position");
  }
  const auto head = orv::judge_head(purpose, asked, status, content_range);
  if (!head) {
    const orv::HeadRefusal& refusal = head.error();
    if (purpose == AnswerFor::kDocument) check(status >= 400, "a document takes below 400");
    check(purpose == AnswerFor::kDocument || status != 200, "200 is taken");
    check(!refusal.range_disowned || status == 206 || status == 416, "disowned: 206 or 416");
    if (status == 404 || status == 410) {
      check(std::holds_alternative<orv::net_error::NotFound>(refusal.error()), "404 is NotFound");
    }
    return 0;
  }
  if (purpose == AnswerFor::kDocument) {
    check(status < 400 && head->offset == 0, "a document from its start");
  } else {
    check(status == 200 || status == 206, "only 200 and 206 are taken");
    if (status == 200) check(head->offset == 0 && head->whole_resource == ranged, "200 from 0");
    if (status == 206) {
      check(head->offset == from && content_range && first_position(*content_range) == from,
            "206 where asked");
    }
  }

  orv::BodyWindow window(purpose, asked, *head);
  // Where the next wanted byte lies: a blob is written from where its body starts, a pack
  // and a document from where they were asked.
  std::uint64_t next = purpose == AnswerFor::kBlob ? head->offset : from;
  const std::uint64_t stop =
      purpose == AnswerFor::kBlob ? std::max(end, head->offset) : std::max(end, from);
  if (purpose == AnswerFor::kDocument) next = 0;
  bool over = false;
  while (!in.done() && !over) {
    const auto chunk = static_cast<std::size_t>(in.number(2));
    const std::uint64_t before = window.position();
    const orv::BodyWindow::Take take = window.next(chunk);
    check(take.skip + take.length <= chunk, "a take fits its chunk");
    check(window.position() <= std::max(stop, before), "never past the end");
    if (take.length > 0) {
      if (purpose != AnswerFor::kDocument) check(take.offset == next, "takes follow each other");
      check(take.offset + take.length <= stop, "a take ends by the end");
      next = take.offset + take.length;
    }
    switch (take.then) {
      case orv::BodyWindow::Then::kMore:
        check(take.skip + take.length == chunk, "reading on takes the whole chunk");
        break;
      case orv::BodyWindow::Then::kEnough:
        check(purpose == AnswerFor::kPack && head->whole_resource, "enough: a whole pack");
        check(window.satisfied(), "enough when satisfied");
        over = true;
        break;
      case orv::BodyWindow::Then::kTooLong:
        if (purpose != AnswerFor::kPack) check(take.length == 0, "too long: nothing kept");
        check(!(purpose == AnswerFor::kPack && head->whole_resource), "a whole pack is cut");
        over = true;
        break;
    }
  }
  const bool whole = window.finish().has_value();
  switch (purpose) {
    case AnswerFor::kBlob:
      check(whole == (window.position() == stop), "a blob is whole at its end");
      break;
    case AnswerFor::kPack:
      check(whole == window.satisfied(), "a pack stretch is whole once satisfied");
      break;
    case AnswerFor::kDocument:
      check(whole, "a document is always whole");
      break;
  }
  return 0;
}

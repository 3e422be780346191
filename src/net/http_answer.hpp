// How the fetcher reads a server's answer to a GET: one status ladder decides whether the
// answer is taken and where its body begins, and a body window holds the body's length
// against what was asked. Pure functions of what the server sent, shared by the bounded
// fetch, the loose download and the pack stream, so that the three cannot drift apart and
// the fuzzer can drive the decisions without a network.
//
// Thread contract: plain values and functions; a BodyWindow belongs to one request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/net_error.hpp"

namespace orv {

// What an answer is for. A small document takes any status below 400 as its body; a blob's
// transfer form and a stretch of a pack want 200, or 206 at the offset asked.
enum class AnswerFor { kDocument, kBlob, kPack };

// The bytes one GET wants: from `from` up to `end` (exclusive) of the resource. `ranged`:
// the request said so with "Range"; without it the whole resource is asked for.
struct AskedBytes {
  std::uint64_t from = 0;
  std::uint64_t end = 0;
  bool ranged = false;
};

// An accepted answer: the resource offset of its first body byte, and whether the whole
// resource comes although a range was asked (a 200), so that what lies past `end` is not
// wanted and need not be read.
struct BodyStart {
  std::uint64_t offset = 0;
  bool whole_resource = false;
};

// A refused answer. `range_disowned`: the server denied the range asked ("Content-Range"
// starting elsewhere, or 416); a partial file that the range resumed cannot be trusted to
// line up with what the server holds.
struct HeadRefusal {
  unsigned status = 0;
  bool range_disowned = false;

  // Dropped "unexpected Content-Range" or "range not satisfiable" for a denied range,
  // NotFound for 404 and 410, else HttpStatus.
  NetError error() const;
};

// The status ladder: 200 takes the body from offset 0; 206 needs a "Content-Range" whose
// first position is `asked.from`; 416 is Dropped "range not satisfiable"; 404 and 410 are
// NotFound; any other status from 400 up, and any other success, is HttpStatus. A document
// takes every status below 400.
std::expected<BodyStart, HeadRefusal> judge_head(AnswerFor purpose, const AskedBytes& asked,
                                                 unsigned status,
                                                 const std::optional<std::string>& content_range);

// The first position of a "Content-Range" value: "bytes " and decimal digits up to the first
// "-". None when the value has another form or the number does not fit in 64 bits.
std::optional<std::uint64_t> content_range_first(std::string_view value);

// Follows the body of an accepted answer chunk by chunk: which bytes of each chunk are
// wanted and where they belong, and whether the answer said too much or too little.
class BodyWindow {
 public:
  BodyWindow(AnswerFor purpose, const AskedBytes& asked, const BodyStart& start);

  enum class Then {
    kMore,     // read on
    kEnough,   // everything wanted has come and the rest of the resource is not wanted
    kTooLong,  // the answer carries more than was asked: a failure once the take is stored
  };
  struct Take {
    std::size_t skip = 0;    // chunk bytes before the wanted ones (a 200 to a range)
    std::size_t length = 0;  // wanted bytes, which belong at resource offset `offset`
    std::uint64_t offset = 0;
    Then then = Then::kMore;
  };
  // The next `size` body bytes. A blob's chunk that would pass the end is refused whole; a
  // pack's is taken up to the end; a document's past the limit (`end`) is refused whole.
  Take next(std::size_t size);

  // The failure of a Then::kTooLong take: "body longer than the manifest says" for a blob,
  // "body longer than requested" for a pack. A document's caller words its own, with the URL.
  NetError too_long() const;
  // At the end of the body: ok when everything asked has come; else Dropped, "got {} of {}
  // bytes" for a blob, "body ended at {} of {}" for a pack. A document is always whole.
  std::expected<void, NetError> finish() const;

  // Everything wanted has come (a transport failure after this point costs nothing).
  bool satisfied() const { return pos_ >= end_; }
  std::uint64_t position() const { return pos_; }

 private:
  AnswerFor purpose_;
  std::uint64_t from_;
  std::uint64_t end_;
  bool whole_resource_;
  std::uint64_t pos_;
};

}  // namespace orv

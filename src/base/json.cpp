/*
 * Parses and writes JSON through Boost.JSON, with a depth limit, a check for infinite numbers and
 * memory that is wiped on release. parse() builds the tree, then goes over the same text again
 * with the same options to look at its numbers. wiping_storage() can be given to parse() as the
 * tree's memory, and serialize_exact() writes a tree without leaving partial copies on the heap.
 * The integer readers accept either of Boost.JSON's integer kinds and return nothing for a value
 * that does not fit.
 */
#include "base/json.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/memory_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>
#include <cmath>
#include <limits>

#include "base/secret_text.hpp"

namespace orv::json {

namespace {

// Boost.JSON turns a literal like 1e400 into infinity instead of failing; nothing the
// launcher reads may hold one. The tree cannot tell: a duplicate key drops the value it
// replaces, infinite or not. So one pass over the text sees every number literal.
class FiniteNumbers {
 public:
  using ErrorCode = boost::system::error_code;
  using string_view = boost::json::string_view;
  // basic_parser requires these four limits from its handler; -1 as a size_t is the largest value,
  // so they refuse nothing.
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  bool on_document_begin(ErrorCode&) { return true; }
  bool on_document_end(ErrorCode&) { return true; }
  bool on_array_begin(ErrorCode&) { return true; }
  bool on_array_end(std::size_t, ErrorCode&) { return true; }
  bool on_object_begin(ErrorCode&) { return true; }
  bool on_object_end(std::size_t, ErrorCode&) { return true; }
  bool on_string_part(string_view, std::size_t, ErrorCode&) { return true; }
  bool on_string(string_view, std::size_t, ErrorCode&) { return true; }
  bool on_key_part(string_view, std::size_t, ErrorCode&) { return true; }
  bool on_key(string_view, std::size_t, ErrorCode&) { return true; }
  bool on_number_part(string_view, ErrorCode&) { return true; }
  bool on_int64(std::int64_t, string_view, ErrorCode&) { return true; }
  bool on_uint64(std::uint64_t, string_view, ErrorCode&) { return true; }
  // Integers too large for 64 bits arrive here as doubles too, and pass while finite. To stop the
  // parser, a handler must both set the error and return false.
  bool on_double(double d, string_view, ErrorCode& ec) {
    if (std::isfinite(d)) return true;
    ec = boost::json::error::exponent_overflow;
    return false;
  }
  bool on_bool(bool, ErrorCode&) { return true; }
  bool on_null(ErrorCode&) { return true; }
  bool on_comment_part(string_view, ErrorCode&) { return true; }
  bool on_comment(string_view, ErrorCode&) { return true; }
};

// parse() calls this after its own parse succeeded with the same options, so what is left to fail
// here is on_double.
bool all_numbers_finite(std::string_view text, const boost::json::parse_options& options) {
  boost::json::basic_parser<FiniteNumbers> parser(options);
  boost::system::error_code ec;
  // The false says that no more text follows, so a number at the very end is completed and checked
  // too.
  parser.write_some(false, text.data(), text.size(), ec);
  return !ec;
}

// Zeroes each block before handing it back to the heap. Boost.JSON never asks for more than
// the default alignment, and does not always pass the same alignment to the release as to
// the request, so both use the plain heap.
class WipingResource final : public boost::json::memory_resource {
 private:
  void* do_allocate(std::size_t n, std::size_t) override { return ::operator new(n); }
  void do_deallocate(void* p, std::size_t n, std::size_t) override {
    // Must come before the delete, after which the block is no longer ours to write; n covers the
    // whole block as it was requested.
    wipe_bytes(p, n);
    ::operator delete(p);
  }
  // Equal resources may release each other's blocks, so only the same object counts as equal.
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace

boost::json::storage_ptr wiping_storage() {
  // A storage_ptr made from a plain pointer does not own the resource, so it is static to outlive
  // the values that use it.
  static WipingResource resource;
  return boost::json::storage_ptr(&resource);
}

// Runs the serializer twice: first to count, then to write into a string that already has its
// final size. A string that grew on the way would free its smaller buffers with parts of the text
// still in them. A text of 600 bytes can be counted as 256 + 256 + 88.
std::string serialize_exact(const boost::json::value& value) {
  char chunk[256];
  std::size_t size = 0;
  {
    boost::json::serializer counter;
    counter.reset(&value);
    while (!counter.done()) size += counter.read(chunk, sizeof chunk).size();
  }
  std::string out(size, '\0');
  boost::json::serializer writer;
  writer.reset(&value);
  std::size_t at = 0;
  while (!writer.done()) at += writer.read(out.data() + at, out.size() - at).size();
  // The counting pass left pieces of the text on the stack.
  wipe_bytes(chunk, sizeof chunk);
  return out;
}

boost::json::parse_options strict_parse_options() {
  boost::json::parse_options options;
  // The rest stays at Boost.JSON's defaults, which refuse comments, trailing commas and invalid
  // UTF-8.
  options.max_depth = kMaxDepth;
  return options;
}

std::expected<boost::json::value, std::string> parse(std::string_view text,
                                                     boost::json::storage_ptr storage) {
  const boost::json::parse_options options = strict_parse_options();
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec, std::move(storage), options);
  if (ec) return std::unexpected(ec.message());
  // For example, [1e400] gets through the parse above with an infinity in the tree and is refused
  // here.
  if (!all_numbers_finite(text, options)) return std::unexpected("number out of range");
  return value;
}

std::string serialize(const boost::json::value& value) { return boost::json::serialize(value); }

// The parser stores an integer as int64 when it fits and as uint64 only above that, so 5 arrives
// as int64 and both kinds must be read. Negative numbers and doubles, even 1.0, give nothing.
std::optional<std::uint64_t> as_u64(const boost::json::value& value) {
  if (value.is_uint64()) return value.get_uint64();
  if (value.is_int64() && value.get_int64() >= 0) {
    return static_cast<std::uint64_t>(value.get_int64());
  }
  return std::nullopt;
}

std::optional<std::uint32_t> as_u32(const boost::json::value& value) {
  auto v = as_u64(value);
  // 4294967295 still fits; 4294967296 gives nothing instead of wrapping to 0.
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::int64_t> as_i64(const boost::json::value& value) {
  if (value.is_int64()) return value.get_int64();
  if (value.is_uint64() &&
      value.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.get_uint64());
  }
  return std::nullopt;
}

std::optional<std::int32_t> as_i32(const boost::json::value& value) {
  auto v = as_i64(value);
  // Both ends belong to the range: -2147483648 is returned, 2147483648 gives nothing.
  if (!v || *v < std::numeric_limits<std::int32_t>::min() ||
      *v > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*v);
}

}  // namespace orv::json

// Fuzzes the lenient reading of "state.json". The OpenFolder rewrites the file after every change,
// so whatever reads must write out as text that reads back to the same state (with the
// schema the writer stamps), and writing that again must give the same bytes; a drift
// between the two would change a player's installation behind their back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "state/state.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view written) {
  std::fprintf(stderr, "%s\nwritten: %.*s\n", what, static_cast<int>(written.size()),
               written.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto state = orv::parse_state(input);
  if (!state) return 0;

  const std::string written = orv::serialize_state(*state);
  const auto reread = orv::parse_state(written);
  if (!reread) fail("a state that was read does not read back once written", written);
  orv::State stamped = *state;
  stamped.schema = orv::State::kSchema;
  if (!(*reread == stamped)) fail("the state read back differs from the one written", written);
  if (orv::serialize_state(*reread) != written) fail("writing again changes the bytes", written);
  return 0;
}

// What every orvandale-publish command shares: its flags, output and exit codes, and the
// small file helpers.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace orv::publish {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct FlagSpec {
  std::string_view name;  // without the leading "--"
  bool takes_value = true;
  bool repeatable = false;
  bool required = true;
};

// The parsed flags of one command: each flag's values in order (a switch has one empty value).
class Flags {
 public:
  const std::string& one(std::string_view name) const;
  // The flag's one value as the path its UTF-8 text names.
  std::filesystem::path path(std::string_view name) const;
  const std::vector<std::string>& all(std::string_view name) const;
  bool has(std::string_view name) const;

  std::map<std::string, std::vector<std::string>, std::less<>> values;
};

// Parses `args` against `specs`; on a usage error prints it on stderr and returns nothing.
std::optional<Flags> parse_flags(std::string_view command, std::span<char* const> args,
                                 std::span<const FlagSpec> specs);

int usage_error(std::string_view message);
// Prints one line on stdout.
void print_line(std::string_view text);
// Prints one line on stderr.
void print_error(std::string_view text);

std::optional<std::uint64_t> parse_u64(std::string_view text);

// The file helpers fail with one line naming the file and the reason, which a command
// prints after its own name.
template <class T>
using FileResult = std::expected<T, std::string>;

// The whole file; `limit` bounds the read.
[[nodiscard]] FileResult<std::string> read_file(const std::filesystem::path& path,
                                                std::size_t limit);
// Writes through a temporary sibling ("{}.tmp~") with the platform's one atomic writer.
[[nodiscard]] FileResult<void> write_file_atomic(const std::filesystem::path& path,
                                                 std::string_view bytes,
                                                 const AtomicWrite& how = {});
// Creates a folder with its parents.
[[nodiscard]] FileResult<void> create_folder(const std::filesystem::path& folder);

// The commands; each takes the arguments after its name.
int run_keygen(std::span<char* const> args);
int run_sign_pointer(std::span<char* const> args);
int run_verify_pointer(std::span<char* const> args);
int run_validate_manifest(std::span<char* const> args);
int run_build(std::span<char* const> args);
int run_launcher_release(std::span<char* const> args);
int run_apt_repository(std::span<char* const> args);

}  // namespace orv::publish

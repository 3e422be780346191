#include "cli.hpp"

#include <cstdio>

#include "base/path_text.hpp"

namespace orv::publish {

std::filesystem::path Flags::path(std::string_view name) const { return path_from_text(one(name)); }

// An absent flag yields a static empty string, so the returned reference stays valid; has() tells
// absent from given but empty.
const std::string& Flags::one(std::string_view name) const {
  static const std::string kNone;
  const auto it = values.find(name);
  return it == values.end() || it->second.empty() ? kNone : it->second.front();
}

const std::vector<std::string>& Flags::all(std::string_view name) const {
  static const std::vector<std::string> kNone;
  const auto it = values.find(name);
  return it == values.end() ? kNone : it->second;
}

bool Flags::has(std::string_view name) const { return values.contains(name); }

int usage_error(std::string_view message) {
  print_error(message);
  return kExitUsage;
}

void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void print_error(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

std::optional<Flags> parse_flags(std::string_view command, std::span<char* const> args,
                                 std::span<const FlagSpec> specs) {
  Flags flags;
  const auto fail = [&](const std::string& message) -> std::optional<Flags> {
    usage_error(std::string(command) + ": " + message);
    return std::nullopt;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!arg.starts_with("--")) return fail("unexpected argument " + std::string(arg));
    const std::string_view name = arg.substr(2);
    const FlagSpec* spec = nullptr;
    for (const FlagSpec& s : specs) {
      if (s.name == name) spec = &s;
    }
    if (spec == nullptr) return fail("unknown flag " + std::string(arg));
    // Indexing creates the entry, so has() is true from here on; a slot that already holds
    // something means the flag was seen before.
    auto& slot = flags.values[std::string(name)];
    if (!slot.empty() && !spec->repeatable) return fail(std::string(arg) + " given twice");
    if (!spec->takes_value) {
      // The empty value marks the switch as seen, so a second one is caught as given twice.
      slot.emplace_back();
      continue;
    }
    if (i + 1 == args.size()) return fail(std::string(arg) + " needs a value");
    // The next argument is taken as it stands, even if it starts with "--".
    slot.emplace_back(args[++i]);
  }
  for (const FlagSpec& s : specs) {
    if (s.required && !flags.has(s.name)) return fail("--" + std::string(s.name) + " is required");
  }
  return flags;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // UINT64_MAX has 20 digits, so longer text is refused, even when it is only padded with leading
  // zeros.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently: after
    // 1844674407370955161 a 5 still fits, but a 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

FileResult<std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
  auto bytes = Platform::native().read_file(path, limit);
  if (!bytes) return std::unexpected("cannot read " + path_text(path) + ": " + bytes.error().text);
  return std::move(*bytes);
}

FileResult<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                   const AtomicWrite& how) {
  std::filesystem::path temp = path;
  temp += ".tmp~";
  if (auto written = Platform::native().replace_file(path, temp, bytes, how); !written) {
    return std::unexpected("write " + path_text(path) + ": " + written.error().text);
  }
  return {};
}

FileResult<void> create_folder(const std::filesystem::path& folder) {
  if (auto created = Platform::native().create_dirs(folder); !created) {
    return std::unexpected("create " + path_text(folder) + ": " + created.error().text);
  }
  return {};
}

}  // namespace orv::publish

#include "core/game_folder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/path_text.hpp"
#include "base/unicode.hpp"

namespace orv {

namespace {

constexpr std::string_view kLocationFile = "game.location";
constexpr std::string_view kLocationTemp = "game.tmp~";
// A path of the longest kind any system allows (32,767 UTF-16 units) fits; a larger file
// holds no path of ours.
constexpr std::uint64_t kLocationMaxBytes = 65536;
// The launcher's folder among the player's configuration and data folders.
constexpr std::string_view kUserFolderName = "orvandale-online";

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A base folder variable counts only when it names an absolute path; otherwise HOME with
// the usual ending stands in.
std::expected<std::filesystem::path, std::string> user_folder(
    const std::optional<std::string>& variable, const UserFolderVariables& variables,
    std::string_view below_home) {
  if (variable && std::filesystem::path(*variable).is_absolute()) return *variable;
  if (!variables.home || !std::filesystem::path(*variables.home).is_absolute()) {
    return std::unexpected("HOME is not an absolute path");
  }
  return std::filesystem::path(*variables.home) / below_home;
}

// The components of a path as the system compares its names, so that two spellings of one
// folder compare equal: "." and empty components (doubled or trailing separators) are
// dropped, and letter case is folded only where the system ignores it.
std::vector<std::filesystem::path> name_components(const std::filesystem::path& path,
                                                   NameCase name_case) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    parts.push_back(name_case == NameCase::kIgnored
                        ? path_from_text(unicode::to_lower(path_text(part)))
                        : part);
  }
  return parts;
}

}  // namespace

InstallKind install_kind(Platform& platform, const std::filesystem::path& program_folder) {
  if (!platform.is_writable_folder(program_folder)) return InstallKind::kSystem;
  // Root may write anywhere; a program among the system's own files is installed there all
  // the same, and the game does not belong beside it.
  for (const SystemPlace& place : platform.system_places()) {
    if (folder_inside(platform, program_folder, place.folder)) return InstallKind::kSystem;
  }
  return InstallKind::kPortable;
}

std::expected<std::filesystem::path, std::string> launcher_folder(Platform& platform) {
  auto exe = platform.executable_path();
  if (!exe) return std::unexpected(exe.error().text);
  if (!exe->has_parent_path() || exe->parent_path() == *exe) {
    return std::unexpected("exe has no folder");
  }
  return exe->parent_path();
}

std::expected<LauncherPlaces, std::string> launcher_places_for(
    const std::filesystem::path& program_folder, InstallKind kind,
    const UserFolderVariables& variables) {
  if (kind == InstallKind::kPortable)
    return LauncherPlaces{program_folder, program_folder / "game"};
  auto config = user_folder(variables.xdg_config_home, variables, ".config");
  if (!config) return std::unexpected(config.error());
  auto data = user_folder(variables.xdg_data_home, variables, ".local/share");
  if (!data) return std::unexpected(data.error());
  return LauncherPlaces{*config / kUserFolderName, *data / kUserFolderName / "game"};
}

std::expected<LauncherPlaces, std::string> launcher_places(Platform& platform) {
  auto program_folder = launcher_folder(platform);
  if (!program_folder) return std::unexpected(program_folder.error());
  return launcher_places_for(
      *program_folder, install_kind(platform, *program_folder),
      UserFolderVariables{environment_value("HOME"), environment_value("XDG_DATA_HOME"),
                          environment_value("XDG_CONFIG_HOME")});
}

bool write_probe(Platform& platform, const std::filesystem::path& folder) {
  if (!platform.create_dirs(folder)) return false;
  const auto probe = folder / ".write-probe";
  const bool written = platform.write_file(probe, "ok").has_value();
  std::ignore = platform.remove_file(probe);
  return written;
}

bool can_remember_game_folder(Platform& platform, const LauncherPlaces& places,
                              const std::filesystem::path& game_folder) {
  if (same_folder(platform, game_folder, places.default_game)) return true;
  // What the next start reads back must be this very folder: a path that is not text, or
  // that the reading trims (surrounding white space, a leading byte-order mark), is not.
  const auto bytes = format_game_location(game_folder);
  if (!bytes) return false;
  const auto read_back = parse_game_location(*bytes);
  return read_back && read_back->native() == game_folder.native();
}

OsResult<void> remember_game_folder(Platform& platform, const LauncherPlaces& places,
                                    const std::filesystem::path& game_folder) {
  const auto location = places.location_folder / kLocationFile;
  if (same_folder(platform, game_folder, places.default_game)) {
    auto removed = platform.remove_file(location);
    if (!removed && !removed.error().is(OsErrorKind::kNotFound)) return removed;
    // The removal is what the next start reads; it must outlast a crash as a write would.
    if (removed) return platform.flush(places.location_folder);
    return {};
  }
  auto bytes = format_game_location(game_folder);
  // The file holds text; a path that is not valid UTF-8 cannot be written faithfully.
  if (!bytes) return std::unexpected(os_error_from_errno(EILSEQ));
  return platform.replace_file(location, places.location_folder / kLocationTemp, *bytes);
}

std::filesystem::path choose_game_folder(Platform& platform, const LauncherPlaces& places) {
  auto bytes = platform.read_file(places.location_folder / kLocationFile, kLocationMaxBytes);
  if (!bytes) return places.default_game;
  auto chosen = parse_game_location(*bytes);
  if (!chosen) return places.default_game;
  return *std::move(chosen);
}

std::optional<std::filesystem::path> parse_game_location(std::string_view bytes) {
  if (bytes.empty() || bytes.size() % 2 != 0) return std::nullopt;
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  auto text = unicode::utf16_to_utf8(units);
  if (!text) return std::nullopt;
  std::string_view view = *text;
  while (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);  // U+FEFF
  const std::string_view trimmed = unicode::trim_white_space(view);
  // The OS ends a name at a NUL, so such a path would open some other folder.
  if (trimmed.find('\0') != std::string_view::npos) return std::nullopt;
  std::filesystem::path chosen = path_from_text(trimmed);
  // Below a root however it is spelt: "/.", "/./" and "/a/.." are the root too.
  if (!chosen.is_absolute() || !chosen.lexically_normal().has_relative_path()) {
    return std::nullopt;
  }
  return chosen;
}

std::optional<std::string> format_game_location(const std::filesystem::path& game_folder) {
  auto units = path_utf16(game_folder);
  if (!units) return std::nullopt;
  std::string bytes;
  bytes.reserve(units->size() * 2);
  for (const char16_t unit : *units) {
    bytes.push_back(static_cast<char>(unit & 0xff));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

bool same_folder(Platform& platform, const std::filesystem::path& a,
                 const std::filesystem::path& b) {
  // Where both exist the system itself says whether they are one folder: it knows how its
  // file system compares names, and which links lead where.
  auto id_a = platform.file_id(a);
  auto id_b = platform.file_id(b);
  if (id_a && id_b) return *id_a == *id_b;
  const NameCase name_case = platform.name_case();
  return name_components(a, name_case) == name_components(b, name_case);
}

bool folder_inside(Platform& platform, const std::filesystem::path& inner,
                   const std::filesystem::path& outer) {
  const NameCase name_case = platform.name_case();
  const auto in = name_components(inner, name_case);
  const auto out = name_components(outer, name_case);
  if (in.size() >= out.size() && std::equal(out.begin(), out.end(), in.begin())) return true;
  // Spelt apart, `inner` may still lie in `outer` through another spelling or a link on the
  // way: one of its existing folders is `outer` itself.
  auto outer_id = platform.file_id(outer);
  if (!outer_id) return false;
  std::filesystem::path above = inner.root_path();
  std::vector<std::filesystem::path> folders;
  for (const auto& part : inner.relative_path()) {
    above /= part;
    folders.push_back(above);
  }
  for (const auto& folder : folders) {
    if (auto id = platform.file_id(folder); id && *id == *outer_id) return true;
  }
  return false;
}

}  // namespace orv

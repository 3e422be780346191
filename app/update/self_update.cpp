#include "update/self_update.hpp"

#include "base/str_cat.hpp"

namespace orv::update {
namespace {

void publish(const SelfUpdate& update, LauncherUpdateState state) {
  if (update.publish) update.publish(event::LauncherUpdate{std::move(state)});
}

void log(const SelfUpdate& update, LogLevel level, std::string_view line) {
  if (update.core && update.core->log) update.core->log(level, line);
}

}  // namespace

LauncherUpdateState run_self_update(const SelfUpdate& update) {
  using namespace launcher_update;
  auto updater = update.make_updater
                     ? update.make_updater()
                     : std::unexpected(std::string("this program has no launcher updater"));
  if (!updater) return CheckFailed{updater.error()};

  auto offered = (*updater)->check();
  if (!offered) {
    publish(update, CheckFailed{offered.error()});
    return CheckFailed{offered.error()};
  }
  const std::optional<LauncherRelease> offer = *std::move(offered);
  if (!offer) return Current{};
  const LauncherRelease& release = *offer;
  const std::string& version = release.version;

  // Before a byte is fetched, so a launcher the package manager owns, or one that another
  // launcher is updating right now, downloads nothing; and before the game test, since
  // closing the game would not let a launcher the system owns update itself either.
  if (auto prepared = (*updater)->prepare_install(); !prepared) {
    InstallRefused refused = std::move(prepared).error();
    if (refused.refusal == Refusal::kSystemOwned) {
      log(update, LogLevel::kInfo,
          str_cat("launcher update ", update.running_version, " -> ", version,
                  " left to the system's software updates (", refused.detail, ")"));
      return SystemUpdate{version};
    }
    return Failed{version, std::move(refused.detail)};
  }
  if (update.core && update.core->game_running && update.core->game_running()) {
    return Failed{version, std::string(kCloseTheGame)};
  }

  log(update, LogLevel::kInfo,
      str_cat("launcher update ", update.running_version, " -> ", version));
  auto last_event = update.now();
  publish(update, Downloading{version, 0, std::nullopt});

  std::uint64_t done = 0;
  auto downloaded =
      (*updater)->download(release, [&](std::uint64_t length, std::optional<std::uint64_t> total) {
        done += length;
        const auto now = update.now();
        if (now - last_event > kProgressInterval) {
          last_event = now;
          publish(update, Downloading{version, done, total});
        }
      });
  std::expected<void, std::string> outcome = downloaded;
  if (outcome) {
    publish(update, Installing{version});
    outcome = (*updater)->install();
  }
  // Only a failure comes back from a restart; the update is then installed but not running.
  if (outcome) outcome = std::unexpected((*updater)->restart());

  log(update, LogLevel::kError, str_cat("launcher update failed: ", outcome.error()));
  publish(update, Failed{version, outcome.error()});
  return Failed{version, outcome.error()};
}

std::string system_update_notice(std::string_view version) {
  return str_cat("A newer launcher, ", version, ", is available: ", kSystemUpdates);
}

}  // namespace orv::update

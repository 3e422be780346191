/*
 * Turns the start-up options into a LaunchContext and then into what the commands hold: an open
 * core or an error in the slot, and a login client or its error. Missing launcher folders travel
 * as text inside the context, while other configuration failures come back as build_context's
 * error. Core events go from the sink through EventForwarder to the attached bridge, so the
 * forwarder must outlive its sinks.
 */
#include "main/startup.hpp"

#include <pthread.h>

#include <cstring>
#include <utility>

#include "auth/login_client.hpp"
#include "core/game_folder.hpp"

namespace orv::app {
namespace {

constexpr std::size_t kContextStackBytes = std::size_t{8} << 20;

// `build` points at the caller's own std::function, not a copy; it stays alive because
// run_with_large_stack joins this thread before it returns.
extern "C" void* run_build(void* build) {
  (*static_cast<const std::function<void()>*>(build))();
  return nullptr;
}

// Why the launcher cannot find the folders that `options` leave to it, if it cannot.
std::optional<std::string> missing_folders(Platform& platform, const StartupOptions& options) {
  if (!options.settings_file || !options.game_folder) {
    if (auto places = launcher_places(platform); !places) return places.error();
  }
  return std::nullopt;
}

}  // namespace

std::expected<LaunchContext, std::string> build_context(Platform& platform,
                                                        const StartupOptions& options) {
  LaunchContext context;
  auto config = startup_config(platform, options);
  if (config) {
    context.config = *std::move(config);
    // Found already by startup_config, which would have failed without it.
    if (auto file = settings_file_path(platform, options)) context.settings_file = *file;
    return context;
  }
  // Without its own folders the launcher still shows its window: the built-in settings hold
  // and every core command tells why nothing can be opened.
  auto missing = missing_folders(platform, options);
  // The folders were found or not needed, so the configuration failed for another reason, and that
  // error goes to the caller.
  if (!missing) return std::unexpected(config.error());
  context.launcher_folder_error = *std::move(missing);
  if (options.game_folder) context.config.game_folder = *options.game_folder;
  return context;
}

bool run_with_large_stack(const std::function<void()>& build) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  const bool made =
      ::pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
      ::pthread_create(&thread, &attr, run_build, const_cast<std::function<void()>*>(&build)) == 0;
  ::pthread_attr_destroy(&attr);
  if (!made) return false;
  ::pthread_join(thread, nullptr);
  return true;
}

void EventForwarder::attach(bridge::Bridge* bridge) {
  MutexLock lock(mu_);
  // Swapped before the wait: after a detach no new delivery can start, so the count can only fall.
  // wait() gives up mu_ meanwhile, which lets forward() take it to count down.
  bridge_ = bridge;
  while (delivering_ > 0) delivered_.wait(mu_);
}

void EventForwarder::forward(const Event& event) {
  bridge::Bridge* bridge = nullptr;
  {
    MutexLock lock(mu_);
    if (bridge_ == nullptr) return;
    bridge = bridge_;
    ++delivering_;
  }
  bridge->emit(to_json_value(event));
  MutexLock lock(mu_);
  // With two deliveries under way the first to finish leaves 1 and wakes nobody; the second
  // reaches 0 and wakes attach().
  if (--delivering_ == 0) delivered_.notify_all();
}

EventSink EventForwarder::sink() {
  return [this](const Event& event) { forward(event); };
}

OpenGameFolder folder_opener(const Config& config, EventSink sink, Platform& platform) {
  // Config and sink are held by value and each call changes only its own copy of the config, so
  // the opener can be used repeatedly; the platform is only referenced and must outlive it.
  return [config, sink = std::move(sink), &platform](const std::filesystem::path& folder) {
    Config at = config;
    at.game_folder = folder;
    return Core::open(std::move(at), sink, platform);
  };
}

void run_setup(commands::Commands& commands, const LaunchContext& context,
               const OpenGameFolder& open) {
  if (context.launcher_folder_error) {
    commands.slot().put(std::unexpected(error::Io{*context.launcher_folder_error}));
  } else {
    commands.put_core(open(context.config.game_folder), context.config.game_folder);
  }
  const Config& config = context.config;
  auto client = LoginClient::create(LoginSettings{.website = config.website,
                                                  .ca_file = config.ca_file,
                                                  .timeout = config.login_timeout,
                                                  .proxy = config.proxy},
                                    make_system_credential_store());
  if (client) {
    commands.set_login(std::shared_ptr<LoginClient>(*std::move(client)));
  } else {
    commands.set_login(std::unexpected(client.error()));
  }
}

}  // namespace orv::app

/*
 * Runs a callable on a separate thread, relays events to a replaceable bridge, and fills the
 * commands' core and login. Forwarding and attaching share one mutex-guarded pointer and delivery
 * count. Setup stores its failures as values, so a folder error still lets the login step run.
 */
#include "main/startup.hpp"

#include <pthread.h>

#include <cstring>
#include <utility>

namespace orv::app {
namespace {

constexpr std::size_t kContextStackBytes = std::size_t{8} << 20;

extern "C" void* run_build(void* build) {
  (*static_cast<const std::function<void()>*>(build))();
  return nullptr;
}

}  // namespace

bool run_with_large_stack(const std::function<void()>& build) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  const bool made =
      ::pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
      ::pthread_create(&thread, &attr, run_build, const_cast<std::function<void()>*>(&build)) == 0;
  ::pthread_attr_destroy(&attr);
  // Only a started thread may be joined; the join below also keeps the caller's `build` alive
  // while the thread uses it.
  if (!made) return false;
  ::pthread_join(thread, nullptr);
  return true;
}

void EventForwarder::attach(bridge::Bridge* bridge) {
  MutexLock lock(mu_);
  // Swapped before waiting, so later events skip the old bridge; the wait releases mu_, letting
  // forward() lower the count.
  bridge_ = bridge;
  while (delivering_ > 0) delivered_.wait(mu_);
}

void EventForwarder::forward(const Event& event) {
  bridge::Bridge* bridge = nullptr;
  {
    MutexLock lock(mu_);
    if (bridge_ == nullptr) return;
    bridge = bridge_;
    // Counted under the same lock as the pointer read, so attach() cannot see zero in between.
    ++delivering_;
  }
  bridge->emit(to_json_value(event));
  MutexLock lock(mu_);
  if (--delivering_ == 0) delivered_.notify_all();
}

EventSink EventForwarder::sink() {
  // Captures `this`, so the forwarder must outlive every sink.
  return [this](const Event& event) { forward(event); };
}

void run_setup(commands::Commands& commands, const commands::LaunchContext& context,
               const OpenGameFolder& open) {
  if (context.launcher_folder_error) {
    commands.slot().put(std::unexpected(error::Io{*context.launcher_folder_error}));
  } else {
    commands.put_core(open(context.config.game_folder), context.config.game_folder);
  }
  auto client = commands::make_login_client(context.config);
  if (client) {
    commands.set_login(std::shared_ptr<LoginClient>(*std::move(client)));
  } else {
    commands.set_login(std::unexpected(client.error()));
  }
}

}  // namespace orv::app

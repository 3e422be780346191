// orvandale-launcher's start-up around the one both shells share (commands/startup.hpp): the
// context built on a thread with a large stack, and the setup step that opens the game folder
// into the core slot and builds the login client before the page's first command is answered.
// Events of the open core reach the page through an EventForwarder that the shell is attached to
// once it exists.
#pragma once

#include <boost/json/value.hpp>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/thread_annotations.hpp"
#include "bridge/bridge.hpp"
#include "commands/commands.hpp"
#include "commands/startup.hpp"
#include "core/core.hpp"
#include "core/settings.hpp"

namespace orv::app {

// Runs `build` on a thread of its own with an 8 MiB stack and waits for it; false when no
// such thread could be made.
[[nodiscard]] bool run_with_large_stack(const std::function<void()>& build);

// Hands the core's events to the page's bridge once one is attached; until then, and after
// it is detached, they are dropped. Any thread; never blocks on the page.
class EventForwarder {
 public:
  // Once attach() returns, no event is being handed to the bridge attached before: it waits
  // for the hand-overs under way, which are queue pushes that never wait for the page.
  // Never call it from inside a delivery.
  void attach(bridge::Bridge* bridge) EXCLUDES(mu_);
  void forward(const Event& event) EXCLUDES(mu_);
  EventSink sink();

 private:
  Mutex mu_;
  bridge::Bridge* bridge_ GUARDED_BY(mu_) = nullptr;
  // Events being handed over outside the lock, so that no lock is held while one is
  // published; attach() waits until this is zero.
  int delivering_ GUARDED_BY(mu_) = 0;
  CondVar delivered_;
};

// The setup step, run once on the window thread before the page's first command: the core
// slot gets the open core or the error of opening it, and the commands get the login client.
void run_setup(commands::Commands& commands, const commands::LaunchContext& context,
               const OpenGameFolder& open);

}  // namespace orv::app

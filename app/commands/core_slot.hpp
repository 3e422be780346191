// The one place the launcher keeps its open core: the shared handle of the open game folder,
// or the error opening it gave, which every command needing the core then answers with.
// Start-up fills it once; only a folder change replaces it.
//
// Thread contract: any thread. The lock is held only to copy or exchange the value, never
// while a command works: a command keeps the core it copied alive, so a folder change that
// replaces the value meanwhile lets that command finish on the old core.
#pragma once

#include <expected>
#include <memory>

#include "base/thread_annotations.hpp"
#include "core/core.hpp"

namespace orv::commands {

using OpenedCore = std::expected<std::shared_ptr<Core>, CoreError>;

class CoreSlot {
 public:
  // Until start-up fills it, the slot answers with `initial`.
  explicit CoreSlot(CoreError initial) : value_(std::unexpected(std::move(initial))) {}

  OpenedCore get() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return value_;
  }

  // Puts `value` in place; the previous value is let go after the lock is released, so a
  // core that ends here does not close its folder under the lock.
  void put(OpenedCore value) EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      std::swap(value_, value);
    }
  }

  // Puts `value` in place only while the slot holds an error, so that a folder opened again
  // never replaces a core a folder change put there meanwhile. Answers what the slot holds.
  OpenedCore put_in_place_of_error(OpenedCore value) EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      if (!value_) std::swap(value_, value);
      return value_;
    }
  }

 private:
  // A plain mutex serves as the reader-writer lock: readers hold it for one shared_ptr copy.
  mutable Mutex mu_;
  OpenedCore value_ GUARDED_BY(mu_);
};

}  // namespace orv::commands

// Garbage collection of the game folder: what no kept release (current, previous, staged, the
// one being installed) needs goes after every switch of releases.
//
// Thread contract: called with the folder's work lock held, from the thread holding it.
#pragma once

#include "core/open_folder.hpp"

namespace orv {

// Deletes release folders, manifests, blobs and partial downloads that no kept release
// needs, and decode files left by interrupted commits. Never fails; keeps every blob and
// partial when a kept release's manifest cannot be read. Caller holds the work lock.
void collect_garbage(OpenFolder& folder);

}  // namespace orv

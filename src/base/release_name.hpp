// What a release may be called. One rule for every place that meets a release name: the
// channel pointer check, the state reader, the release folders and the release builder, so
// that a name one of them accepts is never one another would refuse or misread.
//
// Thread contract: a pure function.
#pragma once

#include <string_view>

namespace orv {

// A version-like head of ASCII digits and dots that starts with a digit, one "-", and a
// build number of ASCII digits (such as 0.7.0-1234). The leading digit keeps every release
// folder visible and apart from the store's own ".{}.tmp" folders, which are removed at
// every opening; nothing else in the grammar can name a folder outside "releases".
bool is_release_name(std::string_view text);

}  // namespace orv

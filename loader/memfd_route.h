// The memory-file route: a build into an anonymous file, loaded from there.
#pragma once

#include "loader/build_record.h"
#include "loader/route.h"

namespace krx {

// On success the entry with label "memfd"; the memory file's descriptor then
// stays open for the life of the process. On failure "memfd_create",
// "memfd write" or the entry lookup's text.
RouteOutcome memfd_route(const BuildRecord &build);

}  // namespace krx

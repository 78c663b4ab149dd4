// Loading a build through its own descriptor, "/proc/self/fd/{fd}".
//
// The dynamic loader hands back an object that is already loaded under the
// same name without opening the file, and /proc/self/fd names are reused: a
// library that another part of the host loaded through descriptor N, which
// it then closed, still answers to "/proc/self/fd/N". So before the load the
// descriptor is moved, if need be, to a number whose name no loaded object
// holds; the object loaded is then the one mapped from this descriptor.
#pragma once

#include "loader/route.h"
#include "loader/unique_fd.h"

namespace krx {

// How many times a descriptor is moved to a higher number, at most, before
// the load gives up on finding a free name.
inline constexpr int NAME_MOVES = 16;

// Loads the library in fd with RTLD_NOW and looks up its clap_entry. The
// descriptor stays open for good once dlopen has taken the file, whether or
// not the lookup finds an entry; a refused dlopen closes it before the
// lookup reads dlerror. Fails with the lookup's text, with
// "/proc/self/fd/{} patrí inej knižnici" when no free name was found within
// NAME_MOVES moves, or with the OS error of a move that failed.
LookupResult load_through_descriptor(UniqueFd fd);

}  // namespace krx

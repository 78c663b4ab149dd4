// From a dlopen result to the build's clap_entry, or an error text.
#pragma once

#include "loader/route.h"

namespace krx {

// handle: what dlopen returned, null when it refused the build. Runs on the
// thread of that dlopen with no dynamic-loader call between the two. Asks
// dlerror only for a null handle and dlsym only for a non-null one; never
// closes the handle and never reads the record.
LookupResult entry_from_handle(void *handle);

// "/proc/self/fd/{}" for a descriptor, in plain decimal.
std::string fd_load_path(int fd);

}  // namespace krx

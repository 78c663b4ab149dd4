// The four builds carried by the module, constant data put into it when the
// module is built: levels 4, 3, 2, 1 in that order, each record's sha256_hex
// the digest text of its own bytes.
#pragma once

#include "loader/build_record.h"

extern "C" const krx::BuildRecord EMBEDDED_BUILDS[4];

// The text of an operating-system error in the loader's messages.
#pragma once

#include <string>

namespace krx {

// "{message} (os error {errnum})", the message from os().strerror_r.
std::string os_error_text(int errnum);

}  // namespace krx

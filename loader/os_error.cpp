#include "loader/os_error.h"

#include "loader/os.h"

namespace krx {

std::string os_error_text(int errnum) {
    char buf[256];
    const char *message = os().strerror_r(errnum, buf, sizeof buf);
    std::string text = message;
    text += " (os error ";
    text += std::to_string(errnum);
    text += ')';
    return text;
}

}  // namespace krx

// UTF-8 repair of foreign text (the dynamic loader's messages).
#pragma once

#include <string>
#include <string_view>

namespace krx {

// The text with each ill-formed subsequence replaced by one U+FFFD, by the
// Unicode Standard's substitution of maximal subparts; well-formed text is
// returned unchanged.
std::string repair_utf8(std::string_view bytes);

}  // namespace krx

// Byte searches over a view that stop at the first zero byte, as every search in a text does.
#pragma once
#include <cstring>

// The first LF or zero byte in [from, end); end itself when neither occurs before it.
inline const char* find_lf_or_zero(const char* from, const char* end) {
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', end - from));
    if (lf == nullptr) lf = end;
    const char* zero = static_cast<const char*>(std::memchr(from, 0, lf - from));
    return zero != nullptr ? zero : lf;
}

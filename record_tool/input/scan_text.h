// Byte searches over a view that stop at the first zero byte, as every search in a text does.
#pragma once

namespace qrix {
// The first `byte` or zero byte in [from, end); end itself when neither occurs before it.
// One pass looks for both, since zero bytes are rare and the texts between hits are long.
const char* find_byte_or_zero(const char* from, const char* end, char byte);

// The first LF or zero byte in [from, end); end itself when neither occurs before it.
inline const char* find_lf_or_zero(const char* from, const char* end) {
    return find_byte_or_zero(from, end, '\n');
}

} // namespace qrix

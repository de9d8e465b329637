// Eight bytes at a time where no vector instructions serve: the test for zero bytes in a word
// that the portable searches and the cached keys share.
#pragma once
#include <cstdint>

namespace qrix {

// The word with every byte equal to `byte`.
[[nodiscard]] constexpr uint64_t repeat_byte(unsigned char byte) {
    return 0x0101010101010101ULL * byte;
}

// The top bit of every zero byte of `word`, and of no other byte. Exact, unlike the shorter
// (word - 0x01..) & ~word form, which also marks a 0x01 byte above a zero byte: a caller may
// take the first mark from either end.
[[nodiscard]] constexpr uint64_t zero_bytes(uint64_t word) {
    constexpr uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
    return ~(((word & low7) + low7) | word | low7);
}

} // namespace qrix

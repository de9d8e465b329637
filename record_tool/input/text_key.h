// The cached key of an entry: 8 bytes of its text read as one number, so that most
// comparisons of texts are one comparison of integers. Inline: the sorts take it for every
// entry.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "word_bytes.h"

namespace qrix {

[[nodiscard]] inline uint64_t load_big_endian(const char* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

// Clears every byte after the first zero byte (counted from the most significant end).
[[nodiscard]] inline uint64_t clear_after_zero(uint64_t key) {
    const uint64_t zeros = zero_bytes(key);
    if (zeros == 0) return key;
    const int kept_bits = __builtin_clzll(zeros);
    return kept_bits == 0 ? 0 : key & (~0ULL << (64 - kept_bits));
}

// 8 bytes of text at `at` as a big-endian number; bytes after the first zero byte, and those
// past the end of the text, count as zero.
[[nodiscard]] inline uint64_t text_key(const char* at, const char* end) {
    // The view holds two zero bytes after end; beyond them nothing may be read.
    if (end + 2 - at >= 8) return clear_after_zero(load_big_endian(at));
    uint64_t key = 0;
    for (int i = 0; i < 8; ++i) {
        const unsigned char byte = at + i < end ? static_cast<unsigned char>(at[i]) : 0;
        key = key << 8 | byte;
    }
    return clear_after_zero(key);
}

} // namespace qrix

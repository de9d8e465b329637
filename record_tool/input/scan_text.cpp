/*
 * Finds the first wanted or zero byte by comparing whole blocks against both at once and turning
 * the hits into a mask whose lowest set bit gives the position. Each kernel takes blocks while a
 * full one fits before end, then hands the rest to a narrower loop, down to single bytes.
 * find_byte_or_zero calls the kernel picked for the processor.
 */
#include "scan_text.h"

#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "scan_kernels.h"
#include "word_bytes.h"

namespace qrix {
namespace {

// The marks of `byte` and of zero bytes in the 8 bytes at `at`.
uint64_t hits_word(const char* at, uint64_t wanted) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    // The XOR turns bytes equal to the wanted one into zeros, so one zero test serves both
    // searches.
    return zero_bytes(word) | zero_bytes(word ^ wanted);
}

// The offset of the first marked byte in a word loaded in the machine's byte order.
int first_marked(uint64_t marks) {
    // The first byte in memory is the lowest of a little-endian word and the highest of a
    // big-endian one; a lowest set bit of 23 gives byte 2. Marks must not be 0, for which the
    // count is undefined.
    if constexpr (std::endian::native == std::endian::little) return __builtin_ctzll(marks) / 8;
    return __builtin_clzll(marks) / 8;
}

#if defined(__x86_64__)

__attribute__((target("avx2"))) uint32_t hits_avx2(const char* at, __m256i wanted) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i hits = _mm256_or_si256(_mm256_cmpeq_epi8(bytes, wanted),
                                         _mm256_cmpeq_epi8(bytes, _mm256_setzero_si256()));
    return static_cast<uint32_t>(_mm256_movemask_epi8(hits));
}

uint32_t hits_sse2(const char* at, __m128i wanted) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i hits =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, wanted), _mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
    return static_cast<uint32_t>(_mm_movemask_epi8(hits));
}

#endif

} // namespace

const char* find_byte_or_zero_portable(const char* from, const char* end, char byte) {
    const uint64_t wanted = repeat_byte(static_cast<unsigned char>(byte));
    while (end - from >= 8) {
        if (const uint64_t marks = hits_word(from, wanted)) return from + first_marked(marks);
        from += 8;
    }
    while (from < end && *from != byte && *from != 0)
        ++from;
    return from;
}

#if defined(__x86_64__)

__attribute__((target("avx2"))) const char* find_byte_or_zero_avx2(const char* from,
                                                                   const char* end, char byte) {
    const __m256i wanted = _mm256_set1_epi8(byte);
    while (end - from >= 64) {
        // The second half's mask is widened before the shift, since shifting 32 bits by 32 is
        // undefined. A first hit at byte 5 of that half sets bit 37, and from + 37 is returned.
        const uint64_t all =
            hits_avx2(from, wanted) | static_cast<uint64_t>(hits_avx2(from + 32, wanted)) << 32;
        if (all != 0) return from + __builtin_ctzll(all);
        from += 64;
    }
    while (end - from >= 32) {
        if (const uint32_t hit = hits_avx2(from, wanted)) return from + __builtin_ctz(hit);
        from += 32;
    }
    // Fewer than 32 bytes are left: of 100, the loops above take 64 and 32, and the last 4 go one
    // by one.
    return find_byte_or_zero_portable(from, end, byte);
}

const char* find_byte_or_zero_sse2(const char* from, const char* end, char byte) {
    const __m128i wanted = _mm_set1_epi8(byte);
    while (end - from >= 16) {
        if (const uint32_t hit = hits_sse2(from, wanted)) return from + __builtin_ctz(hit);
        from += 16;
    }
    return find_byte_or_zero_portable(from, end, byte);
}

#endif

find_kernel choose_find_kernel() {
#if defined(__x86_64__) && !defined(FT_PORTABLE_KERNELS)
    // The feature flags are filled in by a constructor, which may not have run yet when a
    // static initializer gets here first.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? find_byte_or_zero_avx2 : find_byte_or_zero_sse2;
#else
    return find_byte_or_zero_portable;
#endif
}

const char* find_byte_or_zero(const char* from, const char* end, char byte) {
    // Chosen on the first call and kept, so later calls don't ask the processor again; the
    // initialization is thread-safe.
    static const find_kernel kernel = choose_find_kernel();
    return kernel(from, end, byte);
}

} // namespace qrix

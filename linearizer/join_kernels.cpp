#include "join_kernels.h"

#include <cstdint>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace parvel {
namespace {

// The byte loops: the whole of the portable kernel, and the last bytes of the wider ones.

const char* copy_line_bytewise(const char* from, const char* end, char** out) {
    char* o = *out;
    while (from < end && *from != '\n' && *from != '\0')
        *o++ = *from++;
    *out = o;
    return from;
}

run_stop join_lines_bytewise(const char* from, const char* end, char* out, const char* line) {
    for (;; ++from) {
        from = copy_line_bytewise(from, end, &out);
        if (from == end || *from == '\0' || end - from == 1 || from[1] == '>') break;
        line = from + 1;
    }
    return {from, line, out};
}

#if defined(__x86_64__)

// Each step loads a few vectors, stores them at the output whole, and finds the first LF or
// zero byte among them: the bytes before it are then the ones copied, and the step after it
// begins just past it. Lines of sequence are about as long as a step, so most steps find one.

__attribute__((target("avx2"))) uint32_t lf_or_zero_avx2(__m256i bytes) {
    const __m256i hits = _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n')),
                                         _mm256_cmpeq_epi8(bytes, _mm256_setzero_si256()));
    return static_cast<uint32_t>(_mm256_movemask_epi8(hits));
}

__attribute__((target("avx2"))) uint32_t copy32_avx2(const char* from, char* out) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    return lf_or_zero_avx2(bytes);
}

__attribute__((target("avx2"))) const char* copy_line_avx2(const char* from, const char* end,
                                                           char** out) {
    char* o = *out;
    while (end - from >= 32) {
        if (const uint32_t hits = copy32_avx2(from, o)) {
            const int k = __builtin_ctz(hits);
            *out = o + k;
            return from + k;
        }
        from += 32;
        o += 32;
    }
    *out = o;
    return copy_line_bytewise(from, end, out);
}

// More than 64 bytes remain, so the byte after a hit can be read.
__attribute__((target("avx2"))) run_stop join_steps_avx2(const char* from, const char* end,
                                                         char* out) {
    const char* line = nullptr;
    while (end - from > 64) {
        const uint64_t low = copy32_avx2(from, out);
        const uint64_t hits = low | static_cast<uint64_t>(copy32_avx2(from + 32, out + 32)) << 32;
        if (hits == 0) {
            from += 64;
            out += 64;
            continue;
        }
        const int k = __builtin_ctzll(hits);
        from += k;
        out += k;
        if (*from == '\0' || from[1] == '>') return {from, line, out};
        line = ++from;
    }
    return join_lines_bytewise(from, end, out, line);
}

__attribute__((target("avx2"))) uint64_t mask64_avx2(__m256i low, __m256i high, char byte) {
    const __m256i wanted = _mm256_set1_epi8(byte);
    const uint64_t a = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted)));
    const uint64_t b = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted)));
    return a | b << 32;
}

__attribute__((target("avx2"))) void copy64_avx2(const char* from, char* out) {
    for (int half = 0; half < 64; half += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + half),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + half)));
}

// Steps that begin just past the last LF found wait, each, for the search of the one before.
// Blocks of 64 bytes at a fixed stride do not: each block is stored whole, and after each of
// its LFs the bytes that follow are stored again one place further back. A block that holds a
// stop is left to the steps. Loads and stores reach 64 bytes past a block, so the blocks keep
// 128 bytes before end.
__attribute__((target("avx2"))) run_stop join_lines_avx2(const char* from, const char* end,
                                                         char* out) {
    const char* line = nullptr;
    for (; end - from > 128; from += 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
        const uint64_t lfs = mask64_avx2(low, high, '\n');
        const uint64_t before_marker =
            mask64_avx2(low, high, '>') >> 1 | static_cast<uint64_t>(from[64] == '>') << 63;
        if ((mask64_avx2(low, high, '\0') | (lfs & before_marker)) != 0) break;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), high);
        const char* placed = from; // the bytes from here on are at out
        for (uint64_t left = lfs; left != 0; left &= left - 1) {
            const char* lf = from + __builtin_ctzll(left);
            out += lf - placed;
            placed = lf + 1;
            copy64_avx2(placed, out);
        }
        out += from + 64 - placed;
        if (lfs != 0) line = placed;
    }
    run_stop rest = join_steps_avx2(from, end, out);
    if (rest.line == nullptr) rest.line = line;
    return rest;
}

uint32_t copy16_sse2(const char* from, char* out) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
                                      _mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
    return static_cast<uint32_t>(_mm_movemask_epi8(hits));
}

const char* copy_line_sse2(const char* from, const char* end, char** out) {
    char* o = *out;
    while (end - from >= 16) {
        if (const uint32_t hits = copy16_sse2(from, o)) {
            const int k = __builtin_ctz(hits);
            *out = o + k;
            return from + k;
        }
        from += 16;
        o += 16;
    }
    *out = o;
    return copy_line_bytewise(from, end, out);
}

run_stop join_lines_sse2(const char* from, const char* end, char* out) {
    const char* line = nullptr;
    while (end - from > 64) {
        uint64_t hits = 0;
        for (int i = 0; i < 4; ++i)
            hits |= static_cast<uint64_t>(copy16_sse2(from + 16 * i, out + 16 * i)) << (16 * i);
        if (hits == 0) {
            from += 64;
            out += 64;
            continue;
        }
        const int k = __builtin_ctzll(hits);
        from += k;
        out += k;
        if (*from == '\0' || from[1] == '>') return {from, line, out};
        line = ++from;
    }
    return join_lines_bytewise(from, end, out, line);
}

#endif

run_stop join_lines_portable(const char* from, const char* end, char* out) {
    return join_lines_bytewise(from, end, out, nullptr);
}

} // namespace

const join_kernel portable_kernel{copy_line_bytewise, join_lines_portable};
#if defined(__x86_64__)
const join_kernel sse2_kernel{copy_line_sse2, join_lines_sse2};
const join_kernel avx2_kernel{copy_line_avx2, join_lines_avx2};
#endif

const join_kernel& choose_join_kernel() {
#if defined(__x86_64__) && !defined(FT_PORTABLE_KERNELS)
    // The feature flags are filled in by a constructor, which may not have run yet when a
    // static initializer gets here first.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? avx2_kernel : sse2_kernel;
#else
    return portable_kernel;
#endif
}

} // namespace parvel

// The kernels behind the byte search of scan_text.h, one per instruction set. Each is named so
// that a test can run every one of them on any machine whose processor has its instructions;
// the programs call the one that choose_find_kernel picks.
#pragma once

namespace qrix {
// The first `byte` or zero byte in [from, end); end itself when neither occurs before it.
// Nothing outside [from, end) is read.
using find_kernel = const char* (*)(const char* from, const char* end, char byte);

const char* find_byte_or_zero_portable(const char* from, const char* end, char byte);
#if defined(__x86_64__)
const char* find_byte_or_zero_sse2(const char* from, const char* end, char byte);
const char* find_byte_or_zero_avx2(const char* from, const char* end, char byte); // AVX2 only
#endif

// AVX2 where the processor has it, else SSE2; the portable kernel on other processors and in a
// build with FT_PORTABLE_KERNELS.
[[nodiscard]] find_kernel choose_find_kernel();

} // namespace qrix

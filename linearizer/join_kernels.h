// The kernels of the linearizer's engine, one per instruction set. Each is named so that a test
// can run every one of them on any machine whose processor has its instructions; the engine
// calls the one that choose_join_kernel picks. They differ in speed only.
#pragma once

namespace parvel {
// Where join_lines stopped.
struct run_stop {
    const char* at;   // the first zero byte, or LF that is the last byte or followed by ">";
                      // end when there is none
    const char* line; // just after the last LF left out; nullptr when none was
    char* out;        // just after the last byte put out
};

// Each kernel reads nothing outside [from, end) and writes nothing outside
// [out, out + (end - from)); past the bytes it puts out, that room may be overwritten.
struct join_kernel {
    // Copies the bytes from from up to the first LF or zero byte to *out, advancing *out, and
    // returns that byte's position, or end when there is none.
    const char* (*copy_line)(const char* from, const char* end, char** out);
    // Copies the bytes from from up to the stop to out, leaving out every LF before it.
    run_stop (*join_lines)(const char* from, const char* end, char* out);
};

extern const join_kernel portable_kernel;
#if defined(__x86_64__)
extern const join_kernel sse2_kernel;
extern const join_kernel avx2_kernel; // AVX2 only
#endif

// AVX2 where the processor has it, else SSE2; the portable kernel on other processors and in a
// build with FT_PORTABLE_KERNELS.
[[nodiscard]] const join_kernel& choose_join_kernel();

} // namespace parvel

// The linearizer's engine: joins the wrapped sequence lines of a FASTA text into one line per
// record, block by block, in bounded memory.
//
// Its output is byte for byte that of the classic line-reader loop with a buffer of
// 1,000,000,000 bytes: every read takes at most piece bytes, or up to and including an LF,
// and each such piece is handled as a line of its own. The first piece of the input is
// written unchanged; a later piece that begins with ">" is written unchanged after an LF;
// any other piece is written without its trailing LF. A piece is a zero-terminated string,
// so a zero byte ends what is written of it (its LF included). One LF ends a non-empty
// output. The engine keeps only how far the current piece has got, never the piece itself.
#pragma once
#include <cstddef>
#include <cstdint>

namespace parvel {
// The line reader's buffer holds 1,000,000,000 bytes, one of them its terminating zero.
constexpr uint64_t line_piece = 999'999'999;

// Bytes joined per step, read per system call or taken from a mapping of the input. A block
// and its output stay in the processor's cache between the copy in and the kernel's copy out:
// with the wide kernels, 512 KiB was faster than both 256 KiB and 1 MiB, and larger blocks
// were slower still.
constexpr size_t io_block = size_t{512} << 10;

struct join_state {
    uint64_t piece; // the largest piece a read takes
    uint64_t taken; // bytes of the current piece handled so far; 0: the next byte starts one
    bool started;   // the first piece of the input has begun
    bool keeps_lf;  // the current piece is written with its LF (first piece, header piece)
    bool zero_seen; // a zero byte has ended what is written of the current piece
};

join_state join_start(uint64_t piece);

// Handles the next n input bytes and puts their output at out, which must have room for
// 2 * n bytes; returns the number of bytes put there.
size_t join_block(join_state* state, const char* in, size_t n, char* out);

// Puts the output that follows the last input byte at out (room for 1 byte) and returns its
// size: the final LF, or nothing when the input was empty.
size_t join_end(const join_state* state, char* out);

enum class copy_status { ok, read_failed, write_failed, out_of_memory };

// Linearizes everything readable from descriptor in into descriptor out, reading up to
// block bytes at a time (at least compressed::magic_size); stops at the first failed read or
// write. An input whose first bytes announce gzip, bzip2, xz or zstd is decoded on the way:
// what it decodes to is linearized, and a stream that is damaged, cut short or followed by
// bytes its format does not allow is a failed read. A regular file that is not compressed is
// joined from a mapping of it, and then whatever it gained meanwhile is read: a file that
// another process cuts short while it is mapped raises SIGBUS, which the caller handles.
[[nodiscard]] copy_status linearize_fd(int in, int out, uint64_t piece, size_t block);

} // namespace parvel

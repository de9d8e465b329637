// Streaming decoders: the decoded bytes of a compressed stream read from a descriptor, a
// buffer at a time, in bounded memory. Each checks what its format carries (CRCs, checksums,
// sizes) and decodes every valid form whole: gzip members back to back (BGZF too), bzip2
// streams back to back, xz streams with stream padding, zstd frames and skippable frames.
// After the end only what the format allows may follow: zero padding for gzip, stream padding
// for xz, nothing for bzip2 and zstd. Windows of up to 2 GiB are accepted (zstd's --long=31,
// xz's largest dictionaries); a stream that needs more is an error.
#pragma once
#include <cstddef>
#include <memory>
#include <sys/types.h>

#include "detect.h"

namespace compressed {

inline constexpr unsigned window_log_max = 31;

struct decoder;
struct decoder_deleter {
    void operator()(decoder* d) const noexcept;
};
using decoder_ptr = std::unique_ptr<decoder, decoder_deleter>;

// Starts decoding a stream of format kind (not plain) from descriptor fd, of which the first
// bytes have already been read into buf; buf, of size bytes (at least first, at least 1), is
// the decoder's read buffer from then on and must outlive it. A stream whose window exceeds
// 2^window_log bytes (at most window_log_max) fails. Null when memory runs out.
[[nodiscard]] decoder_ptr decoder_open(format kind, int fd, char* buf, size_t size, size_t first,
                                       unsigned window_log = window_log_max);

// Puts up to n decoded bytes at out and returns their count: 0 only at the end of the
// stream; -1 when the stream cannot be read, is damaged, is cut short, needs a larger window
// than the cap or memory than there is, or is followed by bytes its format does not allow.
[[nodiscard]] ssize_t decoder_read(decoder* d, char* out, size_t n);

enum class failure { none, unreadable, cut_short, damaged, trailing, window_too_large, no_memory };

// Why the last read returned -1.
[[nodiscard]] failure decoder_failure(const decoder* d);

// The reason in words, such as "gzip stream ends early"; for an unreadable stream the
// system's reason. The text lives until the next call.
[[nodiscard]] const char* decoder_reason(const decoder* d);

// The bytes of the compressed stream read so far, its head included.
[[nodiscard]] size_t decoder_bytes_read(const decoder* d);

} // namespace compressed

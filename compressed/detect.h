// Which compression, if any, a stream's first bytes announce. Only the content decides: a
// file's name plays no part.
#pragma once
#include <cstddef>

namespace compressed {

enum class format { plain, gzip, bzip2, xz, zstd };

// The most bytes any format needs to be recognised (bzip2's: its four-byte stream header and
// the six-byte magic of the block or end of stream after it).
inline constexpr size_t magic_size = 10;

// The format that the first n bytes of a stream announce; a stream shorter than a format's
// magic is plain for it.
[[nodiscard]] format detect(const char* bytes, size_t n);

// The first bytes of a descriptor's stream, read so that detection can look at them.
struct head {
    char bytes[magic_size];
    size_t size;   // fewer than magic_size only when the stream ends sooner
    bool consumed; // read from the stream's position; otherwise read in place at offset 0
};

// Reads the head: in place with pread when seekable (a regular file, whose offset is left
// alone), else with read, which consumes it. False when reading fails.
[[nodiscard]] bool read_head(int fd, bool seekable, head* out);

} // namespace compressed

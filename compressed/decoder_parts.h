// What the format decoders share: the compressed stream's read buffer and the interface each
// of them implements.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "decoder.h"

namespace compressed {

struct input {
    int fd;
    char* buf;
    size_t size;
    const uint8_t* next; // the bytes read and not yet taken by the decoder
    size_t avail;
    bool at_end; // the descriptor has nothing more to read
};

// Reads more once the decoder has taken all there was; false on a failed read.
[[nodiscard]] bool refill(input* in);

// Marks n of the available bytes as taken.
void take(input* in, size_t n);

struct decoder {
    explicit decoder(const input& source) : in(source) {}
    virtual ~decoder() = default;
    decoder(const decoder&) = delete;
    decoder& operator=(const decoder&) = delete;
    [[nodiscard]] virtual ssize_t read(char* out, size_t n) = 0;
    input in;
    // Set by a read that failed because the library could not allocate its memory: the
    // libraries allocate as the stream asks, long after the decoder was opened.
    bool out_of_memory = false;
};

// Each returns null when memory runs out. Gzip's and bzip2's windows are small and fixed.
[[nodiscard]] decoder_ptr open_gzip(const input& in);
[[nodiscard]] decoder_ptr open_bzip2(const input& in);
[[nodiscard]] decoder_ptr open_xz(const input& in, unsigned window_log);
[[nodiscard]] decoder_ptr open_zstd(const input& in, unsigned window_log);

} // namespace compressed

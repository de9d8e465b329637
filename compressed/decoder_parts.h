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
    bool at_end;              // the descriptor has nothing more to read
    size_t read_total;        // bytes read from the descriptor, the head included
    int error;                // errno of a failed read
};

// Reads more once the decoder has taken all there was; false on a failed read.
[[nodiscard]] bool refill(input* in);

// Marks n of the available bytes as taken.
void take(input* in, size_t n);

struct decoder {
    decoder(const input& source, const char* format_name) : in(source), name(format_name) {}
    virtual ~decoder() = default;
    decoder(const decoder&) = delete;
    decoder& operator=(const decoder&) = delete;
    [[nodiscard]] virtual ssize_t read(char* out, size_t n) = 0;
    // Keeps the first failure: a failed read also ends the steps that follow it.
    ssize_t fail(failure why) {
        if (failed == failure::none) failed = why;
        return -1;
    }
    input in;
    const char* name;
    failure failed = failure::none;
};

// Each returns null when memory runs out. Gzip's and bzip2's windows are small and fixed.
[[nodiscard]] decoder_ptr open_gzip(const input& in);
[[nodiscard]] decoder_ptr open_bzip2(const input& in);
[[nodiscard]] decoder_ptr open_xz(const input& in, unsigned window_log);
[[nodiscard]] decoder_ptr open_zstd(const input& in, unsigned window_log);

} // namespace compressed

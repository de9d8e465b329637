// A fully buffered output stream: rows and records are gathered in one large buffer and
// handed to the file in big blocks; any failed write is remembered until the stream finishes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qrix {
struct out_stream {
    FILE* file;
    char* buf;
    size_t used;
    size_t cap;
    bool failed;
};

// Sets the file to full buffering with the requested size and allocates the gathering
// buffer; false when the buffer cannot be allocated.
bool out_init(out_stream* out, FILE* file, size_t requested);

void out_drain(out_stream* out);
void out_write_slow(out_stream* out, const char* bytes, size_t n);

inline void out_write(out_stream* out, const char* bytes, size_t n) {
    if (out->cap - out->used >= n) {
        std::memcpy(out->buf + out->used, bytes, n);
        out->used += n;
        return;
    }
    out_write_slow(out, bytes, n);
}

inline void out_byte(out_stream* out, char c) {
    if (out->used == out->cap) out_drain(out);
    out->buf[out->used++] = c;
}

// Writes TAB, the number in decimal and LF: the length part of a table row.
void out_length_row_end(out_stream* out, uint64_t length);

// Hands everything to the file, flushes and closes it; false when any write failed.
bool out_finish(out_stream* out);

} // namespace qrix

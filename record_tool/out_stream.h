// A fully buffered output stream: rows and records are gathered in one large buffer and
// handed to the file in big blocks; any failed write is remembered until the stream finishes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "owned_array.h"

namespace qrix {

// The gathering buffers of the table and of the filtered FASTA, each the size requested of
// its stream.
constexpr size_t table_buffer_bytes = size_t{1} << 20;
constexpr size_t filtered_buffer_bytes = size_t{16} << 20;
constexpr uint64_t output_buffer_bytes = table_buffer_bytes + filtered_buffer_bytes;

struct close_file {
    void operator()(FILE* file) const { std::fclose(file); }
};
using owned_file = std::unique_ptr<FILE, close_file>;

// Move-only. A stream that is dropped before finish() still hands what it gathered to the
// file and closes it, so that rows produced before a failure reach the file; only finish()
// tells whether every write succeeded.
class out_stream {
  public:
    out_stream() = default;
    out_stream(out_stream&&) noexcept = default;
    out_stream& operator=(out_stream&& other) noexcept;
    out_stream(const out_stream&) = delete;
    out_stream& operator=(const out_stream&) = delete;
    ~out_stream();

    // Sets the file to full buffering with the requested size and allocates the gathering
    // buffer; false when the buffer cannot be allocated (the file is then closed).
    [[nodiscard]] bool open(owned_file file, size_t requested);

    // Hands everything to the file, flushes and closes it; false when any write failed.
    [[nodiscard]] bool finish();

    void write(const char* bytes, size_t n) {
        if (cap_ - used_ >= n) {
            std::memcpy(buf_.get() + used_, bytes, n);
            used_ += n;
            return;
        }
        write_slow(bytes, n);
    }

    void byte(char c) {
        if (used_ == cap_) drain();
        buf_.get()[used_++] = c;
    }

  private:
    void drain();
    void write_slow(const char* bytes, size_t n);

    owned_file file_;
    owned_array<char> buf_;
    size_t used_ = 0;
    size_t cap_ = 0;
    bool failed_ = false;
};

inline void out_write(out_stream* out, const char* bytes, size_t n) {
    out->write(bytes, n);
}

inline void out_byte(out_stream* out, char c) {
    out->byte(c);
}

// Writes TAB, the number in decimal and LF: the length part of a table row.
void out_length_row_end(out_stream* out, uint64_t length);

} // namespace qrix

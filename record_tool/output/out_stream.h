// A fully buffered output stream: rows and records are gathered in one large buffer and
// handed to the file's descriptor in big blocks, each write retried when a signal interrupts
// it or it takes only part; any failed write is remembered until the stream finishes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/bus_error.h"
#include "owned_array.h"

namespace qrix {

struct close_file {
    void operator()(FILE* file) const { std::fclose(file); }
};
using owned_file = std::unique_ptr<FILE, close_file>;

// Neither copied nor moved: the bus-error handler holds where its gathered bytes are. A
// stream that is dropped before finish() still hands what it gathered to the file and closes
// it, so that rows produced before a failure reach the file, as they do when a cut input
// ends the run in the handler; only finish() tells whether every write succeeded.
class out_stream {
  public:
    out_stream() = default;
    out_stream(const out_stream&) = delete;
    out_stream& operator=(const out_stream&) = delete;
    ~out_stream();

    // Sets the file to full buffering with the requested size and allocates the gathering
    // buffer; false when the buffer cannot be allocated (the file is then closed).
    [[nodiscard]] bool open(owned_file file, size_t requested);

    // Hands everything to the file, flushes and closes it; false when any write failed.
    [[nodiscard]] bool finish();

    // The system's reason for the first failed write; 0 when none failed.
    [[nodiscard]] int error() const { return error_; }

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
    void put(const char* bytes, size_t n);

    owned_file file_;
    int fd_ = -1; // the file's descriptor; -1 for a stream in memory, written with fwrite
    owned_array<char> buf_;
    // used_ grows only once a row's or a record's bytes are in the buffer: a bus error in the
    // middle of a copy from the input leaves out the row it was copying.
    size_t used_ = 0;
    size_t cap_ = 0;
    bool failed_ = false;
    int error_ = 0;
    base::pending_output pending_{-1, nullptr, nullptr};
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

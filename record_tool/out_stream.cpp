#include "out_stream.h"

#include <cassert>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "fd_io.h"

namespace qrix {
namespace {

// Bytes at least this many go straight from the view to the file: copying them into the
// buffer first would only cost time and touch memory.
constexpr size_t direct_write = 64 << 10;

// Writes bytes to the file's descriptor, retrying what a signal interrupted or a short count
// left; false on a failure. The stream is unbuffered and nothing else writes through it, so
// going past it loses no order; its own writes would give up on the first EINTR.
bool put_pieces(FILE* file, const char* bytes, size_t n) {
    return compressed::write_all(fileno(file), bytes, n);
}

} // namespace

out_stream& out_stream::operator=(out_stream&& other) noexcept {
    if (this != &other) {
        static_cast<void>(finish());
        file_ = std::move(other.file_);
        buf_ = std::move(other.buf_);
        used_ = other.used_;
        cap_ = other.cap_;
        failed_ = other.failed_;
        other.used_ = other.cap_ = 0;
    }
    return *this;
}

out_stream::~out_stream() {
    // What a failed run produced still reaches the file; its own failure is not reported.
    static_cast<void>(finish());
}

bool out_stream::open(owned_file file, size_t requested) {
    assert(file_ == nullptr);
    // This buffer of the requested size is the stream's buffer; a second one inside the
    // library would copy every byte once more.
    setvbuf(file.get(), nullptr, _IONBF, 0);
    buf_ = allocate_array<char>(requested);
    if (buf_ == nullptr) return false;
    file_ = std::move(file);
    cap_ = requested;
    used_ = 0;
    failed_ = false;
    return true;
}

void out_stream::drain() {
    assert(file_ != nullptr);
    if (!put_pieces(file_.get(), buf_.get(), used_)) failed_ = true;
    used_ = 0;
}

void out_stream::write_slow(const char* bytes, size_t n) {
    drain();
    if (n >= cap_ || n >= direct_write) {
        // Large records go straight from the view to the file, never through the buffer.
        if (!put_pieces(file_.get(), bytes, n)) failed_ = true;
        return;
    }
    std::memcpy(buf_.get(), bytes, n);
    used_ = n;
}

bool out_stream::finish() {
    if (file_ == nullptr) return !failed_;
    drain();
    if (std::fflush(file_.get()) != 0 || std::ferror(file_.get())) failed_ = true;
    if (std::fclose(file_.release()) != 0) failed_ = true;
    buf_.reset();
    cap_ = 0;
    return !failed_;
}

void out_length_row_end(out_stream* out, uint64_t length) {
    char digits[24];
    digits[0] = '\t';
    char* end = std::to_chars(digits + 1, digits + sizeof digits - 1, length).ptr;
    *end++ = '\n';
    out_write(out, digits, static_cast<size_t>(end - digits));
}

} // namespace qrix

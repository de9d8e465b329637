#include "out_stream.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/standard_streams.h"
#include "fd_io.h"

namespace qrix {
namespace {

// Bytes at least this many go straight from the view to the file: copying them into the
// buffer first would only cost time and touch memory.
constexpr size_t direct_write = 64 << 10;

// Writes bytes to a stream without a descriptor in pieces of at most compressed::write_piece;
// false on a failure.
bool put_pieces(FILE* file, const char* bytes, size_t n) {
    for (size_t at = 0; at < n;) {
        const size_t piece = std::min(n - at, compressed::write_piece);
        if (std::fwrite(bytes + at, 1, piece, file) != piece) return false;
        at += piece;
    }
    return true;
}

} // namespace

void out_stream::put(const char* bytes, size_t n) {
    errno = 0;
    const bool put =
        fd_ >= 0 ? compressed::write_all(fd_, bytes, n) : put_pieces(file_.get(), bytes, n);
    if (put || failed_) return;
    failed_ = true;
    // A write that takes nothing sets no errno: the device is full.
    error_ = errno != 0 ? errno : ENOSPC;
    base::note_output_failure(fd_, error_);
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
    fd_ = fileno(file.get());
    file_ = std::move(file);
    cap_ = requested;
    used_ = 0;
    failed_ = false;
    if (fd_ >= 0) {
        pending_ = {fd_, buf_.get(), &used_};
        base::hold_pending(&pending_);
    }
    return true;
}

void out_stream::drain() {
    assert(file_ != nullptr);
    put(buf_.get(), used_);
    used_ = 0;
}

void out_stream::write_slow(const char* bytes, size_t n) {
    drain();
    if (n >= cap_ || n >= direct_write) {
        // Large records go straight from the view to the file, never through the buffer.
        put(bytes, n);
        return;
    }
    std::memcpy(buf_.get(), bytes, n);
    used_ = n;
}

bool out_stream::finish() {
    if (file_ == nullptr) return !failed_;
    drain();
    base::let_go_pending(&pending_);
    errno = 0;
    bool closed = std::fflush(file_.get()) == 0 && !std::ferror(file_.get());
    closed = std::fclose(file_.release()) == 0 && closed;
    if (!closed && !failed_) {
        failed_ = true;
        error_ = errno != 0 ? errno : EIO;
    }
    fd_ = -1;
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

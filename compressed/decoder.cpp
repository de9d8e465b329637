/*
 * Picks the decoder for a stream's format and keeps the input window the decoders read through:
 * refill loads the buffer once it is empty, take steps past the bytes used.
 */
#include <cassert>
#include <cerrno>
#include <unistd.h>

#include "decoder_parts.h"
#include "fd_io.h"

namespace compressed {

void decoder_deleter::operator()(decoder* d) const noexcept {
    delete d;
}

bool refill(input* in) {
    // At the end of input this still succeeds with avail at 0, so the caller must tell a finished
    // stream from a cut one.
    if (in->avail > 0 || in->at_end) return true;
    // Overwrites buf from its start, which loses nothing because avail is 0 here.
    const ssize_t got = read_some(in->fd, in->buf, in->size);
    if (got < 0) return false;
    in->at_end = got == 0;
    in->next = reinterpret_cast<const uint8_t*>(in->buf);
    in->avail = static_cast<size_t>(got);
    return true;
}

void take(input* in, size_t n) {
    assert(n <= in->avail);
    in->next += n;
    in->avail -= n;
}

decoder_ptr decoder_open(format kind, int fd, char* buf, size_t size, size_t first,
                         unsigned window_log) {
    assert(size >= 1 && first <= size && window_log <= window_log_max);
    const input in{fd, buf, size, reinterpret_cast<const uint8_t*>(buf), first, false};
    switch (kind) {
    case format::gzip:
        return open_gzip(in);
    case format::bzip2:
        return open_bzip2(in);
    case format::xz:
        return open_xz(in, window_log);
    case format::zstd:
        return open_zstd(in, window_log);
    case format::plain:
        break;
    }
    assert(false && "a plain stream has no decoder");
    return nullptr;
}

ssize_t decoder_read(decoder* d, char* out, size_t n) {
    const ssize_t got = d->read(out, n);
    // The flag counts only beside a negative result, so it never hides decoded bytes.
    return got < 0 && d->out_of_memory ? decoder_out_of_memory : got;
}

} // namespace compressed

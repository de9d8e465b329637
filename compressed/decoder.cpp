/*
 * Builds the decoder for a given format and carries the input buffering and failure reporting
 * behind it. A decoder such as bzip2's calls refill before each step and take after it, to mark
 * what its library used. A failed refill leaves its errno in the input, where decoder_read and
 * decoder_reason find it.
 */
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "decoder_parts.h"
#include "fd_io.h"

namespace compressed {

void decoder_deleter::operator()(decoder* d) const noexcept {
    delete d;
}

bool refill(input* in) {
    // Bytes not yet taken must stay, since a read overwrites buf from its start; once at_end is
    // set, the descriptor is not read again.
    if (in->avail > 0 || in->at_end) return true;
    const ssize_t got = read_some(in->fd, in->buf, in->size);
    if (got < 0) {
        in->error = errno;
        return false;
    }
    in->read_total += static_cast<size_t>(got);
    in->at_end = got == 0;
    in->next = reinterpret_cast<const uint8_t*>(in->buf);
    in->avail = static_cast<size_t>(got);
    return true;
}

void take(input* in, size_t n) {
    // A larger n would wrap avail round to a huge count.
    assert(n <= in->avail);
    in->next += n;
    in->avail -= n;
}

decoder_ptr decoder_open(format kind, int fd, char* buf, size_t size, size_t first,
                         unsigned window_log) {
    assert(size >= 1 && first <= size && window_log <= window_log_max);
    // The head counts as both available and read: with first = 10, avail and read_total start at
    // 10.
    const input in{fd, buf, size, reinterpret_cast<const uint8_t*>(buf), first, false, first, 0};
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
    // A read that failed under a step names the descriptor's fault, not the data's.
    if (got < 0 && d->in.error != 0) d->failed = failure::unreadable;
    return got;
}

failure decoder_failure(const decoder* d) {
    return d->failed;
}

const char* decoder_reason(const decoder* d) {
    // Shared by all decoders, so a call for one overwrites another's text.
    static char text[96];
    const char* pattern = "%s data are damaged";
    switch (d->failed) {
    case failure::unreadable:
        return std::strerror(d->in.error);
    case failure::cut_short:
        pattern = "%s stream ends early";
        break;
    case failure::trailing:
        pattern = "bytes that are not %s data follow the stream";
        break;
    case failure::window_too_large:
        pattern = "%s window is larger than 2 GiB";
        break;
    case failure::no_memory:
        pattern = "no memory for the %s window";
        break;
    case failure::none:
    case failure::damaged:
        break;
    }
    std::snprintf(text, sizeof text, pattern, d->name);
    return text;
}

// Includes bytes still waiting in the buffer, so it can run ahead of what was decoded.
size_t decoder_bytes_read(const decoder* d) {
    return d->in.read_total;
}

} // namespace compressed

/*
 * Picks between mapping an input and streaming it, and records the choice in whole_, by which the
 * reader's inline accessors answer from the view or from the stream. Unless read_as_stream claims
 * the descriptor, open tries the mapping first and falls back to open_stream.
 */
#include "input_reader.h"

#include <cerrno>
#include <sys/stat.h>

#include "base/diagnostic.h"

namespace qrix {
namespace {

stream_status of_view(view_status status) {
    switch (status) {
    case view_status::ok:
    case view_status::unmapped:
        return stream_status::ok;
    case view_status::undecodable:
        return stream_status::undecodable;
    case view_status::out_of_memory:
        return stream_status::out_of_memory;
    case view_status::unreadable:
        break;
    }
    return stream_status::unreadable;
}

} // namespace

stream_status input_reader::open(int fd, uint64_t block_bytes, struct stat* seen) {
    if (!read_as_stream(fd)) {
        // A plain file that cannot be mapped (under an address-space limit, say) is read as
        // a stream, as a pipe is, with the same results.
        const view_status status = view_input(fd, &mapped_, seen, unmappable::leave);
        if (status == view_status::ok) {
            view_ = mapped_.view();
            whole_ = true;
            return stream_status::ok;
        }
        // Only unmapped goes on to the stream below; any other status left here is a failure and
        // ends the open.
        if (status != view_status::unmapped) return of_view(status);
    } else if (fstat(fd, seen) != 0) {
        base::note_errno(errno);
        return stream_status::unreadable;
    }
    return open_stream(fd, block_bytes);
}

stream_status input_reader::open_stream(int fd, uint64_t block_bytes) {
    whole_ = false;
    return stream_.open(fd, block_bytes);
}

stream_status input_reader::drain() {
    stream_status status = stream_status::ok;
    while (status == stream_status::ok && !ended()) {
        const text_view w = window();
        // Keeping from the window's end keeps none of it, so memory does not grow; a whole text
        // has already ended and never gets here.
        status = advance(w.data + w.size);
    }
    return status;
}

} // namespace qrix

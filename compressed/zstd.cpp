// Zstd: frames and skippable frames back to back (as pzstd writes them), each frame checked
// against its content checksum and its declared content size where it has them. Nothing but
// another frame may follow a frame. Windows up to the cap are accepted (--long=31).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <zstd.h>
#include <zstd_errors.h>

#include "decoder_parts.h"

namespace compressed {
namespace {

struct zstd_decoder final : decoder {
    explicit zstd_decoder(const input& source) : decoder(source, "zstd") {}
    ~zstd_decoder() override { ZSTD_freeDCtx(context); }
    ssize_t read(char* out, size_t n) override;

    [[nodiscard]] bool start(unsigned window_log) {
        context = ZSTD_createDCtx();
        return context != nullptr &&
               !ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax,
                                                    static_cast<int>(window_log)));
    }
    [[nodiscard]] bool step(ZSTD_outBuffer* out);
    [[nodiscard]] bool gather(unsigned char* to, size_t n, failure short_by);
    [[nodiscard]] bool open_header(unsigned char* header, size_t* size);
    [[nodiscard]] bool open_frame(ZSTD_outBuffer* out);

    ZSTD_DCtx* context = nullptr;
    bool between_frames = true; // the last call ended a frame, or none began
    bool framed = false;        // a frame or a skippable frame began
};

failure failure_of(size_t status) {
    switch (ZSTD_getErrorCode(status)) {
    case ZSTD_error_memory_allocation:
        return failure::no_memory;
    case ZSTD_error_frameParameter_windowTooLarge:
        return failure::window_too_large;
    default:
        return failure::damaged;
    }
}

// One call of the library on the input at hand; false when the data are not valid, or when
// the call can go no further: the frame is cut short.
bool zstd_decoder::step(ZSTD_outBuffer* out) {
    ZSTD_inBuffer from{in.next, in.avail, 0};
    const size_t out_before = out->pos;
    const size_t status = ZSTD_decompressStream(context, out, &from);
    take(&in, from.pos);
    if (ZSTD_isError(status)) {
        fail(failure_of(status));
        return false;
    }
    between_frames = status == 0;
    if (from.pos > 0 || out->pos != out_before) return true;
    fail(failure::cut_short);
    return false;
}

constexpr uint32_t frame_magic = 0xFD2FB528;
constexpr uint32_t skippable_magic = 0x184D2A50; // the low four bits are free
constexpr size_t magic_bytes = 4;
constexpr size_t header_prefix = 5; // the magic number and one byte after it
constexpr size_t largest_header = 18;

// The size of a frame's header from its first five bytes (magic number, then the frame
// header descriptor), as the format lays it out: the window descriptor, the dictionary ID and
// the content size, each present or not by the descriptor's flags.
size_t frame_header_size(unsigned char descriptor) {
    static const size_t dictionary_id[] = {0, 1, 2, 4};
    const bool single_segment = (descriptor & 0x20) != 0;
    const unsigned content_flag = descriptor >> 6;
    const size_t content_size =
        content_flag == 0 ? (single_segment ? 1 : 0) : size_t{1} << content_flag;
    return header_prefix + (single_segment ? 0 : 1) + dictionary_id[descriptor & 3] + content_size;
}

// Takes n bytes of the input into `to`, however the input is split; false, failing with
// `short_by`, when it ends first.
bool zstd_decoder::gather(unsigned char* to, size_t n, failure short_by) {
    for (size_t have = 0; have < n;) {
        if (!refill(&in)) return false;
        if (in.avail == 0) {
            fail(short_by);
            return false;
        }
        const size_t k = std::min(in.avail, n - have);
        std::memcpy(to + have, in.next, k);
        take(&in, k);
        have += k;
    }
    return true;
}

// The header's first bytes, up to its magic number and the byte after it; *size is the
// header's whole size. After a frame, bytes that are not a whole magic number follow the
// stream, whatever they are and however few; once the magic number is whole, a frame was cut
// short inside its header.
bool zstd_decoder::open_header(unsigned char* header, size_t* size) {
    if (!gather(header, magic_bytes, framed ? failure::trailing : failure::cut_short)) return false;
    const uint32_t value =
        header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
    const bool frame = value == frame_magic;
    if (!frame && (value & ~0xFu) != skippable_magic) {
        fail(framed ? failure::trailing : failure::damaged);
        return false;
    }
    if (!gather(header + magic_bytes, header_prefix - magic_bytes, failure::cut_short))
        return false;
    *size = frame ? frame_header_size(header[4]) : 8; // a skippable one: magic number, size
    return true;
}

// The header that opens a frame, gathered whole however the input is split, and given to the
// library in one call. Only current frames and skippable frames are taken: the library would
// also decode the legacy frames of its first versions, and whether they decode depends on how
// the input arrives. A header handed over in pieces has the same fault: the call that
// completes it may take the bytes that follow for a frame of their own.
bool zstd_decoder::open_frame(ZSTD_outBuffer* out) {
    unsigned char header[largest_header];
    size_t size = 0;
    if (!open_header(header, &size)) return false;
    framed = true;
    if (!gather(header + header_prefix, size - header_prefix, failure::cut_short)) return false;
    ZSTD_inBuffer from{header, size, 0};
    size_t status = 1;
    while (from.pos < from.size) {
        const size_t before = from.pos;
        status = ZSTD_decompressStream(context, out, &from);
        if (ZSTD_isError(status)) {
            fail(failure_of(status));
            return false;
        }
        if (from.pos == before) {
            fail(failure::damaged);
            return false;
        }
    }
    between_frames = status == 0; // an empty skippable frame ends with its header
    return true;
}

ssize_t zstd_decoder::read(char* out, size_t n) {
    ZSTD_outBuffer to{out, n, 0};
    while (to.pos < n) {
        if (!refill(&in)) return fail(failure::unreadable);
        if (in.avail == 0 && between_frames) break;
        if (!(between_frames ? open_frame(&to) : step(&to))) return fail(failure::damaged);
    }
    return static_cast<ssize_t>(to.pos);
}

} // namespace

decoder_ptr open_zstd(const input& in, unsigned window_log) {
    auto* d = new (std::nothrow) zstd_decoder(in);
    decoder_ptr owner(d);
    return d != nullptr && d->start(window_log) ? std::move(owner) : nullptr;
}

} // namespace compressed

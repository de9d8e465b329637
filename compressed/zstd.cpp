// Zstd: frames and skippable frames back to back (as pzstd writes them), each frame checked
// against its content checksum and its declared content size where it has them. Nothing but
// another frame may follow a frame. Windows up to the cap are accepted (--long=31).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <zstd.h>

#include "decoder_parts.h"

namespace compressed {
namespace {

struct zstd_decoder final : decoder {
    explicit zstd_decoder(const input& source) : decoder(source) {}
    ~zstd_decoder() override { ZSTD_freeDCtx(context); }
    ssize_t read(char* out, size_t n) override;

    [[nodiscard]] bool start(unsigned window_log) {
        context = ZSTD_createDCtx();
        return context != nullptr &&
               !ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax,
                                                    static_cast<int>(window_log)));
    }
    [[nodiscard]] bool step(ZSTD_outBuffer* out);
    [[nodiscard]] bool open_frame(ZSTD_outBuffer* out);

    ZSTD_DCtx* context = nullptr;
    bool between_frames = true; // the last call ended a frame, or none began
};

// One call of the library on the input at hand; false when the data are not valid, or when
// the call can go no further: the frame is cut short.
bool zstd_decoder::step(ZSTD_outBuffer* out) {
    ZSTD_inBuffer from{in.next, in.avail, 0};
    const size_t out_before = out->pos;
    const size_t status = ZSTD_decompressStream(context, out, &from);
    take(&in, from.pos);
    if (ZSTD_isError(status)) return false;
    between_frames = status == 0;
    return from.pos > 0 || out->pos != out_before;
}

constexpr uint32_t frame_magic = 0xFD2FB528;
constexpr uint32_t skippable_magic = 0x184D2A50; // the low four bits are free

// The magic number that opens a frame, gathered whole however the input is split: only
// current frames and skippable frames are taken. The library would also decode the legacy
// frames of its first versions, and whether they decode depends on how the input arrives.
bool zstd_decoder::open_frame(ZSTD_outBuffer* out) {
    unsigned char magic[4];
    for (size_t have = 0; have < sizeof magic;) {
        if (!refill(&in) || in.avail == 0) return false; // cut inside the magic number
        const size_t k = std::min(in.avail, sizeof magic - have);
        std::memcpy(magic + have, in.next, k);
        take(&in, k);
        have += k;
    }
    const uint32_t value =
        magic[0] | magic[1] << 8 | magic[2] << 16 | static_cast<uint32_t>(magic[3]) << 24;
    if (value != frame_magic && (value & ~0xFu) != skippable_magic) return false;
    ZSTD_inBuffer from{magic, sizeof magic, 0};
    while (from.pos < from.size) {
        const size_t before = from.pos;
        if (ZSTD_isError(ZSTD_decompressStream(context, out, &from)) || from.pos == before)
            return false;
    }
    between_frames = false;
    return true;
}

ssize_t zstd_decoder::read(char* out, size_t n) {
    ZSTD_outBuffer to{out, n, 0};
    while (to.pos < n) {
        if (!refill(&in)) return -1;
        if (in.avail == 0 && between_frames) break;
        if (!(between_frames ? open_frame(&to) : step(&to))) return -1;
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

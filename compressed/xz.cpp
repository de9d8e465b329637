// Xz: streams back to back with stream padding between and after them, each block checked
// against the check its stream names (a check the library cannot verify is an error), and
// every index and size field against the data. The dictionary may be up to the window cap.
#include <lzma.h>
#include <new>

#include "decoder_parts.h"

namespace compressed {
namespace {

// The dictionary and the decoder's own state, which is well under a MiB.
uint64_t memory_cap(unsigned window_log) {
    return (uint64_t{1} << window_log) + (uint64_t{1} << 20);
}

struct xz_decoder final : decoder {
    explicit xz_decoder(const input& source) : decoder(source) {}
    ~xz_decoder() override { lzma_end(&stream); }
    ssize_t read(char* out, size_t n) override;

    [[nodiscard]] bool start(unsigned window_log) {
        const uint32_t flags = LZMA_CONCATENATED | LZMA_TELL_UNSUPPORTED_CHECK;
        return lzma_stream_decoder(&stream, memory_cap(window_log), flags) == LZMA_OK;
    }

    lzma_stream stream = LZMA_STREAM_INIT;
    bool finished = false;
};

// The library is told the input's end once all of it is at hand; it then checks that
// nothing but padding follows the last stream, and reports a stream cut short.
ssize_t xz_decoder::read(char* out, size_t n) {
    stream.next_out = reinterpret_cast<uint8_t*>(out);
    stream.avail_out = n;
    while (!finished && stream.avail_out == n) {
        if (!refill(&in)) return -1;
        stream.next_in = in.next;
        stream.avail_in = in.avail;
        const lzma_ret status = lzma_code(&stream, in.at_end ? LZMA_FINISH : LZMA_RUN);
        take(&in, in.avail - stream.avail_in);
        out_of_memory = status == LZMA_MEM_ERROR;
        if (status == LZMA_STREAM_END)
            finished = true;
        else if (status != LZMA_OK)
            return -1;
    }
    return static_cast<ssize_t>(n - stream.avail_out);
}

} // namespace

decoder_ptr open_xz(const input& in, unsigned window_log) {
    auto* d = new (std::nothrow) xz_decoder(in);
    decoder_ptr owner(d);
    return d != nullptr && d->start(window_log) ? std::move(owner) : nullptr;
}

} // namespace compressed

// Bzip2: one stream or several back to back (as pbzip2 writes them), every block checked
// against its CRC and every stream against its combined CRC. Nothing but another stream may
// follow a stream.
#include <algorithm>
#include <bzlib.h>
#include <climits>
#include <cstring>
#include <new>

#include "decoder_parts.h"

namespace compressed {
namespace {

struct bzip2_decoder final : decoder {
    explicit bzip2_decoder(const input& source) : decoder(source, "bzip2") {
        std::memset(&stream, 0, sizeof stream);
    }
    ~bzip2_decoder() override { end_stream(); }
    ssize_t read(char* out, size_t n) override;

    [[nodiscard]] bool begin_stream() {
        in_stream = BZ2_bzDecompressInit(&stream, 0, 0) == BZ_OK;
        return in_stream;
    }
    void end_stream() {
        if (in_stream) BZ2_bzDecompressEnd(&stream);
        in_stream = false;
    }
    [[nodiscard]] bool step();

    // After a stream, bytes that do not begin with a whole magic number ("BZh" and the block
    // size) are bytes after the stream, whatever they are, never a stream cut short.
    [[nodiscard]] bool after_stream(bool not_a_magic_number) const {
        return ended_one && not_a_magic_number;
    }

    static constexpr unsigned magic_bytes = 4;
    bz_stream stream;
    bool in_stream = false;
    bool ended_one = false; // a stream ended: what follows is another one or nothing
};

// One call of the library on the input at hand; false when the data are not valid, or when
// the call can go no further: the stream is cut short.
bool bzip2_decoder::step() {
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.next));
    stream.avail_in = static_cast<unsigned>(std::min<size_t>(in.avail, UINT_MAX));
    const unsigned in_before = stream.avail_in, out_before = stream.avail_out;
    const int status = BZ2_bzDecompress(&stream);
    take(&in, in_before - stream.avail_in);
    if (status == BZ_STREAM_END) {
        end_stream();
        ended_one = true;
        return true;
    }
    if (status == BZ_MEM_ERROR) fail(failure::no_memory);
    if (status != BZ_OK) {
        fail(after_stream(status == BZ_DATA_ERROR_MAGIC) ? failure::trailing : failure::damaged);
        return false;
    }
    if (stream.avail_in != in_before || stream.avail_out != out_before) return true;
    fail(after_stream(stream.total_in_lo32 < magic_bytes) ? failure::trailing : failure::cut_short);
    return false;
}

ssize_t bzip2_decoder::read(char* out, size_t n) {
    const unsigned room = static_cast<unsigned>(std::min<size_t>(n, UINT_MAX));
    stream.next_out = out;
    stream.avail_out = room;
    while (stream.avail_out == room) {
        if (!refill(&in)) return fail(failure::unreadable);
        if (!in_stream) {
            if (in.avail == 0) return 0;
            if (!begin_stream()) return fail(failure::no_memory);
        }
        if (!step()) return -1;
    }
    return static_cast<ssize_t>(room - stream.avail_out);
}

} // namespace

decoder_ptr open_bzip2(const input& in) {
    return decoder_ptr(new (std::nothrow) bzip2_decoder(in));
}

} // namespace compressed

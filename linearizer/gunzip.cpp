#include "gunzip.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <isa-l/igzip_lib.h>

#include "fd_io.h"

namespace parvel {
// A member's header is parsed apart from its data, into a record that lives as long as the
// member: the library's own parse inside its inflate keeps that record on its stack, and so
// loses the header's flags when the header reaches it in more than one read.
enum class member_part { none, header, data };

struct gunzip {
    inflate_state inflate;
    isal_gzip_header header;
    int fd;
    char* buf;
    size_t size;
    bool at_end; // the descriptor has nothing more to read
    member_part part;
};

namespace {

// Reads more input once the decompressor has taken all it had; false on a failed read.
bool refill(gunzip* g) {
    if (g->inflate.avail_in > 0 || g->at_end) return true;
    const ssize_t got = read_some(g->fd, g->buf, g->size);
    if (got < 0) return false;
    g->at_end = got == 0;
    g->inflate.next_in = reinterpret_cast<uint8_t*>(g->buf);
    g->inflate.avail_in = static_cast<uint32_t>(got);
    return true;
}

// The rest of the input, after the last member, holds only zero bytes.
bool only_padding_left(gunzip* g) {
    for (;;) {
        const uint8_t* at = g->inflate.next_in;
        if (!std::all_of(at, at + g->inflate.avail_in, [](uint8_t b) { return b == 0; }))
            return false;
        g->inflate.avail_in = 0;
        if (!refill(g)) return false;
        if (g->at_end) return true;
    }
}

// The header's fields are skipped, not kept; the data are checked against the CRC-32 and the
// length in the trailer that follows them.
void begin_member(gunzip* g) {
    isal_inflate_reset(&g->inflate);
    g->inflate.crc_flag = ISAL_GZIP_NO_HDR_VER;
    isal_gzip_header_init(&g->header);
    g->part = member_part::header;
}

bool parse_header(gunzip* g) {
    const int status = isal_read_gzip_header(&g->inflate, &g->header);
    if (status == ISAL_DECOMP_OK) g->part = member_part::data;
    return status == ISAL_DECOMP_OK || status == ISAL_END_INPUT;
}

bool inflate_data(gunzip* g) {
    if (isal_inflate(&g->inflate) != ISAL_DECOMP_OK) return false;
    if (g->inflate.block_state == ISAL_BLOCK_FINISH) g->part = member_part::none;
    return true;
}

// One step of decompression into the room left at next_out; false when the data are not
// valid, or when the step can go no further: the input is cut short.
bool inflate_step(gunzip* g) {
    const uint32_t in_before = g->inflate.avail_in, out_before = g->inflate.avail_out;
    const member_part part_before = g->part;
    if (!(g->part == member_part::header ? parse_header(g) : inflate_data(g))) return false;
    return g->part != part_before || g->inflate.avail_in != in_before ||
           g->inflate.avail_out != out_before;
}

} // namespace

bool starts_gzip(const char* bytes, size_t n) {
    return n >= 2 && static_cast<uint8_t>(bytes[0]) == 0x1f &&
           static_cast<uint8_t>(bytes[1]) == 0x8b;
}

gunzip* gunzip_open(int in, char* buf, size_t size, size_t first) {
    // The library's state holds its Huffman tables and window: too large for the stack.
    auto* g = static_cast<gunzip*>(std::malloc(sizeof(gunzip)));
    if (g == nullptr) return nullptr;
    isal_inflate_init(&g->inflate);
    g->inflate.next_in = reinterpret_cast<uint8_t*>(buf);
    g->inflate.avail_in = static_cast<uint32_t>(first);
    g->fd = in;
    g->buf = buf;
    g->size = std::min<size_t>(size, UINT32_MAX);
    g->at_end = false;
    g->part = member_part::none;
    return g;
}

void gunzip_close(gunzip* g) {
    std::free(g);
}

ssize_t gunzip_read(gunzip* g, char* out, size_t n) {
    const uint32_t room = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
    g->inflate.next_out = reinterpret_cast<uint8_t*>(out);
    g->inflate.avail_out = room;
    while (g->inflate.avail_out == room) {
        if (!refill(g)) return -1;
        if (g->part == member_part::none) {
            if (g->inflate.avail_in == 0) return 0;
            if (*g->inflate.next_in == 0) return only_padding_left(g) ? 0 : -1;
            begin_member(g);
        }
        if (!inflate_step(g)) return -1;
    }
    return static_cast<ssize_t>(room - g->inflate.avail_out);
}

} // namespace parvel

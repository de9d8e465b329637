// Gzip: one member or several back to back (as `cat a.gz b.gz` and BGZF files make them),
// each checked against the CRC-32 and the length in its trailer. After the last member only
// zero bytes may follow, the padding that some tools leave; any other byte there is an error.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <isa-l/igzip_lib.h>
#include <new>

#include "decoder_parts.h"

namespace compressed {
namespace {

// A member's header is parsed apart from its data, into a record that lives as long as the
// member: the library's own parse inside its inflate keeps that record on its stack, and so
// loses the header's flags when the header reaches it in more than one read.
enum class member_part { none, header, data };

// The library's state holds its Huffman tables and window, and so lives on the heap with
// the decoder.
struct gzip_decoder final : decoder {
    explicit gzip_decoder(const input& source) : decoder(source, "gzip") {
        isal_inflate_init(&inflate);
    }
    ssize_t read(char* out, size_t n) override;

    // The library counts in 32 bits: it is handed at most that much input at a time.
    void lend_input() {
        inflate.next_in = const_cast<uint8_t*>(in.next);
        inflate.avail_in = static_cast<uint32_t>(std::min<size_t>(in.avail, UINT32_MAX));
    }
    void return_input() { take(&in, static_cast<size_t>(inflate.next_in - in.next)); }

    bool only_padding_left();
    void begin_member();
    bool parse_header();
    bool inflate_data();
    bool inflate_step();

    inflate_state inflate;
    isal_gzip_header header;
    member_part part = member_part::none;
};

// The rest of the input, after the last member, holds only zero bytes.
bool gzip_decoder::only_padding_left() {
    for (;;) {
        if (!std::all_of(in.next, in.next + in.avail, [](uint8_t b) { return b == 0; }))
            return false;
        take(&in, in.avail);
        if (!refill(&in)) return false;
        if (in.at_end) return true;
    }
}

// The header's fields are skipped, not kept; the data are checked against the CRC-32 and the
// length in the trailer that follows them.
void gzip_decoder::begin_member() {
    isal_inflate_reset(&inflate);
    inflate.crc_flag = ISAL_GZIP_NO_HDR_VER;
    isal_gzip_header_init(&header);
    part = member_part::header;
}

bool gzip_decoder::parse_header() {
    const int status = isal_read_gzip_header(&inflate, &header);
    if (status == ISAL_DECOMP_OK) part = member_part::data;
    return status == ISAL_DECOMP_OK || status == ISAL_END_INPUT;
}

bool gzip_decoder::inflate_data() {
    if (isal_inflate(&inflate) != ISAL_DECOMP_OK) return false;
    if (inflate.block_state == ISAL_BLOCK_FINISH) part = member_part::none;
    return true;
}

// One step of decompression into the room left at next_out; false when the data are not
// valid, or when the step can go no further: the input is cut short.
bool gzip_decoder::inflate_step() {
    lend_input();
    const uint32_t in_before = inflate.avail_in, out_before = inflate.avail_out;
    const member_part part_before = part;
    const bool valid = part == member_part::header ? parse_header() : inflate_data();
    const bool moved =
        part != part_before || inflate.avail_in != in_before || inflate.avail_out != out_before;
    return_input();
    if (!valid) fail(failure::damaged);
    if (!moved) fail(failure::cut_short);
    return valid && moved;
}

ssize_t gzip_decoder::read(char* out, size_t n) {
    const uint32_t room = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
    inflate.next_out = reinterpret_cast<uint8_t*>(out);
    inflate.avail_out = room;
    while (inflate.avail_out == room) {
        if (!refill(&in)) return fail(failure::unreadable);
        if (part == member_part::none) {
            if (in.avail == 0) return 0;
            if (*in.next == 0) return only_padding_left() ? 0 : fail(failure::trailing);
            // Every member begins with the magic number's first byte.
            if (*in.next != 0x1f) return fail(failure::trailing);
            begin_member();
        }
        if (!inflate_step()) return -1;
    }
    return static_cast<ssize_t>(room - inflate.avail_out);
}

} // namespace

decoder_ptr open_gzip(const input& in) {
    return decoder_ptr(new (std::nothrow) gzip_decoder(in));
}

} // namespace compressed

// The linearizer's block engine against a plain line reader, with small pieces and blocks so
// that pieces end inside lines and blocks end inside pieces. The first fuzz byte chooses the
// piece size, the second the block size, the third how block sizes vary; the rest is the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "linearize.h"
#include "linearize_bytes.h"
#include "reference/line_reader.h"

using namespace parvel;

namespace {

// Mostly 1 to 9 bytes; now and then pieces long enough for the engine's wide copies, or
// the program's own.
uint64_t piece_size(uint8_t choice) {
    if (choice < 0xc0) return 1 + choice % 9;
    if (choice < 0xf0) return 10 + choice % 64;
    return line_piece;
}

// Mostly 1 to 17 bytes; now and then blocks of up to a few hundred.
size_t block_size(uint8_t choice) {
    return choice < 0xc0 ? 1 + choice % 17 : 18 + choice % 300;
}

// Hands the text to the engine in blocks of the sizes that `next_block` gives, each into an
// output block of exactly the room the engine asks for, so that a write past it is caught.
template <typename NextBlock>
std::string linearize_in_blocks(std::string_view text, uint64_t piece, NextBlock next_block) {
    join_state state = join_start(piece);
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t n = std::min(next_block(), text.size() - at);
        char* room = static_cast<char*>(std::malloc(2 * n));
        check(room != nullptr, "out of memory");
        const size_t put = join_block(&state, text.data() + at, n, room);
        check(put <= 2 * n, "join_block wrote more than it may");
        out.append(room, put);
        std::free(room);
        at += n;
    }
    char last;
    out.append(&last, join_end(&state, &last));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint64_t piece = piece_size(data[0]);
    const size_t block = block_size(data[1]);
    const uint8_t variation = data[2];
    const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);

    const std::string expected = reference::linearize(text, piece);
    check(linearize_bytes(text, piece, block) == expected, "linearize_bytes differs");
    check(linearize_in_blocks(text, piece, [&] { return block; }) == expected,
          "engine with even blocks differs");
    unsigned step = 0;
    const auto varying = [&] { return block_size(static_cast<uint8_t>(variation + 37 * step++)); };
    check(linearize_in_blocks(text, piece, varying) == expected,
          "engine with uneven blocks differs");
    return 0;
}

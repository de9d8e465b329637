// Linearizes a whole text held in memory, handing it to the engine in blocks of `block` bytes:
// the engine's output for any way a read may cut its input.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "linearize.h"

namespace parvel {

inline std::string linearize_bytes(std::string_view in, uint64_t piece, size_t block) {
    join_state state = join_start(piece);
    std::string out(2 * in.size() + 1, '\0');
    size_t used = 0;
    for (size_t at = 0; at < in.size(); at += block) {
        const size_t n = std::min(block, in.size() - at);
        used += join_block(&state, in.data() + at, n, out.data() + used);
    }
    used += join_end(&state, out.data() + used);
    out.resize(used);
    return out;
}

} // namespace parvel

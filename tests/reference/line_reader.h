// The linearizer written as the plain line-reader loop that its block engine replaces: each
// read takes at most `piece` bytes, or up to and including an LF, as a zero-terminated string
// sees them; the first is written as it is, a later one that begins with ">" after an LF, any
// other without its LF; one LF ends the output. Kept apart from the engine so that tests and
// fuzz harnesses check it against a loop that is plainly right.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace reference {

// One read of a line reader with room for `piece` bytes.
inline std::string_view read_piece(std::string_view text, size_t* at, uint64_t piece) {
    const size_t start = *at;
    size_t end = start;
    while (end < text.size() && end - start < piece)
        if (text[end++] == '\n') break;
    *at = end;
    return text.substr(start, end - start);
}

// The piece as a zero-terminated string sees it: a zero byte ends it.
inline std::string_view as_string(std::string_view piece) {
    return piece.substr(0, std::min(piece.size(), piece.find('\0')));
}

inline std::string linearize(std::string_view text, uint64_t piece) {
    std::string out;
    if (text.empty()) return out;
    size_t at = 0;
    out.append(as_string(read_piece(text, &at, piece)));
    while (at < text.size()) {
        std::string_view line = as_string(read_piece(text, &at, piece));
        if (line.starts_with('>'))
            out += '\n';
        else if (line.ends_with('\n'))
            line.remove_suffix(1);
        out.append(line);
    }
    return out + '\n';
}

} // namespace reference

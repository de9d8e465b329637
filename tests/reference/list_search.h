// The lookup of a list line among the sorted entries, in the plain form of the tool's rules:
// the comparison of a line with an entry, rule by rule in their order, and the binary search
// step by step with the rules' own names (base b, span n, half h, probe m). Nothing of the
// lookup's own shape is kept here (its cached keys, its shared loop over the probes), so that
// tests check the lookup against rules that are plainly right rather than against itself.
#pragma once
#include <cstddef>
#include <optional>

namespace reference {

inline bool is_tab_or_lf(unsigned char byte) {
    return byte == '\t' || byte == '\n';
}

// The line's order against the entry: negative when smaller, zero on a match, positive when
// greater. The line ends with an LF; the entry's text, at the latest, with a zero byte.
inline int compare_ids(const char* line, const char* entry) {
    for (size_t position = 0;; ++position) {
        const unsigned char line_byte = static_cast<unsigned char>(line[position]);
        const unsigned char entry_byte = static_cast<unsigned char>(entry[position]);
        // Both IDs end here: a match.
        if (is_tab_or_lf(line_byte) && is_tab_or_lf(entry_byte)) return 0;
        // The bytes differ: the greater byte, the greater ID.
        if (line_byte > entry_byte) return 1;
        if (line_byte < entry_byte) return -1;
        // The same byte: on to the next position, unless it was the zero byte that ends the
        // entry's text, beyond which the entry has nothing: the line (a zero byte in it, then
        // more up to its LF) is the greater.
        if (entry_byte == 0) return 1;
    }
}

// The entry that the search finds for the line among `count` sorted entries, if any;
// `entry_at(i)` gives the text of entry i.
template <typename EntryAt>
std::optional<size_t> search_line(size_t count, const char* line, EntryAt entry_at) {
    // 1. No entry: not found.
    if (count == 0) return std::nullopt;
    // 2. The candidates are b through b + n.
    size_t b = 0;
    size_t n = count - 1;
    // 3. Probe above the base while candidates are left beside it.
    while (n > 0) {
        const size_t h = n / 2;
        const size_t m = b + h + 1;
        const int order = compare_ids(line, entry_at(m));
        if (order == 0) return m;
        if (order > 0) {
            b = m;
            n = n - h - 1;
        } else {
            n = h;
        }
    }
    // 4. Only the base is left.
    if (compare_ids(line, entry_at(b)) == 0) return b;
    return std::nullopt;
}

} // namespace reference

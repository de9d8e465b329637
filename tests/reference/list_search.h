// The lookup of a list line among the sorted entries, written as plainly as the tool's rules
// read: the comparison of the line's record ID with an entry's, and the binary search whose
// probe always lies above the base, which fixes the answer among entries with the same ID.
// Kept apart from the lookup so that tests check it against rules that are plainly right.
#pragma once
#include <cstddef>
#include <optional>

namespace reference {

inline bool ends_id(unsigned char c) {
    return c == '\t' || c == '\n';
}

// Negative, zero or positive as the record ID that starts the line is smaller than, equal to
// or greater than the one that starts the entry. The line ends with an LF; the entry's text
// ends with a zero byte, which is the end of the text.
inline int compare_ids(const char* line, const char* entry) {
    for (size_t i = 0;; ++i) {
        const unsigned char a = static_cast<unsigned char>(line[i]);
        const unsigned char b = static_cast<unsigned char>(entry[i]);
        if (ends_id(a) && ends_id(b)) return 0;
        if (b == 0) return 1;
        if (a != b) return a < b ? -1 : 1;
    }
}

// The position among `count` sorted entries where the line's ID is found, if it is;
// `entry_at(i)` gives the text of entry i.
template <typename EntryAt>
std::optional<size_t> search_line(size_t count, const char* line, EntryAt entry_at) {
    if (count == 0) return std::nullopt;
    size_t base = 0, span = count - 1;
    while (span > 0) {
        const size_t half = span / 2, probe = base + half + 1;
        const int order = compare_ids(line, entry_at(probe));
        if (order == 0) return probe;
        if (order > 0) {
            base = probe;
            span -= half + 1;
        } else {
            span = half;
        }
    }
    if (compare_ids(line, entry_at(base)) == 0) return base;
    return std::nullopt;
}

} // namespace reference

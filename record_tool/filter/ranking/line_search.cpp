/*
 * Orders list lines against entries by record ID, packs ID bytes into integer keys, and derives a
 * search's answer from where its matches lie.
 */
#include "line_search.h"

#include <cassert>

#include "radix_sort.h"

namespace qrix {
const char* id_end(const char* line) {
    // No bound is checked: the line must hold a TAB or LF.
    while (!ends_id(static_cast<unsigned char>(*line)))
        ++line;
    return line;
}

int compare_line(const char* line, const char* entry) {
    for (;; ++line, ++entry) {
        const unsigned char a = static_cast<unsigned char>(*line);
        const unsigned char b = static_cast<unsigned char>(*entry);
        if (ends_id(a) && ends_id(b)) return 0;
        // Comes before the inequality test, so that zero bytes on both sides cannot carry the loop
        // past the entry's text.
        if (b == 0) return 1;
        if (a != b) return a < b ? -1 : 1;
    }
}

uint64_t line_key(const char* at) {
    uint64_t key = 0;
    int i = 0;
    for (; i < 8 && !ends_id(static_cast<unsigned char>(at[i])); ++i)
        key = key << 8 | static_cast<unsigned char>(at[i]);
    // "AB" then TAB gives 0x4142090000000000; eight ID bytes leave no room for the end.
    if (i < 8) key = (key << 8 | 0x09) << (8 * (7 - i));
    return key;
}

uint64_t probe_outcome(uint64_t count, uint64_t first, uint64_t past) {
    assert(first <= past && past <= count);
    // Each comparison keeps the one match among the entries left: every search ends there.
    if (past - first == 1) return first;
    // Of 5 entries with matches [1, 4), the first probe is 3, and 3 is returned, not 1.
    return probe_sequence(count, [&](uint64_t i) { return i < first ? 1 : i >= past ? -1 : 0; });
}

bool sort_queries(query* queries, uint64_t n) {
    return radix_sort_by(queries, n, [](const query& q) { return q.key; });
}

} // namespace qrix

/*
 * Looks up a line's id among index entries, comparing bytes until both ids end. search_line first
 * builds a probe: either one order that holds for the whole index, or a key of up to eight id
 * bytes that is compared before an entry's text is read. Comparisons give 1 when the line sorts
 * after the entry, -1 before.
 */
#include "line_search.h"

#include <cassert>

#include "lookup_array.h"

namespace qrix {
const char* id_end(const char* line) {
    while (!ends_id(static_cast<unsigned char>(*line)))
        ++line;
    return line;
}

int compare_line(const char* line, const char* entry) {
    for (;; ++line, ++entry) {
        const unsigned char a = static_cast<unsigned char>(*line);
        const unsigned char b = static_cast<unsigned char>(*entry);
        if (ends_id(a) && ends_id(b)) return 0;
        if (b == 0) return 1;
        if (a != b) return a < b ? -1 : 1;
    }
}

line_probe probe_for(const record_index& index, const char* line) {
    assert(index.count > 0);
    const char* shared = index.items[0].entry;
    // Entries share these bytes, so a difference or a common end here answers for each of them.
    for (uint64_t i = 0; i < index.key_offset; ++i) {
        const unsigned char a = static_cast<unsigned char>(line[i]);
        const unsigned char b = static_cast<unsigned char>(shared[i]);
        if (ends_id(a) && ends_id(b)) return {true, 0, 0};
        if (a != b) return {true, a < b ? -1 : 1, 0};
    }
    return {false, 0, line_key(line + index.key_offset)};
}

uint64_t line_key(const char* at) {
    uint64_t key = 0;
    int i = 0;
    for (; i < 8 && !ends_id(static_cast<unsigned char>(at[i])); ++i)
        key = key << 8 | static_cast<unsigned char>(at[i]);
    // A short id gets an end mark, then zeros: "AB" becomes 0x4142090000000000, below "ABC" at
    // 0x4142430900000000.
    if (i < 8) key = (key << 8 | 0x09) << (8 * (7 - i));
    return key;
}

int compare_probe(const record_index& index, const line_probe& probe, const char* line,
                  uint64_t i) {
    assert(!probe.uniform && i < index.count);
    const uint64_t key = id_key(index.items[i].key);
    if (probe.key != key) return probe.key < key ? -1 : 1;
    // Equal keys may hide a difference past their eight bytes, so the text decides.
    return compare_line(line, index.items[i].entry);
}

uint64_t search_line_plain(const record_index& index, const char* line) {
    return probe_sequence(index.count,
                          [&](uint64_t i) { return compare_line(line, index.items[i].entry); });
}

uint64_t search_line(const record_index& index, const char* line) {
    if (index.count == 0) return not_found;
    const line_probe probe = probe_for(index, line);
    if (probe.uniform) return probe_sequence(index.count, [&](uint64_t) { return probe.order; });
    return probe_sequence(index.count,
                          [&](uint64_t i) { return compare_probe(index, probe, line, i); });
}

// Replays a search whose matches are already known as [first, past): with 2 and 3, entries 0 and 1
// give 1, entry 2 gives 0, later ones -1.
uint64_t probe_outcome(uint64_t count, uint64_t first, uint64_t past) {
    assert(first <= past && past <= count);
    return probe_sequence(count, [&](uint64_t i) { return i < first ? 1 : i >= past ? -1 : 0; });
}

bool sort_queries(query* queries, uint64_t n) {
    return radix_sort_by(queries, n, [](const query& q) { return q.key; });
}

} // namespace qrix

// The search of one list line in the sorted record index: the comparison of a line with an
// entry, and the binary search whose answer among entries of the same ID is fixed by its
// probe sequence. Also the cached-key form of a line that every lookup starts from.
#pragma once
#include <cstdint>

#include "record_index.h"
#include "word_bytes.h"

namespace qrix {

// A position in the sorted index that no search returns.
constexpr uint64_t not_found = UINT64_MAX;

[[nodiscard]] inline bool ends_id(unsigned char byte) {
    return byte == '\t' || byte == '\n';
}

// The end of a list line's record ID: its first TAB or LF.
[[nodiscard]] const char* id_end(const char* line);

// The order of a list line against an entry, comparing their record IDs: negative when the
// line is smaller, zero on a match, positive when it is greater. Never reads past the entry's
// text: where the entry's byte is the zero byte, the line is greater.
[[nodiscard]] int compare_line(const char* line, const char* entry);

// An entry's cached key in the order of record IDs: the byte that ends the ID (TAB or LF)
// becomes TAB and the bytes after it zero. A TAB sorts between the bytes 8 and 11 just as the
// end of an ID does against the bytes that can stand in one. Inline: the ranking calls it for
// every entry.
[[nodiscard]] inline uint64_t id_key(uint64_t key) {
    const uint64_t ends = zero_bytes(key ^ repeat_byte('\t')) | zero_bytes(key ^ repeat_byte('\n'));
    if (ends == 0) return key;
    const int kept_bits = __builtin_clzll(ends);
    const uint64_t kept = kept_bits == 0 ? 0 : key & (~0ULL << (64 - kept_bits));
    return kept | 0x09ULL << (56 - kept_bits);
}

// 8 bytes of a line's ID from `at` on, in id_key's form.
[[nodiscard]] uint64_t line_key(const char* at);

// The probe sequence over count entries, with compare(i) the order of the line against
// entry i: the first match it meets, or not_found.
template <typename Compare> [[nodiscard]] uint64_t probe_sequence(uint64_t count, Compare compare) {
    if (count == 0) return not_found;
    uint64_t base = 0, span = count - 1;
    while (span > 0) {
        const uint64_t half = span / 2;
        const uint64_t probe = base + half + 1;
        const int order = compare(probe);
        if (order == 0) return probe;
        if (order > 0) {
            base = probe;
            span -= half + 1;
        } else {
            span = half;
        }
    }
    return compare(base) == 0 ? base : not_found;
}

// Where the probe sequence ends when the entries [first, past) match the line, those before
// them are smaller and those after them greater: the sorted order makes every comparison of a
// line follow from where its matches lie.
[[nodiscard]] uint64_t probe_outcome(uint64_t count, uint64_t first, uint64_t past);

// A list line as the sort of the lines takes it.
struct query {
    uint64_t key;      // the line's probe key
    uint32_t position; // the line's number in the list
};

// Sorts queries by key, lines of equal keys in list order; false when memory runs out.
[[nodiscard]] bool sort_queries(query* queries, uint64_t n);

} // namespace qrix

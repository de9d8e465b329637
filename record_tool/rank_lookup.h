// The ranking lookup: the entries, in any order, placed among the list lines sorted by ID.
// How many entries lie below each line gives every line's place in the sorted index, so only
// the entries that match a line are ever sorted. Entries are read in the order given, which
// for an index in file order makes every read of the input a forward sweep.
#pragma once
#include <cstdint>

#include "line_search.h"
#include "owned_array.h"
#include "record_index.h"
#include "text_view.h"

namespace qrix {

// The sorted lines as the ranking reads them: each distinct key once, where its lines start,
// and the lines' texts after the prefix that the keys skip.
struct ranked_lines {
    owned_array<uint64_t> keys;       // distinct keys, ascending
    owned_array<uint64_t> key_starts; // key_count + 1 positions into texts
    owned_array<const char*> texts;   // m lines in ID order
    uint64_t key_count = 0;
    uint64_t m = 0;
};

// An entry that matches a line, and the first line (in ID order) with its ID.
struct match {
    uint64_t first_line;
    const char* entry;
};

struct match_list {
    owned_array<match> items;
    uint64_t count = 0;
    uint64_t capacity = 0;
};

// The ranking made while the index is collected, for an input that is not in memory: the
// lines are sorted by ID before the collecting pass, and each window of entries is placed
// among them while its text is fresh from that pass, so that the input is not read again to
// rank it. Move-only: it owns its arrays.
struct early_ranking {
    owned_array<query> order; // every line, sorted by ID
    ranked_lines lines;
    owned_array<uint64_t> above;         // n + 1 counts of entries whose first greater line it is
    owned_array<uint64_t> found;         // scratch of one window
    owned_array<int8_t> side;            // the same: each entry's order against the lines' prefix
    owned_array<uint64_t> keys;          // the same: each entry's key after the prefix, 0 off it
    owned_array<const char*> first_text; // the same, for place_window
    match_list matches;
    const char* prefix = nullptr; // the bytes that every line starts with,
    uint64_t skip = 0;            // and how many; keys and comparisons start after them
    uint64_t n = 0;
    uint64_t placed = 0; // the index's first entries, placed so far
    bool usable = false;
};

// Sorts lines[0..n) for the early ranking; false, and not usable, when memory runs out.
[[nodiscard]] bool early_ranking_start(const char* const* lines, uint64_t n,
                                       early_ranking* ranking);

// Places the index's entries collected since the last call, reading their texts. A ranking
// that runs out of memory, or that a line matching most entries makes large, gives way: it
// frees its arrays and is no longer usable.
void early_ranking_place(text_view input, const record_index& index, early_ranking* ranking);

// What rank_lines finds, from the ranking of the whole index in file order; advise_reads as
// for rank_lines. False when the ranking cannot tell (not usable, a line matching every
// entry) or memory runs out: then the lookup is to be made afresh.
[[nodiscard]] bool early_ranking_finish(text_view input, const record_index& index,
                                        early_ranking* ranking, bool advise_reads,
                                        const char** entry_of_line);

// What search_line finds over the sorted index, for every line of lines[0..n), as the entry
// itself (nullptr where none), into entry_of_line[0..n); the index may be in any order. Only
// when a line matches every entry is the index sorted in place. advise_reads asks the kernel
// ahead for the texts to be compared (for an input that is not in memory). False when memory
// runs out.
[[nodiscard]] bool rank_lines(text_view input, record_index* index, const char* const* lines,
                              uint64_t n, const char** entry_of_line, bool advise_reads = false);

} // namespace qrix

// The ranking lookup: the entries, in file order, placed among the list lines sorted by ID.
// How many entries lie below each line gives every line's place in the sorted index, so only
// the entries that match a line are ever held or sorted.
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
    owned_array<uint64_t> keys;       // distinct keys, ascending, padded with UINT64_MAX
    owned_array<uint64_t> key_starts; // key_count + 1 positions into texts
    owned_array<const char*> texts;   // m lines in ID order
    owned_array<uint64_t> sample;     // every key_block-th key, from the first
    uint64_t sample_count = 0;
    uint64_t key_count = 0;
    uint64_t m = 0;
};

// An entry that matches a line, and the first line (in ID order) with its ID. The entry is
// an offset from the base of the text it was placed in, so that entries met in a stream's
// passing windows can be taken over by where their records are stored.
struct match {
    uint64_t first_line;
    uint64_t offset;
};

struct match_list {
    owned_array<match> items;
    uint64_t count = 0;
    uint64_t capacity = 0;
    bool ordered = false; // grouped by first line, each group in the sorted index's order
};

// The ranking: the lines sorted by ID, and for every line how many entries lie below it and
// which entries match it, gathered from batches of entries in file order. For a long list a
// batch is sorted by key before it is placed, so that its entries meet the lines in their
// order and the lines' tables are read forward instead of at random; its keys are taken while
// each window's text is fresh from the collecting pass, so the input is read once, in file
// order, and only the matches are held. Move-only: it owns its arrays.
struct line_ranking {
    owned_array<query> order; // every line, sorted by ID
    ranked_lines lines;
    owned_array<uint64_t> above;         // n + 1 counts of entries whose first greater line it is
    owned_array<index_item> batch;       // entries waiting to be placed, with their keys
    owned_array<uint64_t> sort_counters; // the batch's sort's; none where batches go unsorted
    owned_array<uint64_t> found;         // each batched entry's first line key not below it
    owned_array<uint64_t> compared;      // which of them a line's key leaves to compare
    owned_array<int8_t> side;   // scratch of one window: each entry's order against the prefix
    owned_array<uint64_t> keys; // the same: each entry's key after the prefix, 0 off it
    match_list matches;
    const char* prefix = nullptr;     // the bytes that every line starts with,
    uint64_t skip = 0;                // and how many; keys and comparisons start after them
    const char* batch_base = nullptr; // the base that the batch's matches are offsets from
    uint64_t batch_capacity = 0;
    uint64_t batched = 0;
    uint64_t n = 0;
    uint64_t placed = 0; // entries taken so far
};

// How many matches the ranking holds, and where match k's entry lies from its text's base.
[[nodiscard]] inline uint64_t match_count(const line_ranking& ranking) {
    return ranking.matches.count;
}
[[nodiscard]] inline uint64_t match_offset(const line_ranking& ranking, uint64_t k) {
    return ranking.matches.items[k].offset;
}

// Match k's entry now lies at `offset` from the base of another text (where it was stored).
inline void move_match(line_ranking* ranking, uint64_t k, uint64_t offset) {
    ranking->matches.items[k].offset = offset;
}

// Entries that a batch holds at least: one collecting window's.
constexpr uint64_t rank_window = 4096;

// What a sorted batch holds per entry: itself, its first line key and its place among the
// entries to compare.
constexpr uint64_t bytes_per_batched_entry = sizeof(index_item) + 2 * sizeof(uint64_t);

// Sorts lines[0..n) for the ranking, which places entries in batches of batch_entries sorted
// by key, or, with batch_entries 0, a window at a time in file order (for lines whose tables
// the cache holds, where sorting buys nothing); false when memory runs out.
[[nodiscard]] bool ranking_start(const char* const* lines, uint64_t n, uint64_t batch_entries,
                                 line_ranking* ranking);

// Takes the entries items[0..count), the next ones in file order, reading their keys from
// their texts (which end at text_end, a zero byte); each full batch is placed. The matches
// keep their offsets from base, the same for every entry of a batch, and follow those of the
// batches before: a window's in file order, a sorted batch's in key order. False when memory
// for the matches runs out.
[[nodiscard]] bool ranking_place(const char* text_end, const char* base, const index_item* items,
                                 uint64_t count, line_ranking* ranking);

// Places the entries of the batch so far, so that the matches among them are known, before
// the text they lie in goes. False when memory runs out.
[[nodiscard]] bool ranking_flush(line_ranking* ranking);

// What the binary search over the sorted index of every placed entry finds for each line, as
// the entry itself (nullptr where none), into entry_of_line[0..n); what is batched is placed
// first. The matches' offsets are taken from text.data; entries of one ID are put in order by
// their texts there, asked for ahead with advise_reads. False when memory runs out.
[[nodiscard]] bool ranking_finish(text_view text, line_ranking* ranking, bool advise_reads,
                                  const char** entry_of_line);

enum class stored_order { ordered, tied_beyond_records, out_of_memory };

// For matches whose offsets name entries of a record store's view (a stream's, whose text is
// gone): puts the matches of each ID in order by their stored records, so that ranking_finish
// takes them as they are. tied_beyond_records: two records of one ID are equal byte for byte,
// and only the text after them could order them.
[[nodiscard]] stored_order ranking_order_stored(text_view store, line_ranking* ranking);

} // namespace qrix

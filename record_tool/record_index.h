// The record index: one entry for every ">" of the input, in the byte order of the text
// that follows each marker. Entries point into the input view; nothing is copied.
#pragma once
#include <cstdint>

#include "owned_array.h"
#include "text_view.h"

namespace qrix {
struct index_item {
    uint64_t key;      // 8 bytes of the text at entry + key_offset, big-endian, zeros past its end
    const char* entry; // the byte after the marker
};

// Move-only: the index owns its array of entries.
struct record_index {
    owned_array<index_item> items;
    uint64_t count;
    // How many leading bytes every entry's text shares with every other (at most
    // max_key_offset); keys start after them, so that a prefix common to all IDs costs nothing.
    uint64_t key_offset;
    // The text holds a zero byte before its end, and nothing after that byte was collected.
    bool stopped_at_zero;
};

constexpr uint64_t max_key_offset = 64;

// One record as the filtered FASTA receives it. A record that the text ends inside is cut
// at the end of the text and completed by the LFs it lacks, so the copy is linear FASTA.
struct record_extent {
    const char* start;    // the marker
    uint64_t size;        // bytes taken from the view
    uint64_t header_size; // bytes of the header text
    unsigned missing_lfs; // 0, 1 or 2 LFs to write after those bytes
};

// Collects every marker before the first zero byte of the view, in file order. The array
// starts at 1000 entries, doubles when full and is shrunk to the count at the end.
// False when memory runs out.
[[nodiscard]] bool index_collect(text_view input, record_index* index);

// Where a collection in windows stands: a new cursor starts at the text's first byte.
struct entry_cursor {
    const char* from = nullptr; // where the search for the next marker starts
    uint64_t entries = 0;       // collected so far
    bool done = false;          // the text is collected to its end or its first zero byte
    bool stopped_at_zero = false;
};

// Collects up to `room` more entries, in file order, into items[0..) and returns their
// count; keys are left 0. Markers from `stop` on are left for a later call (for a text that
// a caller holds in passing windows, `stop` is where its window's whole records end); at the
// view's end or its first zero byte the cursor is done.
[[nodiscard]] uint64_t collect_entries(text_view input, const char* stop, entry_cursor* cursor,
                                       index_item* items, uint64_t room);

// How the entries of one ID are put in order where their texts agree beyond their IDs:
// straight comparisons may read `budget` bytes in all before the texts are ordered by their
// following entries instead; advise_reads asks for the texts ahead of reading them (for an
// input that is not in memory).
struct tie_order {
    uint64_t budget;
    bool advise_reads;
};

// About twice the text: straight comparisons cost less than ordering every entry that follows
// the ties up to there, and far less in the common case of ties that end within a record.
[[nodiscard]] inline tie_order default_tie_order(text_view input, bool advise_reads) {
    return {2 * input.size + (1 << 20), advise_reads};
}

// Sorts into the order of the zero-terminated texts at the entries; the keys are left as
// collected. Entries are first ordered by their segments, the text up to and including the
// next marker: a radix sort of the keys, then of the next 8 bytes within each run of equal
// keys, and so on. Entries whose segments are equal are ordered as the entries at their next
// markers, which prefix doubling settles in rounds over ranks (O(N log N) for any input).
// The ranks take 8 bytes per entry while ties are settled. False when memory runs out.
[[nodiscard]] bool index_sort(text_view input, record_index* index);

// Sorts items[0..n), whose texts share their first key_offset bytes and whose keys are the 8
// bytes after those, into the order of the zero-terminated texts; the keys are left as
// collected. Entries of the range whose segments tie are compared straight within the budget of
// `ties`; past it, every entry from the range's first in the text to the view's end is indexed
// and ordered for the call (24 bytes per entry), so ranges with many ties are best sorted in
// one call. False when memory runs out.
[[nodiscard]] bool sort_entries(text_view input, index_item* items, uint64_t n, uint64_t key_offset,
                                const tie_order& ties);

// Groups of at most this many entries are ordered by comparing each pair of their texts at most
// once, chained: where x's text equals y's up to the next pair at the same distance, the two
// compare as that pair does, so that records repeated at one distance are read in forward
// runs. A pair whose order follows from the pairs of an entry between the two is not compared.
constexpr uint64_t chained_group = 8;

// Sorts each group of items[0..n), a run of equal keys, into the order of the texts at its
// entries, by comparing texts straight: groups of up to chained_group entries by their pairs,
// chained; larger groups by the pairs of their neighbours in the text, chained too, where those
// all sort the same way round (as for a record held in many copies), else by all their pairs,
// chained, up to 32 entries (as for records held in shuffled copies) and by insertion beyond.
// The keys are not kept. False when that would compare more than the budget of `ties`, or
// memory runs out: then each group holds the same entries in an order left open.
[[nodiscard]] bool sort_groups(text_view input, index_item* items, uint64_t n,
                               const tie_order& ties);

// The plain form of the same order: the library sort with the string comparison `cmp`.
void index_sort_plain(record_index* index);
[[nodiscard]] bool cmp(const index_item& a, const index_item& b);

// 8 bytes of text at `at` as a big-endian number; bytes after the first zero byte, and those
// past the end of the text, count as zero.
[[nodiscard]] uint64_t text_key(const char* at, const char* end);

record_extent record_at(const char* entry, const char* end);

// Whether the record, of the input's text, starts a line and is followed by a line that is
// not a header: then it is not linear FASTA. A record whose marker is inside a line gives no
// promise either way (false).
[[nodiscard]] bool record_runs_on(text_view input, const record_extent& record);

inline uint64_t record_length(const record_extent& r) {
    return r.size + r.missing_lfs;
}

inline uint64_t sequence_length(const record_extent& r) {
    return record_length(r) - r.header_size - 3;
}

} // namespace qrix

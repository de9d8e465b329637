// The record index: one entry for every ">" of the input, in the byte order of the text
// that follows each marker. Entries point into the input view; nothing is copied.
#pragma once
#include <cstdint>

#include "text_view.h"

struct index_item {
    uint64_t key;      // the first 8 bytes after the marker, big-endian, zeros past the text
    const char* entry; // the byte after the marker
};

struct record_index {
    index_item* items;
    uint64_t count;
};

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
bool index_collect(text_view input, record_index* index);

// Sorts into the order of the zero-terminated texts at the entries; false when memory runs out.
bool index_sort(text_view input, record_index* index);

// The order of the texts at two entries, as the library's string comparison gives it.
bool cmp(const index_item& a, const index_item& b);

uint64_t text_key(const char* at, const char* end);

record_extent record_at(const char* entry, const char* end);

inline uint64_t record_length(const record_extent& r) { return r.size + r.missing_lfs; }

inline uint64_t sequence_length(const record_extent& r) {
    return record_length(r) - r.header_size - 3;
}

// Filter mode's second half: every list line is looked up in the record index by binary
// search, and each line that finds a record copies it and writes a table row.
#pragma once
#include <cstdint>

#include "out_stream.h"
#include "record_index.h"
#include "text_view.h"

namespace qrix {
constexpr uint64_t not_found = UINT64_MAX;

struct filter_summary {
    uint64_t written;
    uint64_t skipped;
    // A record written starts a line and is followed by a line that is not a header, or the
    // input holds a zero byte: what was written may not be whole records.
    bool questionable;
};

// The order of a list line against an entry, comparing their record IDs: negative when the
// line is smaller, zero on a match, positive when it is greater. Never reads past the entry's
// text: where the entry's byte is the zero byte, the line is greater.
int compare_line(const char* line, const char* entry);

// The binary search: the entry that its probe sequence meets first among those matching the
// line, or not_found. search_line_plain compares every probe in the text;
// search_line compares the cached keys first and reads the text only where they agree, with
// the same outcome for every probe.
uint64_t search_line(const record_index& index, const char* line);
uint64_t search_line_plain(const record_index& index, const char* line);

// The outcome of search_line for every line of lines[0..n), written over lines[i]. The lines
// are taken in the order of their keys, each search starting where the one before ended, so
// the index is walked about once instead of jumped across for every line. False when memory
// runs out.
bool search_lines(const record_index& index, uint64_t* lines, uint64_t n);

// What search_line finds over the sorted index, for every line of lines[0..n), as the entry
// itself (0 where none), written over lines[i]; the index may be in any order. The lines are
// sorted by ID instead of the index, and each entry is placed among them by one search of
// their keys: how many lines lie above each entry gives every line's place in the sorted
// index, and only the few entries that match a line are sorted. Only when a line matches
// every entry is the index sorted in place. False when memory runs out.
bool rank_lines(text_view input, record_index* index, uint64_t* lines, uint64_t n);

// How filter_list finds the records: sorting the index and searching it, or ranking the
// entries among the lines, which saves the sort when the list is much shorter than the index;
// by_size picks between the two by the list's length against the index's.
enum class lookup_method { by_size, by_sort, by_rank };

// The index comes in file order or sorted, and may leave sorted. False when memory runs out.
bool filter_list(filter_summary* summary, text_view input, record_index* index, text_view list,
                 out_stream* table, out_stream* filtered,
                 lookup_method method = lookup_method::by_size);

} // namespace qrix

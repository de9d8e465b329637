// Filter mode's second half: every list line is looked up in the record index by binary
// search, and each line that finds a record copies it and writes a table row.
#pragma once
#include <cstdint>

#include "out_stream.h"
#include "record_index.h"
#include "text_view.h"

constexpr uint64_t not_found = UINT64_MAX;

struct filter_summary {
    uint64_t written;
    uint64_t skipped;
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

// False when memory runs out.
bool filter_list(filter_summary* summary, text_view input, const record_index& index,
                 text_view list, out_stream* table, out_stream* filtered);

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

// The entry that the probe sequence meets first among those matching the line, or not_found.
uint64_t search_line(const record_index& index, const char* line);

filter_summary filter_list(text_view input, const record_index& index, text_view list,
                           out_stream* table, out_stream* filtered);

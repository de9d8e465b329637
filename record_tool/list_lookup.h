// Filter mode's second half: every list line is looked up in the record index, and each line
// that finds a record copies it and writes a table row.
#pragma once
#include <cstdint>

#include "batch_lookup.h"
#include "line_search.h"
#include "out_stream.h"
#include "rank_lookup.h"
#include "record_index.h"
#include "text_view.h"

namespace qrix {

struct filter_summary {
    uint64_t written;
    uint64_t skipped;
    // A record written starts a line and is followed by a line that is not a header, or the
    // input holds a zero byte: what was written may not be whole records.
    bool questionable;
};

// How filter_list finds the records: sorting the index and searching it, or ranking the
// entries among the lines, which saves the sort when the list is much shorter than the index;
// by_size picks between the two by the list's length against the index's.
enum class lookup_method { by_size, by_sort, by_rank };

// The index comes in file order or sorted, and may leave sorted. False when memory runs out.
[[nodiscard]] bool filter_list(filter_summary* summary, text_view input, record_index* index,
                               text_view list, out_stream* table, out_stream* filtered,
                               lookup_method method = lookup_method::by_size);

} // namespace qrix

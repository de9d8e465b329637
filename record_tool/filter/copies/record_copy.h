// The copies of filter mode: the records found, read from the input in increasing file
// position and written in list order, each with its table row.
#pragma once
#include <cstdint>

#include "filter_summary.h"
#include "record_index.h"
#include "record_sink.h"
#include "record_store.h"
#include "text_view.h"

namespace qrix {

// For every line of lines[0..n) in list order: when entry_of_line holds its entry, its record
// goes to the sink with the line, else the line is skipped. Whatever fails, what was written
// is a list-order prefix of the whole result.

// Each record straight from the view, in list order: for an input in memory.
void copy_from_view(text_view input, const char* const* lines, const char* const* entry_of_line,
                    uint64_t n, const record_sink& sink);

// The records read from the input in file order, band by band through an arena of
// arena_bytes: for an input not in memory. False when memory runs out, before anything is
// written.
[[nodiscard]] bool copy_in_file_order(text_view input, const char* const* lines,
                                      const char* const* entry_of_line, uint64_t n,
                                      uint64_t arena_bytes, const record_sink& sink);

// The same, from a finished store that holds every record found (see record_store): the
// copies read the store instead of the input, straight in list order when it is in memory,
// else in bands through the store's block.
[[nodiscard]] bool copy_stored_records(text_view input, const record_store& store,
                                       const char* const* lines, const char* const* entry_of_line,
                                       uint64_t n, const record_sink& sink);

} // namespace qrix

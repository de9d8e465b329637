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

// The most bytes of records held at once when the input is read in file order. Past it the
// list is taken in bands, each a run of list lines whose distinct records fit, read in one
// forward sweep over the input; a record larger than the arena is written straight from the
// input.
constexpr uint64_t default_arena_bytes = uint64_t{256} << 20;

// Whether nearly all of the view's pages are in memory, judged from a sample of pages spread
// over the view: then records are copied straight from the view in list order, which costs no
// second copy and no advice. Before the view is first read
// its mapping holds no page tables, and mincore over all of it then costs tens of
// milliseconds per gigabyte; the sample costs microseconds.
[[nodiscard]] bool view_resident_sampled(text_view view);

// For every line of lines[0..n) in list order: when entry_of_line holds its entry, its record
// goes to the sink with the line, else the line is skipped. Whatever fails, what was written
// is a list-order prefix of the whole result. An arena of 0 bytes copies in list order
// straight from the view. False when memory runs out, before anything is written.
[[nodiscard]] bool copy_records(text_view input, const char* const* lines,
                                const char* const* entry_of_line, uint64_t n, uint64_t arena_bytes,
                                const record_sink& sink);

// The same, from a finished store that holds every record found (see record_store): the
// copies read the store instead of the input, straight in list order when it is in memory,
// else in bands through the store's block.
[[nodiscard]] bool copy_stored_records(text_view input, const record_store& store,
                                       const char* const* lines, const char* const* entry_of_line,
                                       uint64_t n, const record_sink& sink);

} // namespace qrix

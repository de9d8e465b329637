// Filter mode's second half: every list line is looked up in the record index, and each line
// that finds a record copies it and writes a table row.
#pragma once
#include <cstdint>

#include "batch_lookup.h"
#include "line_search.h"
#include "out_stream.h"
#include "rank_lookup.h"
#include "record_copy.h"
#include "record_index.h"
#include "record_store.h"
#include "text_view.h"

namespace qrix {

// How filter_list finds the records: sorting the index and searching it, or ranking the
// entries among the lines, which saves the sort when the list is much shorter than the index
// and reads the input only in file order; by_size ranks when the input is not in memory, and
// otherwise picks by the list's length against the index's.
enum class lookup_method { by_size, by_sort, by_rank };

// The arena size that lets filter_list choose the copy by the input's residency.
constexpr uint64_t by_residency = UINT64_MAX;

// The list's lines, and for an input that is not in memory the ranking made while the index
// was collected. Move-only: it owns its arrays.
struct filter_plan {
    owned_array<const char*> lines; // null until the lines are collected
    uint64_t n = 0;
    early_ranking ranking;
    record_store store; // the records that the ranking matched, as it matched them
};

// When collect_for_filter ranks the lines as it collects the index.
enum class rank_while_collecting { when_not_resident, always };

// Collects the input's index for filter mode. When the input is not in memory, the list's lines are
// collected and ranked as the entries are, so that the lookup reads no input again (see
// early_ranking), and the records they match are stored as they are met, so that the copies read no
// input again either (see record_store: at most arena_bytes in memory, by_residency meaning
// default_arena_bytes or a third of memory_room(), whichever is smaller, and at most half the
// input's size in all; none for an arena of 0). A ranking that cannot be made is left to
// filter_planned. False when memory for the index runs out.
[[nodiscard]] bool
collect_for_filter(text_view input, text_view list, record_index* index, filter_plan* plan,
                   rank_while_collecting when = rank_while_collecting::when_not_resident,
                   uint64_t arena_bytes = by_residency);

// filter_list over an index and a plan that collect_for_filter made. A method other than
// by_size looks up afresh with that method.
[[nodiscard]] bool filter_planned(filter_summary* summary, text_view input, record_index* index,
                                  filter_plan* plan, text_view list, out_stream* table,
                                  out_stream* filtered,
                                  lookup_method method = lookup_method::by_size,
                                  uint64_t arena_bytes = by_residency);

// The index comes in file order or sorted, and may leave sorted. With arena_bytes left at
// by_residency, records are copied straight in list order when the input is in memory, and
// otherwise in file order through an arena of default_arena_bytes or a third of memory_room(),
// whichever is smaller (see copy_records); any other size forces the copy through an arena of that
// size, and 0 the copy in list order. False when memory runs out; then nothing was written.
[[nodiscard]] bool filter_list(filter_summary* summary, text_view input, record_index* index,
                               text_view list, out_stream* table, out_stream* filtered,
                               lookup_method method = lookup_method::by_size,
                               uint64_t arena_bytes = by_residency);

} // namespace qrix

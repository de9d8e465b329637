// The ranking over a whole text in one call, as filter mode's pass makes it in windows for an
// input in memory: start, every entry placed (in sorted batches of `batch`, or with 0 a window
// at a time in file order), finish.
#pragma once
#include <cstdint>

#include "rank_lookup.h"
#include "record_index.h"
#include "text_view.h"

namespace qrix {

[[nodiscard]] inline bool rank_lines(text_view input, const char* const* lines, uint64_t n,
                                     bool advise_reads, const char** entry_of_line,
                                     uint64_t batch = 0) {
    constexpr uint64_t window = rank_window;
    line_ranking ranking;
    if (!ranking_start(lines, n, batch, &ranking)) return false;
    index_item items[window];
    entry_cursor cursor;
    while (!cursor.done) {
        const uint64_t count =
            collect_entries(input, input.data + input.size, &cursor, items, window);
        if (!ranking_place(input.data + input.size, input.data, items, count, &ranking))
            return false;
    }
    return ranking_finish(input, &ranking, advise_reads, entry_of_line);
}

} // namespace qrix

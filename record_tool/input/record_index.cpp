/*
 * Collecting and measuring are separate passes: collect_entries lists markers a window at a time,
 * and record_at later finds a record's extent by two LF searches. The cursor carries the position
 * between calls, so the same one is passed until it is done. Both read the byte at end when a
 * search finds nothing, so the text needs its zero bytes there.
 */
#include "record_index.h"

#include <cassert>

#include "scan_text.h"
#include "text_key.h"

namespace qrix {
uint64_t collect_entries(text_view input, const char* stop, entry_cursor* cursor, index_item* items,
                         uint64_t room) {
    assert(stop <= input.data + input.size);
    const char* const end = input.data + input.size;
    if (cursor->from == nullptr) cursor->from = input.data;
    uint64_t count = 0;
    // A window that holds no whole record yet leaves the cursor past its stop.
    while (!cursor->done && count < room && (cursor->from < stop || stop == end)) {
        const char* marker = find_byte_or_zero(cursor->from, stop, '>');
        if (marker == stop && stop < end) {
            cursor->from = stop; // the caller's window goes on past stop
            break;
        }
        // Reaching end reads the zero byte kept there, so the end and an earlier zero both finish
        // here; only the latter sets stopped_at_zero.
        if (*marker != '>') {
            cursor->stopped_at_zero = marker < end;
            cursor->done = true;
            break;
        }
        items[count++] = {0, marker + 1};
        cursor->from = marker + 1;
    }
    cursor->entries += count;
    return count;
}

record_extent record_at(const char* entry, const char* end) {
    const char* header_end = find_lf_or_zero(entry, end);
    const uint64_t header_size = static_cast<uint64_t>(header_end - entry);
    if (*header_end != '\n')
        return {entry - 1, static_cast<uint64_t>(header_end - entry + 1), header_size, 2};
    const char* sequence_end = find_lf_or_zero(header_end + 1, end);
    if (*sequence_end != '\n')
        return {entry - 1, static_cast<uint64_t>(sequence_end - entry + 1), header_size, 1};
    // For header a and sequence AC, sequence_end - entry is 4, and the marker and last LF make the
    // size 6.
    return {entry - 1, static_cast<uint64_t>(sequence_end - entry + 2), header_size, 0};
}

bool record_starts_line(text_view input, const record_extent& record) {
    // The first test keeps start[-1] inside the view.
    return record.start == input.data || record.start[-1] == '\n';
}

bool record_runs_on(text_view input, const record_extent& record) {
    const char* const after = record.start + record.size;
    return record_starts_line(input, record) && record.missing_lfs == 0 &&
           after < input.data + input.size && *after != '>';
}

} // namespace qrix

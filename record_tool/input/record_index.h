// The entries of the input: one for every ">", collected in file order a window at a time (the
// entries of one ID are put in the byte order of the texts that follow their markers by
// tie_order.h). Entries point into the input view; nothing is copied. Also the extent of the
// record at an entry.
#pragma once
#include <cstdint>

#include "owned_array.h"
#include "text_view.h"

namespace qrix {
struct index_item {
    uint64_t key;      // 8 bytes of the text at entry + key_offset, big-endian, zeros past its end
    const char* entry; // the byte after the marker
};

// The longest prefix that keys skip: IDs with a longer common prefix are rare, and finding
// the prefix compares every line's with the first's.
constexpr uint64_t max_key_offset = 64;

// One record as the filtered FASTA receives it. A record that the text ends inside is cut
// at the end of the text and completed by the LFs it lacks, so the copy is linear FASTA.
struct record_extent {
    const char* start;    // the marker
    uint64_t size;        // bytes taken from the view
    uint64_t header_size; // bytes of the header text
    unsigned missing_lfs; // 0, 1 or 2 LFs to write after those bytes
};

// Where a collection in windows stands: a new cursor starts at the text's first byte.
struct entry_cursor {
    const char* from = nullptr; // where the search for the next marker starts
    uint64_t entries = 0;       // collected so far
    bool done = false;          // the text is collected to its end or its first zero byte
    bool stopped_at_zero = false;
};

// Collects up to `room` more entries, in file order, into items[0..) and returns their
// count; keys are left 0. Markers from `stop` on are left for a later call (for a text that
// a caller holds in passing windows, `stop` is where its window's whole records end); at the
// view's end or its first zero byte the cursor is done.
[[nodiscard]] uint64_t collect_entries(text_view input, const char* stop, entry_cursor* cursor,
                                       index_item* items, uint64_t room);

// The record whose marker is just before `entry`, in a text that ends at `end`.
[[nodiscard]] record_extent record_at(const char* entry, const char* end);

// Whether the record's marker, of the input's text, starts a line.
[[nodiscard]] bool record_starts_line(text_view input, const record_extent& record);

// Whether the record, of the input's text, starts a line and is followed by a line that is
// not a header: then it is not linear FASTA. A record whose marker is inside a line gives no
// promise either way (false).
[[nodiscard]] bool record_runs_on(text_view input, const record_extent& record);

inline uint64_t record_length(const record_extent& r) {
    return r.size + r.missing_lfs;
}

inline uint64_t sequence_length(const record_extent& r) {
    return record_length(r) - r.header_size - 3;
}

} // namespace qrix

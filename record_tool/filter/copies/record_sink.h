// The one writer of filter mode's results: every copy route hands it, in list order, each
// list line with the record it found (or none), and it writes the record to the filtered
// FASTA and the line's row to the table.
#pragma once
#include <cstdint>

#include "filter_summary.h"
#include "out_stream.h"

namespace qrix {

// A record as the filtered FASTA receives it: `size` bytes from `bytes`, then the LFs that a
// record cut short by the end of the text lacks, so the copy is linear FASTA.
struct record_copy {
    const char* bytes;
    uint64_t size;
    uint64_t header_size;
    uint32_t missing_lfs; // 0, 1 or 2
    bool runs_on;         // not linear FASTA: a line that is no header follows it
};

struct record_sink {
    out_stream* table;
    out_stream* filtered;
    filter_summary* summary; // counts both; the copies set its questionable flag only here
};

// The line's ID, the text up to its first TAB or LF, with the record's sequence length as its
// row, after the record itself.
void sink_write(const record_sink& sink, const char* line, const record_copy& record);

inline void sink_skip(const record_sink& sink) {
    ++sink.summary->skipped;
}

} // namespace qrix

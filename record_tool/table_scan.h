// Table mode: one row per linear FASTA record, its whole header text and its sequence length.
#pragma once
#include <cstdint>

#include "out_stream.h"
#include "text_stream.h"
#include "text_view.h"

namespace qrix {
struct table_result {
    uint64_t records;  // rows written
    bool malformed;    // the text ended inside a header line
    bool questionable; // the walk stopped at a byte inside the file that is not ">"
    bool zero_byte;    // malformed: a zero byte ended the text, not the file's end
};

table_result table_scan(text_view input, out_stream* table);

// The same walk over a stream read in windows, with the same rows and result as over its
// whole text. After a walk that stops early the rest of the stream is still read. Anything
// but ok is the stream's failure, after the rows of the records before it.
[[nodiscard]] stream_status table_scan_stream(text_stream* input, out_stream* table,
                                              table_result* result);

} // namespace qrix

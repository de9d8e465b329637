// Table mode: one row per linear FASTA record, its whole header text and its sequence length.
#pragma once
#include <cstdint>

#include "input_reader.h"
#include "out_stream.h"

namespace qrix {
struct table_result {
    uint64_t records;  // rows written
    bool malformed;    // the text ended inside a header line
    bool questionable; // the walk stopped at a byte inside the file that is not ">"
    bool zero_byte;    // malformed: a zero byte ended the text, not the file's end
};

// The walk over the input's windows, with the same rows and result whatever their size. After
// a walk that stops early the rest of the input is still read. Anything but ok is the
// input's failure, after the rows of the records before it.
[[nodiscard]] stream_status table_scan(input_reader* input, out_stream* table,
                                       table_result* result);

} // namespace qrix

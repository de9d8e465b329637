// Table mode: one row per linear FASTA record, its whole header text and its sequence length.
#pragma once
#include <cstdint>

#include "out_stream.h"
#include "text_view.h"

namespace qrix {
struct table_result {
    uint64_t records;  // rows written
    bool malformed;    // the text ended inside a header line
    bool questionable; // the walk stopped at a byte inside the file that is not ">"
};

table_result table_scan(text_view input, out_stream* table);

} // namespace qrix

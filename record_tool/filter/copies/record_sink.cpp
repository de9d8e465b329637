/*
 * Appends one record to the filtered output and its row to the table, then updates the shared
 * summary.
 */
#include "record_sink.h"

#include "line_search.h"

namespace qrix {

void sink_write(const record_sink& sink, const char* line, const record_copy& record) {
    out_write(sink.filtered, record.bytes, record.size);
    for (uint32_t lf = 0; lf < record.missing_lfs; ++lf)
        out_byte(sink.filtered, '\n');
    out_write(sink.table, line, static_cast<size_t>(id_end(line) - line));
    // The 3 is the marker and two LFs: ">id\nACGT" lacking its last LF gives 8 + 1 - 2 - 3 = 4.
    out_length_row_end(sink.table, record.size + record.missing_lfs - record.header_size - 3);
    sink.summary->questionable = sink.summary->questionable || record.runs_on;
    ++sink.summary->written;
}

} // namespace qrix

#include "table_scan.h"

#include "scan_text.h"

namespace qrix {
table_result table_scan(text_view input, out_stream* table) {
    const char* cursor = input.data;
    const char* const end = input.data + input.size;
    table_result result{0, false, false};
    while (*cursor == '>') {
        const char* header = cursor + 1;
        const char* header_end = find_lf_or_zero(header, end);
        if (*header_end != '\n') {
            result.malformed = true;
            return result;
        }
        const char* sequence = header_end + 1;
        const char* sequence_end = find_lf_or_zero(sequence, end);
        out_write(table, header, static_cast<size_t>(header_end - header));
        out_length_row_end(table, static_cast<uint64_t>(sequence_end - sequence));
        ++result.records;
        // After a sequence line that ends at the end of the text this is the second
        // trailing zero byte, which ends the walk.
        cursor = sequence_end + 1;
    }
    result.questionable = cursor < end;
    return result;
}

} // namespace qrix

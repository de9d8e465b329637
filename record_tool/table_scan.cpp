#include "table_scan.h"

#include "base/progress_meter.h"
#include "scan_text.h"

namespace qrix {
namespace {

// The walk tells the progress line how far it got once per this many bytes.
constexpr uint64_t progress_step = 8 << 20;

} // namespace

table_result table_scan(text_view input, out_stream* table) {
    const char* cursor = input.data;
    const char* const end = input.data + input.size;
    uint64_t next_progress = progress_step;
    table_result result{0, false, false};
    while (*cursor == '>') {
        const uint64_t done = static_cast<uint64_t>(cursor - input.data);
        if (done >= next_progress) {
            base::progress_at(done);
            next_progress = done + progress_step;
        }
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

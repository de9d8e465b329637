#include "list_lookup.h"

#include <cstring>

namespace {

bool ends_id(unsigned char byte) { return byte == '\t' || byte == '\n'; }

const char* id_end(const char* line) {
    while (!ends_id(static_cast<unsigned char>(*line))) ++line;
    return line;
}

} // namespace

int compare_line(const char* line, const char* entry) {
    for (;; ++line, ++entry) {
        const unsigned char a = static_cast<unsigned char>(*line);
        const unsigned char b = static_cast<unsigned char>(*entry);
        if (ends_id(a) && ends_id(b)) return 0;
        if (b == 0) return 1;
        if (a != b) return a < b ? -1 : 1;
    }
}

uint64_t search_line(const record_index& index, const char* line) {
    if (index.count == 0) return not_found;
    uint64_t base = 0, span = index.count - 1;
    while (span > 0) {
        const uint64_t half = span / 2;
        const uint64_t probe = base + half + 1;
        const int order = compare_line(line, index.items[probe].entry);
        if (order == 0) return probe;
        if (order > 0) {
            base = probe;
            span -= half + 1;
        } else {
            span = half;
        }
    }
    return compare_line(line, index.items[base].entry) == 0 ? base : not_found;
}

filter_summary filter_list(text_view input, const record_index& index, text_view list,
                           out_stream* table, out_stream* filtered) {
    filter_summary summary{0, 0};
    const char* const input_end = input.data + input.size;
    const char* const list_end = list.data + list.size;
    for (const char* line = list.data; line < list_end && *line != 0;) {
        const uint64_t found = search_line(index, line);
        const char* line_end = static_cast<const char*>(std::memchr(line, '\n', list_end - line));
        if (line_end == nullptr) line_end = list_end;
        if (found == not_found) {
            ++summary.skipped;
        } else {
            const record_extent record = record_at(index.items[found].entry, input_end);
            out_write(filtered, record.start, record.size);
            for (unsigned i = 0; i < record.missing_lfs; ++i) out_byte(filtered, '\n');
            out_write(table, line, static_cast<size_t>(id_end(line) - line));
            out_length_row_end(table, sequence_length(record));
            ++summary.written;
        }
        line = line_end + 1;
    }
    return summary;
}

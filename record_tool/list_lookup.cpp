#include "list_lookup.h"

#include <cstring>

#include "lookup_array.h"

namespace qrix {
namespace {

const char* next_line(const char* line, const char* list_end) {
    const char* line_end = static_cast<const char*>(std::memchr(line, '\n', list_end - line));
    return line_end == nullptr ? list_end : line_end + 1;
}

// The list's lines, each where it starts in the list view; the list ends at the end of the
// view or at a zero byte where a line would start. Null when memory runs out.
owned_array<const char*> collect_lines(text_view list, uint64_t* n) {
    const char* const list_end = list.data + list.size;
    uint64_t lines = 0;
    for (const char* line = list.data; line < list_end && *line != 0;
         line = next_line(line, list_end))
        ++lines;
    owned_array<const char*> starts = allocate_array<const char*>(lines);
    if (starts == nullptr) return nullptr;
    const char* line = list.data;
    for (uint64_t i = 0; i < lines; ++i, line = next_line(line, list_end))
        starts[i] = line;
    *n = lines;
    return starts;
}

// Ranking costs one search of the lines' keys per entry, which grows with the list; sorting
// costs a few passes over the index and one search of it per line. Measured on 4 and on 12
// million records, ranking was the faster up to lists of about a thirty-second of the index.
constexpr uint64_t rank_list_share = 32;

[[nodiscard]] bool find_entries(text_view input, record_index* index, const char* const* lines,
                                uint64_t n, lookup_method method, const char** entry_of_line) {
    if (method == lookup_method::by_size)
        method =
            n * rank_list_share <= index->count ? lookup_method::by_rank : lookup_method::by_sort;
    if (method == lookup_method::by_rank) return rank_lines(input, index, lines, n, entry_of_line);
    return index_sort(input, index) && search_lines(*index, lines, n, entry_of_line);
}

// Records are met in list order, which no cache foresees.
constexpr uint64_t lookahead = 16;

void prefetch_record(const char* const* entry_of_line, uint64_t i, uint64_t n) {
    if (i + lookahead < n && entry_of_line[i + lookahead] != nullptr) {
        const char* marker = entry_of_line[i + lookahead] - 1;
        __builtin_prefetch(marker);
        __builtin_prefetch(marker + 64);
    }
}

// A record whose marker starts a line is linear FASTA only when a header, or the end of the
// text, follows its two lines. A marker inside a line gives no such promise.
bool runs_on(text_view input, const record_extent& record) {
    const char* const after = record.start + record.size;
    const bool starts_line = record.start == input.data || record.start[-1] == '\n';
    return starts_line && record.missing_lfs == 0 && after < input.data + input.size &&
           *after != '>';
}

} // namespace

bool filter_list(filter_summary* result, text_view input, record_index* index, text_view list,
                 out_stream* table, out_stream* filtered, lookup_method method) {
    uint64_t n = 0;
    const owned_array<const char*> lines = collect_lines(list, &n);
    if (lines == nullptr) return false;
    const owned_array<const char*> entry_of_line = allocate_array<const char*>(n);
    if (entry_of_line == nullptr ||
        !find_entries(input, index, lines.get(), n, method, entry_of_line.get()))
        return false;
    filter_summary summary{0, 0, index->stopped_at_zero};
    const char* const input_end = input.data + input.size;
    for (uint64_t i = 0; i < n; ++i) {
        prefetch_record(entry_of_line.get(), i, n);
        if (entry_of_line[i] == nullptr) {
            ++summary.skipped;
            continue;
        }
        const record_extent record = record_at(entry_of_line[i], input_end);
        summary.questionable = summary.questionable || runs_on(input, record);
        out_write(filtered, record.start, record.size);
        for (unsigned lf = 0; lf < record.missing_lfs; ++lf)
            out_byte(filtered, '\n');
        out_write(table, lines[i], static_cast<size_t>(id_end(lines[i]) - lines[i]));
        out_length_row_end(table, sequence_length(record));
        ++summary.written;
    }
    *result = summary;
    return true;
}

} // namespace qrix

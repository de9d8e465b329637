#include "list_lookup.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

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
                                uint64_t n, lookup_method method, bool resident,
                                const char** entry_of_line) {
    if (method == lookup_method::by_size)
        method = !resident || n * rank_list_share <= index->count ? lookup_method::by_rank
                                                                  : lookup_method::by_sort;
    if (method == lookup_method::by_rank)
        return rank_lines(input, index, lines, n, entry_of_line, !resident);
    return index_sort(input, index) && search_lines(*index, lines, n, entry_of_line);
}

void forgo_readahead(text_view input) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(input.data) & ~(page - 1);
    const uintptr_t stop = reinterpret_cast<uintptr_t>(input.data + input.size);
    static_cast<void>(madvise(reinterpret_cast<void*>(start), stop - start, MADV_RANDOM));
}

} // namespace

bool filter_list(filter_summary* result, text_view input, record_index* index, text_view list,
                 out_stream* table, out_stream* filtered, lookup_method method,
                 uint64_t arena_bytes) {
    uint64_t n = 0;
    const owned_array<const char*> lines = collect_lines(list, &n);
    if (lines == nullptr) return false;
    const owned_array<const char*> entry_of_line = allocate_array<const char*>(n);
    if (entry_of_line == nullptr) return false;
    const bool resident = view_resident(input);
    // Past the collecting pass the input is read only where the lookups and the copies ask
    // for it, by advice: the kernel's own readahead around each of those reads is waste.
    if (!resident) forgo_readahead(input);
    if (!find_entries(input, index, lines.get(), n, method, resident, entry_of_line.get()))
        return false;
    filter_summary summary{0, 0, index->stopped_at_zero};
    if (arena_bytes == by_residency) arena_bytes = resident ? 0 : default_arena_bytes;
    if (!copy_records(input, *index, lines.get(), entry_of_line.get(), n, arena_bytes, table,
                      filtered, &summary))
        return false;
    *result = summary;
    return true;
}

} // namespace qrix

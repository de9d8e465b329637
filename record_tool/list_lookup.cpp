#include "list_lookup.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "read_advice.h"
#include "record_runs.h"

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
    const uint64_t lines = list_line_count(list);
    owned_array<const char*> starts = allocate_array<const char*>(lines);
    if (starts == nullptr) return nullptr;
    const char* line = list.data;
    for (uint64_t i = 0; i < lines; ++i, line = next_line(line, list_end))
        starts[i] = line;
    *n = lines;
    return starts;
}

// Entries are collected and placed this many at a time: their texts, some megabytes, are
// still in the cache when they are placed.
constexpr uint64_t pass_window = 4096;

// Stores the records of the matches that the last window placed.
void store_matches(text_view input, uint64_t from, filter_work* work) {
    const match_list& matches = work->ranking.matches;
    for (uint64_t k = from; work->store.usable && k < matches.count; ++k)
        store_add(input, input.data + matches.items[k].offset, &work->store);
}

void forgo_readahead(text_view input) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(input.data) & ~(page - 1);
    const uintptr_t stop = reinterpret_cast<uintptr_t>(input.data + input.size);
    static_cast<void>(madvise(reinterpret_cast<void*>(start), stop - start, MADV_RANDOM));
}

// The copies from wherever the records are: the store's block, the store's file through
// sorted runs (or, where no runs can be written, in bands through the block), or the input.
[[nodiscard]] bool copy_found(const filter_policy& policy, text_view input, filter_work* work,
                              const char* const* entry_of_line, out_stream* table,
                              out_stream* filtered, filter_summary* summary) {
    record_store& store = work->store;
    const char* const* lines = work->lines.get();
    const uint64_t n = work->n;
    if (!store.finished)
        return copy_records(input, lines, entry_of_line, n, policy.arena_bytes, table, filtered,
                            summary);
    if (!store_in_memory(store)) {
        const runs_status runs =
            copy_through_runs(input, &store, lines, entry_of_line, n, table, filtered, summary);
        if (runs != runs_status::no_disk) return runs == runs_status::done;
    }
    return copy_stored_records(input, store, lines, entry_of_line, n, table, filtered, summary);
}

} // namespace

uint64_t list_line_count(text_view list) {
    const char* const list_end = list.data + list.size;
    uint64_t lines = 0;
    for (const char* line = list.data; line < list_end && *line != 0;
         line = next_line(line, list_end))
        ++lines;
    return lines;
}

bool filter_collect(const filter_policy& policy, text_view input, text_view list,
                    filter_work* work) {
    *work = filter_work{};
    if (!policy.fits) return false;
    work->lines = collect_lines(list, &work->n);
    if (work->lines == nullptr || !ranking_start(work->lines.get(), work->n, &work->ranking))
        return false;
    store_start(policy.store_bytes, policy.store_disk_bytes, &work->store);
    owned_array<index_item> window = allocate_array<index_item>(pass_window);
    if (window == nullptr) return false;
    const char* const end = input.data + input.size;
    passed_pages passed(input);
    while (!work->cursor.done) {
        const uint64_t count =
            collect_entries(input, end, &work->cursor, window.get(), pass_window);
        const uint64_t stored = work->ranking.matches.count;
        if (!ranking_place(end, input.data, window.get(), count, &work->ranking)) return false;
        store_matches(input, stored, work);
        if (policy.input_not_in_memory && count > 0) passed.pass(window[0].entry);
    }
    store_finish(&work->store);
    return true;
}

bool filter_write(const filter_policy& policy, text_view input, filter_work* work,
                  out_stream* table, out_stream* filtered, filter_summary* result) {
    const owned_array<const char*> entry_of_line = allocate_array<const char*>(work->n);
    if (entry_of_line == nullptr) return false;
    // Past the pass the input is read only where the ties and the copies ask for it, by
    // advice: the kernel's own readahead around each of those reads is waste.
    if (policy.input_not_in_memory) forgo_readahead(input);
    if (!ranking_finish(input, &work->ranking, policy.ties, entry_of_line.get())) return false;
    work->ranking = line_ranking{};
    filter_summary summary{0, 0, work->cursor.stopped_at_zero};
    if (!copy_found(policy, input, work, entry_of_line.get(), table, filtered, &summary))
        return false;
    *result = summary;
    return true;
}

} // namespace qrix

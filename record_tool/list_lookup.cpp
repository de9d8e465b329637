#include "list_lookup.h"

#include <cassert>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "base/pages.h"
#include "base/progress_meter.h"
#include "out_stream.h"
#include "read_advice.h"
#include "record_copy.h"
#include "record_runs.h"
#include "scan_text.h"
#include "text_stream.h"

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

// Entries are collected this many at a time: their texts, some megabytes, are still in the
// cache when the ranking reads their keys.
constexpr uint64_t pass_window = rank_window;

// Stores the records of the matches that the last window placed.
void store_matches(text_view input, uint64_t from, filter_work* work) {
    const uint64_t count = match_count(work->ranking);
    for (uint64_t k = from; store_usable(work->store) && k < count; ++k) {
        const uint64_t offset = match_offset(work->ranking, k);
        store_add(input, input.data + offset, offset, &work->store);
    }
}

void forgo_readahead(text_view input) {
    const uintptr_t page = static_cast<uintptr_t>(base::page_size());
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
    if (!store_finished(store))
        return copy_records(input, lines, entry_of_line, n, policy.arena_bytes, table, filtered,
                            summary);
    if (!store_in_memory(store)) {
        const runs_status runs =
            copy_through_runs(input, &store, lines, entry_of_line, n, table, filtered, summary);
        if (runs != runs_status::no_disk) return runs == runs_status::done;
    }
    return copy_stored_records(input, store, lines, entry_of_line, n, table, filtered, summary);
}

// Where the window's whole records end: entries before the third LF from its end have their
// record, through its second LF, and the byte after it in the window. The window's start when
// it holds fewer LFs.
const char* whole_records_end(text_view window) {
    const char* at = window.data + window.size;
    for (int lfs = 0; lfs < 3; ++lfs) {
        const void* lf = memrchr(window.data, '\n', static_cast<size_t>(at - window.data));
        if (lf == nullptr) return window.data;
        at = static_cast<const char*>(lf);
    }
    return at;
}

// Places the entries of the window before `stop` and stores the records of those that match,
// each match then naming its stored entry. False when the store cannot go on (*no_disk) or
// memory runs out.
[[nodiscard]] bool place_window(text_view window, const char* stop, index_item* items,
                                filter_work* work, bool* no_disk) {
    const char* const end = window.data + window.size;
    do {
        const uint64_t count = collect_entries(window, stop, &work->cursor, items, pass_window);
        const uint64_t first = match_count(work->ranking);
        if (!ranking_place(end, window.data, items, count, &work->ranking) ||
            !ranking_flush(&work->ranking))
            return false;
        for (uint64_t k = first; k < match_count(work->ranking); ++k) {
            const uint64_t stored = store_next_entry(work->store);
            store_add(window, window.data + match_offset(work->ranking, k), stored, &work->store);
            move_match(&work->ranking, k, stored);
        }
        if (!store_usable(work->store)) {
            *no_disk = !store_out_of_memory(work->store);
            return false;
        }
    } while (!work->cursor.done && work->cursor.from < stop);
    return true;
}

// The bytes a stream keeps for the next window: from the byte before the first marker or zero
// byte that the collection has not met (or the window's last byte), so that a marker's line
// start is known, and a zero byte that ends the text is met in turn.
const char* kept_from(text_view window, const char* stop) {
    const char* const first = find_byte_or_zero(stop, window.data + window.size, '>');
    return first == window.data ? first : first - 1;
}

stream_pass failed_read(stream_status status) {
    if (status == stream_status::out_of_memory) return stream_pass::out_of_memory;
    return status == stream_status::undecodable ? stream_pass::undecodable
                                                : stream_pass::unreadable;
}

// Reads what is left of a stream whose text ended at a zero byte, so that a damaged
// compressed stream is still told.
stream_status drain(text_stream* input) {
    stream_status status = stream_status::ok;
    while (status == stream_status::ok) {
        const text_view window = input->window();
        status = input->advance(window.data + window.size);
    }
    return status;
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
    assert(policy.rank_batch == 0 || policy.store_bytes == 0);
    *work = filter_work{};
    if (!policy.fits) return false;
    work->lines = collect_lines(list, &work->n);
    if (work->lines == nullptr ||
        !ranking_start(work->lines.get(), work->n, policy.rank_batch, &work->ranking))
        return false;
    store_start(policy.store_bytes, policy.store_disk_bytes, &work->store);
    owned_array<index_item> window = allocate_array<index_item>(pass_window);
    if (window == nullptr) return false;
    const char* const end = input.data + input.size;
    base::passed_pages passed = passed_pages_of(input);
    while (!work->cursor.done) {
        const uint64_t count =
            collect_entries(input, end, &work->cursor, window.get(), pass_window);
        const uint64_t stored = match_count(work->ranking);
        if (!ranking_place(end, input.data, window.get(), count, &work->ranking)) return false;
        // Pages behind the pass are let go, and the store copies while they are fresh: the
        // matches of every window must be known at once.
        if (policy.input_not_in_memory && !ranking_flush(&work->ranking)) return false;
        store_matches(input, stored, work);
        if (count == 0) continue;
        if (policy.input_not_in_memory) passed.pass(window[0].entry);
        base::progress_at(static_cast<uint64_t>(window[0].entry - input.data));
    }
    store_finish(&work->store);
    return true;
}

stream_pass filter_collect_stream(const filter_policy& policy, text_stream* input, text_view list,
                                  filter_work* work) {
    assert(policy.rank_batch == 0);
    *work = filter_work{};
    if (!policy.fits) return stream_pass::out_of_memory;
    work->lines = collect_lines(list, &work->n);
    owned_array<index_item> items = allocate_array<index_item>(pass_window);
    if (work->lines == nullptr || items == nullptr ||
        !ranking_start(work->lines.get(), work->n, policy.rank_batch, &work->ranking))
        return stream_pass::out_of_memory;
    store_start(policy.store_bytes, policy.store_disk_bytes, &work->store);
    stream_status status = stream_status::ok;
    while (!work->cursor.done) {
        const text_view window = input->window();
        const bool last = input->ended();
        const char* const stop = last ? window.data + window.size : whole_records_end(window);
        bool no_disk = false;
        // An empty window that is not the last (a decoder's first) holds nothing to place,
        // and its end is not the text's.
        if ((window.size > 0 || last) && !place_window(window, stop, items.get(), work, &no_disk))
            return no_disk ? stream_pass::no_disk : stream_pass::out_of_memory;
        if (work->cursor.done) break;
        const char* const keep = kept_from(window, stop);
        status = input->advance(keep);
        if (status != stream_status::ok && status != stream_status::end) return failed_read(status);
        // The kept byte before a marker was read already; the window starts at it.
        work->cursor.from = input->window().data + (keep == window.data ? 0 : 1);
    }
    if (!input->ended()) status = drain(input);
    if (status != stream_status::ok && status != stream_status::end) return failed_read(status);
    store_finish(&work->store);
    if (!store_finished(work->store))
        return store_out_of_memory(work->store) ? stream_pass::out_of_memory : stream_pass::no_disk;
    switch (ranking_order_stored(store_view(work->store), &work->ranking)) {
    case stored_order::ordered:
        return stream_pass::done;
    case stored_order::tied_beyond_records:
        return stream_pass::needs_text;
    case stored_order::out_of_memory:
        break;
    }
    return stream_pass::out_of_memory;
}

bool filter_write(const filter_policy& policy, text_view input, filter_work* work,
                  out_stream* table, out_stream* filtered, filter_summary* result) {
    const owned_array<const char*> entry_of_line = allocate_array<const char*>(work->n);
    if (entry_of_line == nullptr) return false;
    // Past the pass the input is read only where the ties and the copies ask for it, by
    // advice: the kernel's own readahead around each of those reads is waste.
    if (policy.input_not_in_memory) forgo_readahead(input);
    if (!ranking_finish(input, &work->ranking, policy.input_not_in_memory, entry_of_line.get()))
        return false;
    work->ranking = line_ranking{};
    filter_summary summary{0, 0, work->cursor.stopped_at_zero};
    if (!copy_found(policy, input, work, entry_of_line.get(), table, filtered, &summary))
        return false;
    *result = summary;
    return true;
}

} // namespace qrix

#include "list_lookup.h"

#include <cassert>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#include "base/pages.h"
#include "base/progress_meter.h"
#include "input_reader.h"
#include "out_stream.h"
#include "rank_lookup.h"
#include "read_advice.h"
#include "record_copy.h"
#include "record_index.h"
#include "record_runs.h"
#include "record_store.h"
#include "scan_text.h"

namespace qrix {

struct filter_state {
    owned_array<const char*> lines; // where each list line starts in the list view
    uint64_t n = 0;
    line_ranking ranking;
    record_store store;
    entry_cursor cursor; // the entries met, and whether a zero byte ended the text
    bool read_kept_text = false;
};

void filter_state_free::operator()(filter_state* state) const noexcept {
    delete state;
}

text_view stored_text(const filter_work& work) {
    return store_view(work.state->store);
}

bool filter_stored(const filter_work& work) {
    return store_finished(work.state->store);
}

bool filter_stored_in_memory(const filter_work& work) {
    return filter_stored(work) && store_in_memory(work.state->store);
}

bool filter_read_kept_text(const filter_work& work) {
    return work.state->read_kept_text;
}

uint64_t filter_entries(const filter_work& work) {
    return work.state->cursor.entries;
}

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

constexpr uint64_t pass_window = rank_window;

// The ranking's batch: 0 places a window at a time in file order.
uint64_t batch_of(const filter_policy& policy) {
    return policy.collecting == collect_order::sorted_batches ? policy.batch_entries : 0;
}

void forgo_readahead(text_view input) {
    const uintptr_t page = static_cast<uintptr_t>(base::page_size());
    const uintptr_t start = reinterpret_cast<uintptr_t>(input.data) & ~(page - 1);
    const uintptr_t stop = reinterpret_cast<uintptr_t>(input.data + input.size);
    static_cast<void>(madvise(reinterpret_cast<void*>(start), stop - start, MADV_RANDOM));
}

// The copies from wherever the records are: the store's block, the store's file through
// sorted runs (or, where no runs can be written, in bands through the block), or the input.
[[nodiscard]] bool copy_found(const filter_policy& policy, text_view input, filter_state* work,
                              const char* const* entry_of_line, const record_sink& sink) {
    record_store& store = work->store;
    const char* const* lines = work->lines.get();
    const uint64_t n = work->n;
    if (policy.copies == copy_route::from_view) {
        copy_from_view(input, lines, entry_of_line, n, sink);
        return true;
    }
    if (!store_finished(store))
        return copy_in_file_order(input, lines, entry_of_line, n, policy.block_bytes, sink);
    if (!store_in_memory(store)) {
        const runs_status runs = copy_through_runs(input, &store, lines, entry_of_line, n, sink);
        if (runs != runs_status::no_disk) return runs == runs_status::done;
    }
    return copy_stored_records(input, store, lines, entry_of_line, n, sink);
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

// Stores the records of matches [from, ..) that the window placed. A stream's matches then
// name their stored entries: the store is all of its text that the copies and ties read.
void store_matches(const input_reader& input, uint64_t from, filter_state* work) {
    const text_view window = input.window();
    const bool name_stored = !input.whole();
    for (uint64_t k = from; store_usable(work->store) && k < match_count(work->ranking); ++k) {
        const uint64_t offset = match_offset(work->ranking, k);
        const uint64_t named = name_stored ? store_next_entry(work->store) : offset;
        store_add(window, window.data + offset, named, input.offset(), &work->store);
        if (name_stored) move_match(&work->ranking, k, named);
    }
}

// Places the entries of the window before `stop`. Where the policy stores the matches, each
// batch of the window is placed at once and its matches stored while their text is fresh.
// False when the store of a stream cannot go on (*no_disk) or memory runs out.
[[nodiscard]] bool place_window(const filter_policy& policy, const input_reader& input,
                                const char* stop, index_item* items, filter_state* work,
                                bool* no_disk) {
    const text_view window = input.window();
    const char* const end = window.data + window.size;
    const bool stores = policy.copies == copy_route::through_store;
    base::passed_pages passed = passed_pages_of(window);
    do {
        const uint64_t count = collect_entries(window, stop, &work->cursor, items, pass_window);
        const uint64_t first = match_count(work->ranking);
        if (!ranking_place(end, window.data, items, count, &work->ranking) ||
            (stores && !ranking_flush(&work->ranking)))
            return false;
        if (stores) store_matches(input, first, work);
        if (!input.whole() && !store_usable(work->store)) {
            *no_disk = !store_out_of_memory(work->store);
            return false;
        }
        if (count == 0 || !input.whole()) continue;
        // Pages behind the pass are let go: the store copied what it needs of them.
        if (policy.input_not_in_memory) passed.pass(items[0].entry);
        base::progress_at(static_cast<uint64_t>(items[0].entry - window.data));
        // The last window is taken to its end, where the cursor is done.
    } while (!work->cursor.done && (work->cursor.from < stop || input.ended()));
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
    if (status == stream_status::out_of_memory) return stream_pass::window_out_of_memory;
    return status == stream_status::undecodable ? stream_pass::undecodable
                                                : stream_pass::unreadable;
}

// A stream's pass once its records are stored: the matches of each ID put in order by them.
stream_pass stored_pass(filter_state* work) {
    if (!store_finished(work->store))
        return store_out_of_memory(work->store) ? stream_pass::out_of_memory : stream_pass::no_disk;
    switch (ranking_order_stored(work->store, &work->ranking)) {
    case stored_order::by_kept_text:
        work->read_kept_text = true;
        return stream_pass::done;
    case stored_order::ordered:
        return stream_pass::done;
    case stored_order::text_not_kept:
        return stream_pass::text_not_kept;
    case stored_order::out_of_memory:
        break;
    }
    return stream_pass::out_of_memory;
}

// The work's arrays, within the room that the policy gives them, and the pass's entries.
[[nodiscard]] bool start_work(const filter_policy& policy, const input_reader& input,
                              text_view list, filter_work* owner, owned_array<index_item>* items) {
    array_memory.limit = policy.array_limit;
    owner->state.reset(policy.fits ? new (std::nothrow) filter_state : nullptr);
    filter_state* const work = owner->state.get();
    if (work == nullptr) return false;
    work->lines = collect_lines(list, &work->n);
    *items = allocate_array<index_item>(pass_window);
    if (work->lines == nullptr || *items == nullptr ||
        !ranking_start(work->lines.get(), work->n, batch_of(policy), &work->ranking))
        return false;
    return policy.copies != copy_route::through_store ||
           store_start(policy.block_bytes, policy.store_disk_bytes, !input.whole(), &work->store);
}

// The pass's end: the last window's text kept where the store keeps it, the rest of the stream
// read, and a stream's matches put in order by their stored records.
stream_pass finish_pass(input_reader* input, filter_state* work) {
    const text_view last = input->window();
    store_keep_text(last, last.data + last.size, input->offset(), &work->store);
    const stream_status status = input->drain();
    if (status != stream_status::ok && status != stream_status::end) return failed_read(status);
    store_finish(&work->store);
    return input->whole() ? stream_pass::done : stored_pass(work);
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

stream_pass filter_collect(const filter_policy& policy, input_reader* input, text_view list,
                           filter_work* owner) {
    assert(policy.collecting == collect_order::file_order ||
           policy.copies != copy_route::through_store);
    owned_array<index_item> items;
    if (!start_work(policy, *input, list, owner, &items)) return stream_pass::out_of_memory;
    filter_state* const work = owner->state.get();
    stream_status status = stream_status::ok;
    while (!work->cursor.done) {
        const text_view window = input->window();
        const bool last = input->ended();
        const char* const stop = last ? window.data + window.size : whole_records_end(window);
        bool no_disk = false;
        // An empty window that is not the last (a decoder's first) holds nothing to place,
        // and its end is not the text's.
        if ((window.size > 0 || last) &&
            !place_window(policy, *input, stop, items.get(), work, &no_disk))
            return no_disk ? stream_pass::no_disk : stream_pass::out_of_memory;
        if (work->cursor.done) break;
        const char* const keep = kept_from(window, stop);
        store_keep_text(window, keep, input->offset(), &work->store);
        status = input->advance(keep);
        if (status != stream_status::ok && status != stream_status::end) return failed_read(status);
        // The kept byte before a marker was read already; the window starts at it.
        work->cursor.from = input->window().data + (keep == window.data ? 0 : 1);
    }
    return finish_pass(input, work);
}

bool filter_write(const filter_policy& policy, text_view input, filter_work* owner,
                  out_stream* table, out_stream* filtered, filter_summary* result) {
    filter_state* const work = owner->state.get();
    const owned_array<const char*> entry_of_line = allocate_array<const char*>(work->n);
    if (entry_of_line == nullptr) return false;
    // Past the pass the input is read only where the ties and the copies ask for it, by
    // advice: the kernel's own readahead around each of those reads is waste.
    if (policy.input_not_in_memory) forgo_readahead(input);
    if (!ranking_finish(input, &work->ranking, policy.input_not_in_memory, entry_of_line.get()))
        return false;
    const skip_causes causes =
        ranking_skip_causes(&work->ranking, work->lines.get(), entry_of_line.get());
    work->ranking = line_ranking{};
    filter_summary summary{0, 0, work->cursor.stopped_at_zero, causes};
    if (!copy_found(policy, input, work, entry_of_line.get(), {table, filtered, &summary}))
        return false;
    *result = summary;
    return true;
}

} // namespace qrix

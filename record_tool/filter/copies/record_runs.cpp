#include "record_runs.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <sys/mman.h>

#include "filter_policy.h"
#include "line_search.h"
#include "radix_sort.h"
#include "read_advice.h"
#include "scratch_file.h"

namespace qrix {
namespace {

// A line that found a record, by the record's entry.
struct line_take {
    uint64_t entry_offset;
    uint64_t position;
};

// A record of the run being cut: the line that takes it and its head in the store.
struct run_item {
    uint64_t position;
    const char* stored;
};

// What the runs hold of a line at most, the record it found counted as its own: its take and
// the sort's copy of it; then its take, its place in the run being cut, its run and the run's
// start.
static_assert(2 * sizeof(line_take) <= ranked_bytes_per_line);
static_assert(sizeof(line_take) + sizeof(run_item) + sizeof(uint32_t) + sizeof(uint64_t) <=
              ranked_bytes_per_line);

// Writes to the runs' file are gathered into pieces of this size: one call per megabyte, not
// per record, from a buffer small beside the store's block.
constexpr uint64_t write_gather = 1 << 20;
// Each run is asked for ahead of where the merge reads it, all runs together about a block:
// more would be read in before it is taken and pushed out again under a memory limit.
constexpr uint64_t least_ahead = 64 << 10;
constexpr uint64_t most_ahead = 1 << 20;

class runs_file {
  public:
    [[nodiscard]] bool open() {
        file_ = open_scratch_file();
        buffer_ = allocate_array<char>(write_gather);
        return file_.valid() && buffer_ != nullptr;
    }
    [[nodiscard]] bool put(const char* bytes, uint64_t size) {
        if (used_ + size > write_gather && !flush()) return false;
        if (size > write_gather) {
            written_ += size;
            return file_.write(bytes, size);
        }
        std::memcpy(buffer_.get() + used_, bytes, size);
        used_ += size;
        return true;
    }
    [[nodiscard]] bool flush() {
        if (!file_.write(buffer_.get(), used_)) return false;
        written_ += used_;
        used_ = 0;
        return true;
    }
    [[nodiscard]] uint64_t size() const { return written_ + used_; }
    [[nodiscard]] int fd() const { return file_.get(); }

  private:
    scratch_file file_;
    owned_array<char> buffer_;
    uint64_t used_ = 0;
    uint64_t written_ = 0;
};

stored_head head_at(const char* at) {
    stored_head head;
    std::memcpy(&head, at, sizeof head);
    return head;
}

// The lines that found a record, sorted by the record's place in the input, as the store
// holds them. Null when memory runs out.
owned_array<line_take> takes_in_file_order(text_view input, const char* const* entry_of_line,
                                           uint64_t n, uint64_t* found) {
    *found = 0;
    for (uint64_t i = 0; i < n; ++i)
        *found += entry_of_line[i] != nullptr;
    owned_array<line_take> takes = allocate_array<line_take>(*found);
    if (takes == nullptr) return nullptr;
    for (uint64_t i = 0, k = 0; i < n; ++i)
        if (entry_of_line[i] != nullptr)
            takes[k++] = {static_cast<uint64_t>(entry_of_line[i] - input.data), i};
    if (!radix_sort_by(takes.get(), *found, [](const line_take& t) { return t.entry_offset; }))
        return nullptr;
    return takes;
}

// Sorts the run's records by the lines that take them and writes them out.
[[nodiscard]] bool write_run(run_item* items, uint64_t count, uint32_t run, uint32_t* run_of,
                             runs_file* file) {
    if (!radix_sort_by(items, count, [](const run_item& r) { return r.position; })) return false;
    for (uint64_t k = 0; k < count; ++k) {
        const stored_head head = head_at(items[k].stored);
        // In a run, a record is named by the line that takes it.
        stored_head out = head;
        out.name = items[k].position;
        run_of[items[k].position] = run;
        if (!file->put(reinterpret_cast<const char*>(&out), sizeof out) ||
            !file->put(items[k].stored + sizeof head, head.size))
            return false;
    }
    return true;
}

struct cut_runs {
    owned_array<uint32_t> run_of;    // the run that holds each line's record
    owned_array<uint64_t> run_start; // where each run starts in the file, and the file's end
    uint32_t count = 0;
};

// The sweep over the store that cuts it into sorted runs: each record that a line takes is
// gathered, with its head, into the block as the sweep passes it, so that a run is written
// from memory in its own order while the store is only ever read forward. A record that fills
// the block alone is written from the store as a run of its own. *disk_failed tells a failed
// write from memory running out.
[[nodiscard]] bool cut_into_runs(const record_store& store, char* block, uint64_t block_size,
                                 const line_take* takes, uint64_t found, uint64_t n,
                                 runs_file* file, cut_runs* runs, bool* disk_failed) {
    owned_array<run_item> items = allocate_array<run_item>(found);
    runs->run_of = allocate_array<uint32_t>(n);
    runs->run_start = allocate_array<uint64_t>(found + 1);
    if (items == nullptr || runs->run_of == nullptr || runs->run_start == nullptr) return false;
    *disk_failed = true;
    const char* at = store_view(store).data;
    base::passed_pages passed = passed_pages_of(store_view(store));
    uint64_t count = 0, used = 0;
    const auto end_run = [&] {
        if (count == 0) return true;
        runs->run_start[runs->count] = file->size();
        const bool written = write_run(items.get(), count, runs->count, runs->run_of.get(), file);
        ++runs->count;
        count = used = 0;
        return written;
    };
    for (uint64_t k = 0; k < found;) {
        assert(at + sizeof(stored_head) <= store_view(store).data + store_view(store).size);
        const stored_head head = head_at(at);
        const uint64_t size = sizeof head + head.size;
        for (; k < found && takes[k].entry_offset == head.name; ++k) {
            if (used + size > block_size && !end_run()) return false;
            const bool alone = size > block_size;
            if (!alone) {
                std::memcpy(block + used, at, size);
                used += size;
            }
            items[count++] = {takes[k].position, alone ? at : block + used - size};
            if (alone && !end_run()) return false;
        }
        at += size;
        passed.pass(at);
    }
    if (!end_run()) return false;
    runs->run_start[runs->count] = file->size();
    return file->flush();
}

// Each line in list order takes the next record of its run. False when memory runs out,
// before anything is written.
[[nodiscard]] bool merge_runs(const char* data, const cut_runs& runs, uint64_t run_bytes,
                              const char* const* lines, const char* const* entry_of_line,
                              uint64_t n, const record_sink& sink) {
    const uint64_t ahead = std::clamp<uint64_t>(run_bytes / std::max<uint32_t>(runs.count, 1),
                                                least_ahead, most_ahead);
    owned_array<uint64_t> cursor = allocate_array<uint64_t>(runs.count);
    owned_array<uint64_t> advised = allocate_array<uint64_t>(runs.count);
    if (cursor == nullptr || advised == nullptr) return false;
    for (uint32_t r = 0; r < runs.count; ++r)
        cursor[r] = advised[r] = runs.run_start[r];
    for (uint64_t i = 0; i < n; ++i) {
        if (entry_of_line[i] == nullptr) {
            sink_skip(sink);
            continue;
        }
        const uint32_t r = runs.run_of[i];
        if (cursor[r] + ahead / 2 >= advised[r] && advised[r] < runs.run_start[r + 1]) {
            const uint64_t to = std::min(advised[r] + ahead, runs.run_start[r + 1]);
            read_advice advice;
            advice.add(data + advised[r], data + to);
            advised[r] = to;
        }
        stored_head head;
        std::memcpy(&head, data + cursor[r], sizeof head);
        assert(head.name == i);
        const char* record = data + cursor[r] + sizeof head;
        cursor[r] += sizeof head + head.size;
        sink_write(sink, lines[i],
                   {record, head.size, head.header_size, head.missing_lfs, head.runs_on != 0});
    }
    return true;
}

} // namespace

runs_status copy_through_runs(text_view input, record_store* store, const char* const* lines,
                              const char* const* entry_of_line, uint64_t n,
                              const record_sink& sink) {
    assert(store_finished(*store));
    uint64_t found = 0;
    const owned_array<line_take> takes = takes_in_file_order(input, entry_of_line, n, &found);
    if (takes == nullptr) return runs_status::out_of_memory;
    runs_file file;
    if (!file.open()) return runs_status::no_disk;
    cut_runs runs;
    bool disk_failed = false;
    const uint64_t run_bytes = store_block_size(*store);
    if (!cut_into_runs(*store, store_block(*store), run_bytes, takes.get(), found, n, &file, &runs,
                       &disk_failed))
        return disk_failed ? runs_status::no_disk : runs_status::out_of_memory;
    const uint64_t size = file.size();
    void* data = size == 0 ? nullptr : mmap(nullptr, size, PROT_READ, MAP_SHARED, file.fd(), 0);
    if (data == MAP_FAILED) return runs_status::no_disk;
    mapped_text mapped(data, size, text_view{static_cast<const char*>(data), size, true});
    // The merge asks for each run ahead by itself; the kernel's read-around at every fault, as
    // large as a device's readahead (megabytes on some), would have the runs push each other
    // out.
    if (data != nullptr) static_cast<void>(madvise(data, size, MADV_RANDOM));
    return merge_runs(static_cast<const char*>(data), runs, run_bytes, lines, entry_of_line, n,
                      sink)
               ? runs_status::done
               : runs_status::out_of_memory;
}

} // namespace qrix

#include "record_index.h"

#include <cassert>
#include <sys/mman.h>

#include "base/pages.h"
#include "scan_text.h"
#include "text_key.h"

namespace qrix {
namespace {

// A small input's index stays small; doubling from here reaches a billion entries in 20 steps.
constexpr uint64_t initial_capacity = 1000;

// The sort and the searches jump across the whole array; huge pages spare them most of the
// address-translation misses. Only whole huge pages inside the block are named.
void ask_for_huge_pages(void* block, uint64_t bytes) {
    const uintptr_t huge = base::huge_page_size();
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + huge - 1) & ~(huge - 1);
    const uintptr_t stop = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(huge - 1);
    if (stop > start) madvise(reinterpret_cast<void*>(start), stop - start, MADV_HUGEPAGE);
}

[[nodiscard]] bool grow(record_index* index, uint64_t* capacity) {
    const uint64_t wanted = *capacity == 0 ? initial_capacity : *capacity * 2;
    if (!resize_array(&index->items, wanted)) return false;
    *capacity = wanted;
    ask_for_huge_pages(index->items.get(), wanted * sizeof(index_item));
    return true;
}

uint64_t shared_prefix(const char* entry, const char* first, uint64_t limit) {
    uint64_t i = 0;
    while (i < limit && entry[i] == first[i] && entry[i] != 0)
        ++i;
    return i;
}

// The shared prefix shrank from `from` to `to` bytes: each key collected so far moves back to
// start at `to`. The bytes it gains are the first entry's, since every entry so far shares them.
void move_keys_back(record_index* index, uint64_t from, uint64_t to, const char* end) {
    const uint64_t gained = text_key(index->items[0].entry + to, end);
    const uint64_t shift = 8 * (from - to);
    for (uint64_t i = 0; i < index->count; ++i) {
        uint64_t& key = index->items[i].key;
        key = shift >= 64 ? gained : (gained & (~0ULL << (64 - shift))) | key >> shift;
    }
}

} // namespace

bool index_collect(text_view input, record_index* index) {
    assert(input.data[input.size] == 0 && input.data[input.size + 1] == 0);
    const char* const end = input.data + input.size;
    *index = {nullptr, 0, 0, false};
    uint64_t capacity = 0;
    if (!grow(index, &capacity)) return false;
    for (const char* from = input.data;;) {
        // Nothing after the first zero byte is indexed.
        const char* marker = find_byte_or_zero(from, end, '>');
        if (*marker != '>') {
            index->stopped_at_zero = marker < end;
            break;
        }
        if (index->count == capacity && !grow(index, &capacity)) return false;
        const char* entry = marker + 1;
        if (index->count == 0) {
            index->key_offset = shared_prefix(entry, entry, max_key_offset);
        } else {
            const uint64_t shared = shared_prefix(entry, index->items[0].entry, index->key_offset);
            if (shared < index->key_offset) move_keys_back(index, index->key_offset, shared, end);
            index->key_offset = shared;
        }
        index->items[index->count++] = {text_key(entry + index->key_offset, end), entry};
        from = entry;
    }
    // A failed shrink keeps the larger array, which holds the same entries.
    if (index->count > 0 && index->count < capacity)
        static_cast<void>(resize_array(&index->items, index->count));
    return true;
}

uint64_t collect_entries(text_view input, const char* stop, entry_cursor* cursor, index_item* items,
                         uint64_t room) {
    assert(stop <= input.data + input.size);
    const char* const end = input.data + input.size;
    if (cursor->from == nullptr) cursor->from = input.data;
    uint64_t count = 0;
    // A window that holds no whole record yet leaves the cursor past its stop.
    while (!cursor->done && count < room && (cursor->from < stop || stop == end)) {
        const char* marker = find_byte_or_zero(cursor->from, stop, '>');
        if (marker == stop && stop < end) {
            cursor->from = stop; // the caller's window goes on past stop
            break;
        }
        if (*marker != '>') {
            cursor->stopped_at_zero = marker < end;
            cursor->done = true;
            break;
        }
        items[count++] = {0, marker + 1};
        cursor->from = marker + 1;
    }
    cursor->entries += count;
    return count;
}

record_extent record_at(const char* entry, const char* end) {
    const char* header_end = find_lf_or_zero(entry, end);
    const uint64_t header_size = static_cast<uint64_t>(header_end - entry);
    if (*header_end != '\n')
        return {entry - 1, static_cast<uint64_t>(header_end - entry + 1), header_size, 2};
    const char* sequence_end = find_lf_or_zero(header_end + 1, end);
    if (*sequence_end != '\n')
        return {entry - 1, static_cast<uint64_t>(sequence_end - entry + 1), header_size, 1};
    return {entry - 1, static_cast<uint64_t>(sequence_end - entry + 2), header_size, 0};
}

bool record_runs_on(text_view input, const record_extent& record) {
    const char* const after = record.start + record.size;
    const bool starts_line = record.start == input.data || record.start[-1] == '\n';
    return starts_line && record.missing_lfs == 0 && after < input.data + input.size &&
           *after != '>';
}

} // namespace qrix

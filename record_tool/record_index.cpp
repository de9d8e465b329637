#include "record_index.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "scan_text.h"

namespace qrix {
namespace {

constexpr uint64_t initial_capacity = 1000;
constexpr uint64_t small_run = 64;
// Past this depth the texts of a run are identical for so long that the plain comparison,
// started at the depth reached, is the better tool.
constexpr uint64_t max_radix_depth = 512;

uint64_t load_big_endian(const char* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
    return word;
}

// Clears every byte after the first zero byte (counted from the most significant end).
uint64_t clear_after_zero(uint64_t key) {
    const uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
    const uint64_t zero_bytes = ~(((key & low7) + low7) | key | low7);
    if (zero_bytes == 0) return key;
    const int kept_bits = __builtin_clzll(zero_bytes);
    return kept_bits == 0 ? 0 : key & (~0ULL << (64 - kept_bits));
}

// The sort and the searches jump across the whole array; huge pages spare them most of the
// address-translation misses. Only whole huge pages inside the block are named.
void ask_for_huge_pages(void* block, uint64_t bytes) {
    constexpr uintptr_t huge = 2 << 20;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + huge - 1) & ~(huge - 1);
    const uintptr_t stop = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(huge - 1);
    if (stop > start) madvise(reinterpret_cast<void*>(start), stop - start, MADV_HUGEPAGE);
}

bool grow(record_index* index, uint64_t* capacity) {
    const uint64_t wanted = *capacity == 0 ? initial_capacity : *capacity * 2;
    void* grown = realloc(index->items, wanted * sizeof(index_item));
    if (grown == nullptr) return false;
    index->items = static_cast<index_item*>(grown);
    *capacity = wanted;
    ask_for_huge_pages(grown, wanted * sizeof(index_item));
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

void insertion_sort(index_item* items, uint64_t n) {
    for (uint64_t i = 1; i < n; ++i) {
        const index_item moving = items[i];
        uint64_t j = i;
        for (; j > 0 && items[j - 1].key > moving.key; --j)
            items[j] = items[j - 1];
        items[j] = moving;
    }
}

// The digit of a key that starts `bit` bits below its top, `width` bits wide.
inline unsigned digit(uint64_t key, unsigned bit, unsigned width) {
    return static_cast<unsigned>(key << bit >> (64 - width));
}

// Moves every item into its digit's bucket in place, given each bucket's start and end.
void permute(index_item* items, uint64_t* head, const uint64_t* tail, unsigned buckets,
             unsigned bit, unsigned width) {
    for (unsigned b = 0; b < buckets; ++b) {
        while (head[b] < tail[b]) {
            index_item moving = items[head[b]];
            for (unsigned d = digit(moving.key, bit, width); d != b;
                 d = digit(moving.key, bit, width))
                std::swap(moving, items[head[d]++]);
            items[head[b]++] = moving;
        }
    }
}

// In-place most-significant-digit radix sort of the keys below their top `bit` bits, which
// all items share. Large ranges take 16-bit digits, so that most of the work is one pass;
// the buckets' bounds live in `scratch` (3 << 16 counters per level of 16-bit digits).
void radix_sort(index_item* items, uint64_t n, unsigned bit, uint64_t* scratch) {
    for (; n > small_run && bit < 64;) {
        const unsigned width = n > (1u << 18) && bit <= 48 ? 16 : 8;
        const unsigned buckets = 1u << width;
        uint64_t* count = scratch;
        uint64_t* head = count + buckets;
        uint64_t* tail = head + buckets;
        std::fill(count, count + buckets, 0);
        for (uint64_t i = 0; i < n; ++i)
            ++count[digit(items[i].key, bit, width)];
        if (count[digit(items[0].key, bit, width)] == n) { // one bucket: the next digit
            bit += width;
            continue;
        }
        for (uint64_t b = 0, at = 0; b < buckets; ++b) {
            head[b] = at;
            at += count[b];
            tail[b] = at;
        }
        permute(items, head, tail, buckets, bit, width);
        if (bit + width == 64) return;
        for (uint64_t b = 0, at = 0; b < buckets; at += count[b++])
            if (count[b] > 1) radix_sort(items + at, count[b], bit + width, scratch + 3 * buckets);
        return;
    }
    if (n <= small_run) insertion_sort(items, n);
}

// Room for the deepest chain of levels: four of 16-bit digits at most.
constexpr uint64_t radix_scratch_size = 4 * (3 << 16) + 8 * (3 << 8);

void sort_deep_run(index_item* items, uint64_t n, uint64_t depth) {
    std::sort(items, items + n, [depth](const index_item& a, const index_item& b) {
        return std::strcmp(a.entry + depth, b.entry + depth) < 0;
    });
}

// Orders a run whose texts agree on their first `depth` bytes, by the bytes that follow.
void refine_run(index_item* items, uint64_t n, uint64_t depth, const char* end, uint64_t* scratch) {
    if (depth > max_radix_depth) return sort_deep_run(items, n, depth);
    constexpr uint64_t ahead = 16;
    for (uint64_t i = 0; i < n; ++i) {
        if (i + ahead < n) __builtin_prefetch(items[i + ahead].entry + depth);
        items[i].key = text_key(items[i].entry + depth, end);
    }
    radix_sort(items, n, 0, scratch);
    for (uint64_t i = 0, j; i < n; i = j) {
        for (j = i + 1; j < n && items[j].key == items[i].key;)
            ++j;
        // Texts of distinct entries differ in length, so equal keys hold no end of text.
        if (j - i > 1) refine_run(items + i, j - i, depth + 8, end, scratch);
    }
}

} // namespace

uint64_t text_key(const char* at, const char* end) {
    // The view holds two zero bytes after end; beyond them nothing may be read.
    if (end + 2 - at >= 8) return clear_after_zero(load_big_endian(at));
    uint64_t key = 0;
    for (int i = 0; i < 8; ++i) {
        const unsigned char byte = at + i < end ? static_cast<unsigned char>(at[i]) : 0;
        key = key << 8 | byte;
    }
    return clear_after_zero(key);
}

bool index_collect(text_view input, record_index* index) {
    const char* const end = input.data + input.size;
    uint64_t capacity = 0;
    *index = {nullptr, 0, 0};
    if (!grow(index, &capacity)) return false;
    const char* from = input.data;
    for (;;) {
        // Nothing after the first zero byte is indexed.
        const char* marker = find_byte_or_zero(from, end, '>');
        if (*marker != '>') break;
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
    if (index->count > 0 && index->count < capacity) {
        void* shrunk = realloc(index->items, index->count * sizeof(index_item));
        if (shrunk != nullptr) index->items = static_cast<index_item*>(shrunk);
    }
    return true;
}

bool cmp(const index_item& a, const index_item& b) {
    return std::strcmp(a.entry, b.entry) < 0;
}

void index_sort_plain(record_index* index) {
    std::sort(index->items, index->items + index->count, cmp);
}

// Counters for the radix sort's levels: 16-bit digits, which need most of them, are taken only
// for ranges of more than 1 << 18 items.
namespace {
uint64_t* radix_scratch(uint64_t n) {
    const uint64_t size = n > (1u << 18) ? radix_scratch_size : 8 * (3 << 8);
    return static_cast<uint64_t*>(malloc(size * sizeof(uint64_t)));
}
} // namespace

bool sort_by_key(index_item* items, uint64_t n) {
    uint64_t* scratch = radix_scratch(n);
    if (scratch == nullptr) return false;
    radix_sort(items, n, 0, scratch);
    free(scratch);
    return true;
}

bool index_sort(text_view input, record_index* index) {
    const char* const end = input.data + input.size;
    index_item* const items = index->items;
    const uint64_t n = index->count;
    uint64_t* scratch = radix_scratch(n);
    if (scratch == nullptr) return false;
    radix_sort(items, n, 0, scratch);
    for (uint64_t i = 0, j; i < n; i = j) {
        for (j = i + 1; j < n && items[j].key == items[i].key;)
            ++j;
        if (j - i == 1) continue;
        const uint64_t key = items[i].key;
        refine_run(items + i, j - i, index->key_offset + 8, end, scratch);
        for (uint64_t k = i; k < j; ++k)
            items[k].key = key;
    }
    free(scratch);
    return true;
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

} // namespace qrix

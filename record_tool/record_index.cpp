#include "record_index.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "scan_text.h"

namespace {

constexpr uint64_t initial_capacity = 1000;

uint64_t load_big_endian(const char* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return __builtin_bswap64(word);
}

// Clears every byte after the first zero byte (counted from the most significant end).
uint64_t clear_after_zero(uint64_t key) {
    const uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
    const uint64_t zero_bytes = ~(((key & low7) + low7) | key | low7);
    if (zero_bytes == 0) return key;
    const int kept_bits = __builtin_clzll(zero_bytes);
    return kept_bits == 0 ? 0 : key & (~0ULL << (64 - kept_bits));
}

bool grow(record_index* index, uint64_t* capacity) {
    const uint64_t wanted = *capacity == 0 ? initial_capacity : *capacity * 2;
    void* grown = realloc(index->items, wanted * sizeof(index_item));
    if (grown == nullptr) return false;
    index->items = static_cast<index_item*>(grown);
    *capacity = wanted;
    return true;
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
    *index = {nullptr, 0};
    if (!grow(index, &capacity)) return false;
    const char* from = input.data;
    for (;;) {
        const char* marker = static_cast<const char*>(std::memchr(from, '>', end - from));
        if (marker == nullptr) marker = end;
        // Nothing after the first zero byte is indexed.
        if (marker == end || std::memchr(from, 0, marker - from) != nullptr) break;
        if (index->count == capacity && !grow(index, &capacity)) return false;
        index->items[index->count++] = {text_key(marker + 1, end), marker + 1};
        from = marker + 1;
    }
    if (index->count > 0 && index->count < capacity) {
        void* shrunk = realloc(index->items, index->count * sizeof(index_item));
        if (shrunk != nullptr) index->items = static_cast<index_item*>(shrunk);
    }
    return true;
}

bool cmp(const index_item& a, const index_item& b) {
    if (a.key != b.key) return a.key < b.key;
    return std::strcmp(a.entry, b.entry) < 0;
}

bool index_sort(text_view, record_index* index) {
    std::sort(index->items, index->items + index->count, cmp);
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

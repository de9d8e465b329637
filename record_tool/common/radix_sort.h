// The sorts by 64-bit keys that the index and the lookups share: insertion for a few items,
// an in-place most-significant-digit radix sort for the index's entries, and a stable
// least-significant-digit one for the lookups' arrays. The two radix forms differ in what
// they promise: the in-place one needs no copy of the items (the index may be most of the
// memory) but is not stable; the lookups need equal keys kept in order and can afford the copy.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#include "owned_array.h"

namespace qrix {

// Ranges of up to this many items are sorted by insertion: below it the radix passes' bucket
// counters cost more than the moves.
constexpr uint64_t small_run = 64;

// Sorts items[0..n) by key(item) under `less`, stable. The moving item's key is taken once.
template <typename T, typename Key, typename Less = std::less<>>
void insertion_sort(T* items, uint64_t n, Key key, Less less = {}) {
    for (uint64_t i = 1; i < n; ++i) {
        const T moving = items[i];
        const auto moving_key = key(moving);
        uint64_t j = i;
        for (; j > 0 && less(moving_key, key(items[j - 1])); --j)
            items[j] = items[j - 1];
        items[j] = moving;
    }
}

namespace radix_detail {

// The digit of a key that starts `bit` bits below its top, `width` bits wide.
inline unsigned digit(uint64_t key, unsigned bit, unsigned width) {
    return static_cast<unsigned>(key << bit >> (64 - width));
}

// Moves every item into its digit's bucket in place, given each bucket's start and end.
template <typename T, typename Key>
void permute(T* items, uint64_t* head, const uint64_t* tail, unsigned buckets, unsigned bit,
             unsigned width, Key key) {
    for (unsigned b = 0; b < buckets; ++b) {
        while (head[b] < tail[b]) {
            T moving = items[head[b]];
            for (unsigned d = digit(key(moving), bit, width); d != b;
                 d = digit(key(moving), bit, width))
                std::swap(moving, items[head[d]++]);
            items[head[b]++] = moving;
        }
    }
}

// One least-significant-digit radix sort of items[0..n) by key(item) with digits of `width`
// bits, counted in counts (64 / width * 2^width zeroed counters); the result ends in items.
template <typename T, typename Key>
void radix_passes(T* items, T* scratch, uint64_t n, Key key, unsigned width, uint64_t* counts) {
    const unsigned digits = 64 / width;
    const uint64_t buckets = uint64_t{1} << width;
    const auto digit_of = [&](const T& item, unsigned d) {
        return static_cast<uint64_t>(key(item) >> (width * d) & (buckets - 1));
    };
    for (uint64_t i = 0; i < n; ++i)
        for (unsigned d = 0; d < digits; ++d)
            ++counts[d * buckets + digit_of(items[i], d)];
    T* from = items;
    T* to = scratch;
    for (unsigned d = 0; d < digits; ++d) {
        uint64_t* count = counts + d * buckets;
        if (count[digit_of(from[0], d)] == n) continue; // a digit that every key shares
        for (uint64_t b = 0, at = 0; b < buckets; ++b) {
            const uint64_t size = count[b];
            count[b] = at;
            at += size;
        }
        for (uint64_t i = 0; i < n; ++i)
            to[count[digit_of(from[i], d)]++] = from[i];
        std::swap(from, to);
    }
    if (from != items) std::memcpy(static_cast<void*>(items), from, n * sizeof(T));
}

} // namespace radix_detail

// In-place most-significant-digit radix sort of the keys below their top `bit` bits, which
// all items share. Large ranges take 16-bit digits, so that most of the work is one pass;
// the buckets' bounds live in `scratch` (3 << 16 counters per level of 16-bit digits).
template <typename T, typename Key>
void radix_sort_in_place(T* items, uint64_t n, unsigned bit, uint64_t* scratch, Key key) {
    using radix_detail::digit;
    for (; n > small_run && bit < 64;) {
        const unsigned width = n > (1u << 18) && bit <= 48 ? 16 : 8;
        const unsigned buckets = 1u << width;
        uint64_t* count = scratch;
        uint64_t* head = count + buckets;
        uint64_t* tail = head + buckets;
        std::fill(count, count + buckets, 0);
        for (uint64_t i = 0; i < n; ++i)
            ++count[digit(key(items[i]), bit, width)];
        if (count[digit(key(items[0]), bit, width)] == n) { // one bucket: the next digit
            bit += width;
            continue;
        }
        for (uint64_t b = 0, at = 0; b < buckets; ++b) {
            head[b] = at;
            at += count[b];
            tail[b] = at;
        }
        radix_detail::permute(items, head, tail, buckets, bit, width, key);
        if (bit + width == 64) return;
        for (uint64_t b = 0, at = 0; b < buckets; at += count[b++])
            if (count[b] > 1)
                radix_sort_in_place(items + at, count[b], bit + width, scratch + 3 * buckets, key);
        return;
    }
    if (n <= small_run) insertion_sort(items, n, key);
}

// Room for the in-place sort's deepest chain of levels: four of 16-bit digits at most.
constexpr uint64_t radix_scratch_size = 4 * (3 << 16) + 8 * (3 << 8);

// Counters for the in-place sort of n items: 16-bit digits, which need most of them, are
// taken only for ranges of more than 1 << 18 items.
inline owned_array<uint64_t> radix_scratch(uint64_t n) {
    return allocate_array<uint64_t>(n > (1u << 18) ? radix_scratch_size : 8 * (3 << 8));
}

// Counters for the in-place sort of n items whose keys lie in their low 32 bits, sorted from
// bit 32 on: two levels of 16-bit digits at most.
inline owned_array<uint64_t> radix_scratch_low_half(uint64_t n) {
    return allocate_array<uint64_t>(n > (1u << 18) ? 2 * (3 << 16) + 2 * (3 << 8) : 4 * (3 << 8));
}

// Sorts items[0..n) by key(item), ascending and stable: a radix sort with 16-bit digits for
// large arrays and 8-bit ones, whose counters fit the stack, for the others. False when memory
// runs out.
template <typename T, typename Key>
[[nodiscard]] bool radix_sort_by(T* items, uint64_t n, Key key) {
    if (n < 2) return true;
    if (n <= small_run) {
        insertion_sort(items, n, key);
        return true;
    }
    owned_array<T> scratch = allocate_array<T>(n);
    if (scratch == nullptr) return false;
    if (n < (uint64_t{1} << 16)) {
        uint64_t counts[8 << 8] = {};
        radix_detail::radix_passes(items, scratch.get(), n, key, 8, counts);
        return true;
    }
    owned_array<uint64_t> counts = allocate_zeroed<uint64_t>(4 << 16);
    if (counts == nullptr) return false;
    radix_detail::radix_passes(items, scratch.get(), n, key, 16, counts.get());
    return true;
}

} // namespace qrix

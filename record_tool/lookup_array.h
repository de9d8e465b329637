// The lookups' working arrays: owned blocks that free themselves, the walk over runs of equal
// items, and a radix sort by a 64-bit key.
#pragma once
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "owned_array.h"

namespace qrix {

// Calls visit(first, count) for each maximal run of items[0..n) in which every item is
// `same` as the run's first; false as soon as a visit returns false.
template <typename T, typename Same, typename Visit>
[[nodiscard]] bool for_each_run(T* items, uint64_t n, Same same, Visit visit) {
    for (uint64_t first = 0, past; first < n; first = past) {
        for (past = first + 1; past < n && same(items[first], items[past]);)
            ++past;
        if (!visit(first, past - first)) return false;
    }
    return true;
}

// One least-significant-digit radix sort of items[0..n) by key(item) with digits of `width`
// bits, counted in counts (64 / width * 2^width zeroed counters); the result ends in items.
template <typename T, typename Key>
void radix_passes(T* items, T* scratch, uint64_t n, Key key, unsigned width, uint64_t* counts) {
    const unsigned digits = 64 / width;
    const uint64_t buckets = uint64_t{1} << width;
    const auto digit = [&](const T& item, unsigned d) {
        return static_cast<uint64_t>(key(item) >> (width * d) & (buckets - 1));
    };
    for (uint64_t i = 0; i < n; ++i)
        for (unsigned d = 0; d < digits; ++d)
            ++counts[d * buckets + digit(items[i], d)];
    T* from = items;
    T* to = scratch;
    for (unsigned d = 0; d < digits; ++d) {
        uint64_t* count = counts + d * buckets;
        if (count[digit(from[0], d)] == n) continue; // a digit that every key shares
        for (uint64_t b = 0, at = 0; b < buckets; ++b) {
            const uint64_t size = count[b];
            count[b] = at;
            at += size;
        }
        for (uint64_t i = 0; i < n; ++i)
            to[count[digit(from[i], d)]++] = from[i];
        std::swap(from, to);
    }
    if (from != items) std::memcpy(static_cast<void*>(items), from, n * sizeof(T));
}

// Sorts items[0..n) by key(item), ascending and stable: a radix sort with 16-bit digits for
// large arrays and 8-bit ones, whose counters fit the stack, for the others. False when memory
// runs out.
template <typename T, typename Key>
[[nodiscard]] bool radix_sort_by(T* items, uint64_t n, Key key) {
    if (n < 2) return true;
    if (n <= 64) {
        for (uint64_t i = 1; i < n; ++i) {
            const T moving = items[i];
            uint64_t j = i;
            for (; j > 0 && key(items[j - 1]) > key(moving); --j)
                items[j] = items[j - 1];
            items[j] = moving;
        }
        return true;
    }
    owned_array<T> scratch = allocate_array<T>(n);
    if (scratch == nullptr) return false;
    if (n < (uint64_t{1} << 16)) {
        uint64_t counts[8 << 8] = {};
        radix_passes(items, scratch.get(), n, key, 8, counts);
        return true;
    }
    owned_array<uint64_t> counts = allocate_zeroed<uint64_t>(4 << 16);
    if (counts == nullptr) return false;
    radix_passes(items, scratch.get(), n, key, 16, counts.get());
    return true;
}

} // namespace qrix

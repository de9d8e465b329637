// The lookups' working arrays: owned blocks that free themselves, the walk over runs of equal
// items, and a radix sort by a 64-bit key.
#pragma once
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

namespace qrix {

struct free_deleter {
    void operator()(void* block) const { std::free(block); }
};

// A block of trivially copyable items; a null array means that memory ran out.
template <typename T> using owned_array = std::unique_ptr<T[], free_deleter>;

// n items left uninitialised; null when memory runs out. One byte more is asked for, so that
// an empty array is not mistaken for a failure.
template <typename T> [[nodiscard]] owned_array<T> allocate_array(uint64_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (n > (UINT64_MAX - 1) / sizeof(T)) return nullptr;
    return owned_array<T>(static_cast<T*>(std::malloc(n * sizeof(T) + 1)));
}

// n items set to zero bytes; null when memory runs out.
template <typename T> [[nodiscard]] owned_array<T> allocate_zeroed(uint64_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    return owned_array<T>(static_cast<T*>(std::calloc(n + 1, sizeof(T))));
}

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

// Sorts items[0..n) by key(item), ascending and stable: a least-significant-digit radix sort
// with 16-bit digits that skips every digit all keys share. False when memory runs out.
template <typename T, typename Key>
[[nodiscard]] bool radix_sort_by(T* items, uint64_t n, Key key) {
    constexpr unsigned digits = 4, buckets = 1u << 16;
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
    owned_array<uint64_t> counts = allocate_zeroed<uint64_t>(digits * buckets);
    if (scratch == nullptr || counts == nullptr) return false;
    const auto digit = [&](const T& item, unsigned d) {
        return static_cast<unsigned>(key(item) >> (16 * d) & (buckets - 1));
    };
    for (uint64_t i = 0; i < n; ++i)
        for (unsigned d = 0; d < digits; ++d)
            ++counts[d * buckets + digit(items[i], d)];
    T* from = items;
    T* to = scratch.get();
    for (unsigned d = 0; d < digits; ++d) {
        uint64_t* count = counts.get() + d * buckets;
        if (count[digit(from[0], d)] == n) continue;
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
    return true;
}

} // namespace qrix

// Arrays from malloc in holders that free them: a null holder means that memory ran out.
#pragma once
#include <cstdint>
#include <cstdlib>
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
    if (n > (PTRDIFF_MAX - 1) / sizeof(T)) return nullptr;
    return owned_array<T>(static_cast<T*>(std::malloc(n * sizeof(T) + 1)));
}

// n items set to zero bytes; null when memory runs out.
template <typename T> [[nodiscard]] owned_array<T> allocate_zeroed(uint64_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    return owned_array<T>(static_cast<T*>(std::calloc(n + 1, sizeof(T))));
}

// Gives the array room for n items, keeping those it holds; false, with the array as it was,
// when memory runs out.
template <typename T> [[nodiscard]] bool resize_array(owned_array<T>* array, uint64_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (n > (PTRDIFF_MAX - 1) / sizeof(T)) return false;
    void* grown = std::realloc(array->get(), n * sizeof(T) + 1);
    if (grown == nullptr) return false;
    static_cast<void>(array->release()); // realloc has taken the old block
    array->reset(static_cast<T*>(grown));
    return true;
}

} // namespace qrix

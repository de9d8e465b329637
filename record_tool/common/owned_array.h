// Arrays from malloc in holders that free them: a null holder means that memory ran out. Every
// such array is counted while it lives, so that a run can keep its arrays within the memory
// that it was given at its start: past that limit an allocation fails as one that the system
// refuses, and the run ends out of memory instead of being killed by a memory group.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

namespace qrix {

// The bytes that the live arrays hold, as they were asked for, and the most they may hold (no
// limit unless a run sets one). Programs are single-threaded.
struct array_account {
    uint64_t held = 0;
    uint64_t limit = UINT64_MAX;
};
inline array_account array_memory;

// Whether `bytes` more fit beside those held.
[[nodiscard]] inline bool arrays_have_room(uint64_t bytes) {
    return array_memory.held <= array_memory.limit &&
           bytes <= array_memory.limit - array_memory.held;
}

// Frees a block and takes its size, which it was counted by, off the account.
struct free_deleter {
    uint64_t bytes = 0;
    void operator()(void* block) const {
        if (block != nullptr) array_memory.held -= bytes;
        std::free(block);
    }
};

// A block of trivially copyable items; a null array means that memory ran out.
template <typename T> using owned_array = std::unique_ptr<T[], free_deleter>;

namespace array_detail {

template <typename T> owned_array<T> counted(void* block, uint64_t bytes) {
    if (block == nullptr) return nullptr;
    array_memory.held += bytes;
    return owned_array<T>(static_cast<T*>(block), free_deleter{bytes});
}

} // namespace array_detail

// n items left uninitialised; null when memory runs out. One byte more is asked for, so that
// an empty array is not mistaken for a failure.
template <typename T> [[nodiscard]] owned_array<T> allocate_array(uint64_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (n > (PTRDIFF_MAX - 1) / sizeof(T)) return nullptr;
    const uint64_t bytes = n * sizeof(T) + 1;
    if (!arrays_have_room(bytes)) return nullptr;
    return array_detail::counted<T>(std::malloc(bytes), bytes);
}

// n items set to zero bytes; null when memory runs out.
template <typename T> [[nodiscard]] owned_array<T> allocate_zeroed(uint64_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (n > (PTRDIFF_MAX - 1) / sizeof(T) - 1) return nullptr;
    const uint64_t bytes = (n + 1) * sizeof(T);
    if (!arrays_have_room(bytes)) return nullptr;
    return array_detail::counted<T>(std::calloc(n + 1, sizeof(T)), bytes);
}

// Gives the array room for n items, keeping those it holds; false, with the array as it was,
// when memory runs out. The new block is counted beside the old one, which a move may need
// until it is copied.
template <typename T> [[nodiscard]] bool resize_array(owned_array<T>* array, uint64_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (n > (PTRDIFF_MAX - 1) / sizeof(T)) return false;
    const uint64_t bytes = n * sizeof(T) + 1;
    if (!arrays_have_room(bytes)) return false;
    void* grown = std::realloc(array->get(), bytes);
    if (grown == nullptr) return false;
    static_cast<void>(array->release()); // realloc has taken the old block
    array_memory.held -= array->get_deleter().bytes;
    *array = array_detail::counted<T>(grown, bytes);
    return true;
}

// Hands the block over to an owner that frees it with std::free, off the account.
template <typename T> [[nodiscard]] T* release_uncounted(owned_array<T>* array) {
    array_memory.held -= array->get() == nullptr ? 0 : array->get_deleter().bytes;
    array->get_deleter().bytes = 0;
    return array->release();
}

} // namespace qrix

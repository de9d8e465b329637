// Arrays in holders that free them: a null holder means that memory ran out. Every array in
// memory is counted while it lives, so that a run can keep its arrays within the memory that it
// was given at its start. Past that limit, or where the system refuses memory, an array goes on
// as a shared mapping of an unlinked temporary file in TMPDIR (else /tmp), whose pages the
// kernel can write back and drop, where anonymous ones could only stay: a run whose arrays
// outgrow a memory group fills the disk instead of the group. Only where the file cannot be
// had either, or would lie in memory itself (tmpfs), does the allocation fail, and the run ends
// out of memory instead of being killed.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

namespace qrix {

// The bytes that the live arrays in memory hold, as they were asked for, and the most they may
// hold (no limit unless a run sets one). Programs are single-threaded.
struct array_account {
    uint64_t held = 0;
    uint64_t limit = UINT64_MAX;
    // The last array that could not be had failed for want of its temporary file, whose
    // reason was noted for the diagnostic line.
    bool file_refused = false;
};
inline array_account array_memory;

// Whether `bytes` more fit beside those held.
[[nodiscard]] inline bool arrays_have_room(uint64_t bytes) {
    return array_memory.held <= array_memory.limit &&
           bytes <= array_memory.limit - array_memory.held;
}

// Notes why the last array could not be had, for the diagnostic line: the temporary file's
// folder and reason where the file failed, else that memory ran out.
void note_array_failure();

// Frees a block: memory, taking its size off the account, or a mapping of the file `fd`.
struct free_deleter {
    uint64_t bytes = 0;
    int fd = -1; // the file under a block that lies in one
    void operator()(void* block) const;
};

// A block of trivially copyable items; a null array means that memory ran out.
template <typename T> using owned_array = std::unique_ptr<T[], free_deleter>;

// Whether the array lies in a temporary file.
template <typename T> [[nodiscard]] bool array_in_file(const owned_array<T>& array) {
    return array != nullptr && array.get_deleter().fd >= 0;
}

namespace array_detail {

struct block {
    void* at = nullptr;
    free_deleter owner;
};

// `bytes` from memory where the account has room and the system gives them, else from a new
// temporary file; zero bytes throughout when asked for (a file's always are).
[[nodiscard]] block obtain(uint64_t bytes, bool zeroed);
// Makes *b `bytes` long, keeping its first bytes: in place where it can, in a file past the
// limit. False, with *b as it was, when neither memory nor a file takes it.
[[nodiscard]] bool regrow(block* b, uint64_t bytes);

template <typename T> owned_array<T> owned(block b) {
    return owned_array<T>(static_cast<T*>(b.at), b.owner);
}

inline bool too_many(uint64_t n, uint64_t size) {
    return n > (PTRDIFF_MAX - 2) / size - 1;
}

} // namespace array_detail

// n items left uninitialised; null when memory runs out. One byte more is asked for, so that
// an empty array is not mistaken for a failure.
template <typename T> [[nodiscard]] owned_array<T> allocate_array(uint64_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (array_detail::too_many(n, sizeof(T))) return nullptr;
    return array_detail::owned<T>(array_detail::obtain(n * sizeof(T) + 1, false));
}

// n items set to zero bytes; null when memory runs out.
template <typename T> [[nodiscard]] owned_array<T> allocate_zeroed(uint64_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (array_detail::too_many(n, sizeof(T))) return nullptr;
    return array_detail::owned<T>(array_detail::obtain((n + 1) * sizeof(T), true));
}

// Gives the array room for n items, keeping those it holds; false, with the array as it was,
// when memory runs out. The new block is counted beside the old one, which a move may need
// until it is copied.
template <typename T> [[nodiscard]] bool resize_array(owned_array<T>* array, uint64_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (array_detail::too_many(n, sizeof(T))) return false;
    array_detail::block b{array->get(), array->get_deleter()};
    if (!array_detail::regrow(&b, n * sizeof(T) + 1)) return false;
    static_cast<void>(array->release()); // regrow has taken the old block
    *array = array_detail::owned<T>(b);
    return true;
}

// Hands the block over to an owner, off the account. That owner frees it with std::free, or,
// where *mapped_bytes comes back above 0, unmaps that many bytes.
template <typename T>
[[nodiscard]] T* release_uncounted(owned_array<T>* array, uint64_t* mapped_bytes);

namespace array_detail {
[[nodiscard]] void* hand_over(void* at, free_deleter owner, uint64_t* mapped_bytes);
}

template <typename T> T* release_uncounted(owned_array<T>* array, uint64_t* mapped_bytes) {
    const free_deleter owner = array->get_deleter();
    return static_cast<T*>(array_detail::hand_over(array->release(), owner, mapped_bytes));
}

} // namespace qrix

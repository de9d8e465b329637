#include "owned_array.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/diagnostic.h"
#include "scratch_file.h"
#include "temp_copy.h"

namespace qrix {
namespace array_detail {
namespace {

// The file's blocks are allocated before its pages are mapped: a page written past what the
// disk holds would end the run with a bus error instead of a message.
[[nodiscard]] bool fill_file(int fd, uint64_t from, uint64_t to) {
    const int err = posix_fallocate(fd, static_cast<off_t>(from), static_cast<off_t>(to - from));
    if (err == 0) return true;
    compressed::note_temp_failure(err);
    array_memory.file_refused = true;
    return false;
}

[[nodiscard]] void* map_file(int fd, uint64_t bytes) {
    void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at != MAP_FAILED) return at;
    array_memory.file_refused = false; // the file was had: the address space ran out
    return nullptr;
}

// A file in memory (tmpfs, ramfs) would take the memory that it should spare: an array past
// the account's limit is refused one.
block in_file(uint64_t bytes) {
    scratch_file file = open_scratch_file();
    array_memory.file_refused = !file.valid();
    if (!file.valid() || file.in_memory() || !fill_file(file.get(), 0, bytes)) return {};
    void* at = map_file(file.get(), bytes);
    if (at == nullptr) return {};
    return {at, {bytes, file.release()}};
}

block in_memory(uint64_t bytes, bool zeroed) {
    if (!arrays_have_room(bytes)) return {};
    void* at = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (at == nullptr) return {};
    array_memory.held += bytes;
    return {at, {bytes, -1}};
}

// A block in a file grows with it, and is mapped anew: the file holds what the old mapping
// showed.
[[nodiscard]] bool grow_file(block* b, uint64_t bytes) {
    if (bytes <= b->owner.bytes) return true;
    if (!fill_file(b->owner.fd, b->owner.bytes, bytes)) return false;
    void* at = map_file(b->owner.fd, bytes);
    if (at == nullptr) return false;
    munmap(b->at, b->owner.bytes);
    *b = {at, {bytes, b->owner.fd}};
    return true;
}

} // namespace

block obtain(uint64_t bytes, bool zeroed) {
    array_memory.file_refused = false;
    const block memory = in_memory(bytes, zeroed);
    return memory.at != nullptr ? memory : in_file(bytes);
}

bool regrow(block* b, uint64_t bytes) {
    array_memory.file_refused = false;
    if (b->owner.fd >= 0) return grow_file(b, bytes);
    // A block that shrinks stays where it is, whatever the account holds.
    if (bytes <= b->owner.bytes || arrays_have_room(bytes)) {
        if (void* grown = std::realloc(b->at, bytes); grown != nullptr) {
            array_memory.held += bytes - b->owner.bytes;
            *b = {grown, {bytes, -1}};
            return true;
        }
    }
    const block moved = in_file(bytes);
    if (moved.at == nullptr) return false;
    if (b->at != nullptr) std::memcpy(moved.at, b->at, std::min(b->owner.bytes, bytes));
    b->owner(b->at);
    *b = moved;
    return true;
}

void* hand_over(void* at, free_deleter owner, uint64_t* mapped_bytes) {
    *mapped_bytes = 0;
    if (at == nullptr) return nullptr;
    if (owner.fd < 0) {
        array_memory.held -= owner.bytes;
    } else {
        close(owner.fd); // the mapping stays
        *mapped_bytes = owner.bytes;
    }
    return at;
}

} // namespace array_detail

void note_array_failure() {
    if (!array_memory.file_refused) base::note_errno(ENOMEM);
}

void free_deleter::operator()(void* block) const {
    if (block == nullptr) return;
    if (fd < 0) {
        array_memory.held -= bytes;
        std::free(block);
        return;
    }
    munmap(block, bytes);
    close(fd);
}

} // namespace qrix

#include "record_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/mman.h>

#include "fd_io.h"
#include "owned_array.h"
#include "owned_fd.h"
#include "temp_copy.h"

namespace qrix {
namespace {

// The block starts small, for the short lists whose records take little room.
constexpr uint64_t first_block = 1 << 20;
// Once the store is a file, the block is written out whenever this much of it is taken, so
// that the writes keep pace with the collecting pass instead of stalling it in large bursts.
constexpr uint64_t file_chunk = 8 << 20;

} // namespace

struct store_state {
    owned_array<char> block; // the records while they fit; the arena of the copies after
    uint64_t capacity = 0;   // bytes that the block may take
    uint64_t allocated = 0;
    uint64_t used = 0; // bytes held in the block
    uint64_t disk_limit = 0;
    owned_fd file;        // once the block overflowed
    uint64_t written = 0; // bytes in the file
    mapped_text mapped;   // the file, once the store is finished
    text_view view{nullptr, 0};
    bool usable = false;
    bool finished = false;
    bool no_memory = false; // it gave up for want of memory, not of disk
};

void store_state_free::operator()(store_state* state) const noexcept {
    delete state;
}

namespace {

// The steps of the store's functions.
struct store_parts {
    // What the store held is let go; whether memory was what ran out is kept.
    static void give_up(store_state* store) {
        const bool no_memory = store->no_memory;
        *store = store_state{};
        store->no_memory = no_memory;
    }

    // A failure of the file names TMPDIR and the system's reason on the run's diagnostic line.
    static void fail(store_state* store) {
        if (!store->no_memory) compressed::note_temp_failure(errno);
        give_up(store);
    }

    [[nodiscard]] static bool grow_block(store_state* store, uint64_t wanted) {
        if (wanted <= store->allocated) return true;
        const uint64_t grown =
            std::min(store->capacity, std::max({wanted, first_block, 2 * store->allocated}));
        // Two bytes more for the zero bytes after a view of the block.
        if (!resize_array(&store->block, grown + 2)) {
            store->no_memory = true;
            return false;
        }
        store->allocated = grown;
        return true;
    }

    [[nodiscard]] static bool write_block(store_state* store) {
        if (!compressed::write_all(store->file.get(), store->block.get(), store->used))
            return false;
        store->written += store->used;
        store->used = 0;
        return true;
    }

    // Moves what the block holds to the file, which it makes the first time.
    [[nodiscard]] static bool spill(store_state* store) {
        if (!store->file.valid()) {
            store->file = owned_fd(compressed::open_temp_file());
            if (!store->file.valid()) return false;
        }
        return write_block(store);
    }

    static uint64_t block_room(const store_state& store) {
        return store.file.valid() ? std::min(store.capacity, file_chunk) : store.capacity;
    }

    [[nodiscard]] static bool add_bytes(store_state* store, const char* bytes, uint64_t size) {
        if (store->used + size > block_room(*store) && !spill(store)) return false;
        if (size > block_room(*store)) {
            // A record larger than the block goes to the file straight from the input.
            if (!compressed::write_all(store->file.get(), bytes, size)) return false;
            store->written += size;
            return true;
        }
        if (!grow_block(store, store->used + size)) return false;
        std::memcpy(store->block.get() + store->used, bytes, size);
        store->used += size;
        return true;
    }

    [[nodiscard]] static bool map_file(store_state* store) {
        static const char zeros[2] = {0, 0};
        if (!spill(store) || !compressed::write_all(store->file.get(), zeros, sizeof zeros))
            return false;
        void* data = mmap(nullptr, store->written + 2, PROT_READ, MAP_SHARED, store->file.get(), 0);
        if (data == MAP_FAILED) return false;
        store->view = {static_cast<const char*>(data), store->written, true};
        store->mapped = mapped_text(data, store->written + 2, store->view);
        static_cast<void>(madvise(data, store->written + 2, MADV_SEQUENTIAL));
        // The block becomes the arena of the copies, which may fill it whole.
        return grow_block(store, store->capacity);
    }
};

} // namespace

bool store_start(uint64_t capacity, uint64_t disk_limit, record_store* owner) {
    owner->state.reset(new (std::nothrow) store_state);
    store_state* const store = owner->state.get();
    if (store == nullptr) return false;
    store->capacity = capacity;
    store->disk_limit = disk_limit;
    store->usable = capacity > 0;
    return true;
}

void store_add(text_view input, const char* entry, uint64_t entry_offset, record_store* owner) {
    store_state* const store = owner->state.get();
    if (store == nullptr || !store->usable) return;
    const record_extent extent = record_at(entry, input.data + input.size);
    const stored_head head{entry_offset, extent.size, extent.header_size, extent.missing_lfs,
                           record_runs_on(input, extent) ? 1u : 0u};
    const uint64_t taken = store->written + store->used;
    if (taken + sizeof head + extent.size > store->disk_limit) return store_parts::give_up(store);
    errno = 0; // a write that takes nothing sets none
    if (!store_parts::add_bytes(store, reinterpret_cast<const char*>(&head), sizeof head) ||
        !store_parts::add_bytes(store, extent.start, extent.size))
        store_parts::fail(store);
}

void store_finish(record_store* owner) {
    store_state* const store = owner->state.get();
    if (store == nullptr || !store->usable) return;
    if (!store->file.valid()) {
        if (!store_parts::grow_block(store, 1)) return store_parts::give_up(store);
        store->block[store->used] = store->block[store->used + 1] = 0;
        store->view = {store->block.get(), store->used};
    } else {
        errno = 0; // a write that takes nothing sets none
        if (!store_parts::map_file(store)) return store_parts::fail(store);
    }
    store->finished = true;
}

uint64_t store_next_entry(const record_store& store) {
    const store_state& s = *store.state;
    return s.written + s.used + sizeof(stored_head) + 1;
}

bool store_usable(const record_store& store) {
    return store.state != nullptr && store.state->usable;
}

bool store_finished(const record_store& store) {
    return store.state != nullptr && store.state->finished;
}

bool store_out_of_memory(const record_store& store) {
    return store.state != nullptr && store.state->no_memory;
}

text_view store_view(const record_store& store) {
    return store.state == nullptr ? text_view{nullptr, 0} : store.state->view;
}

char* store_block(const record_store& store) {
    return store.state->block.get();
}

uint64_t store_block_size(const record_store& store) {
    return store.state->allocated;
}

uint64_t store_capacity(const record_store& store) {
    return store.state->capacity;
}

bool store_in_memory(const record_store& store) {
    return !store.state->file.valid();
}

} // namespace qrix

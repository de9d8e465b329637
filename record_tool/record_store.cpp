#include "record_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>

#include "fd_io.h"
#include "temp_copy.h"

namespace qrix {
namespace {

// The block starts small, for the short lists whose records take little room.
constexpr uint64_t first_block = 1 << 20;
// Once the store is a file, the block is written out whenever this much of it is taken, so
// that the writes keep pace with the collecting pass instead of stalling it in large bursts.
constexpr uint64_t file_chunk = 8 << 20;

} // namespace

// The steps of the store's functions, which see its fields.
struct store_parts {
    // What the store held is let go; whether memory was what ran out is kept.
    static void give_up(record_store* store) {
        const bool no_memory = store->no_memory;
        *store = record_store{};
        store->no_memory = no_memory;
    }

    // A failure of the file names TMPDIR and the system's reason on the run's diagnostic line.
    static void fail(record_store* store) {
        if (!store->no_memory) compressed::note_temp_failure(errno);
        give_up(store);
    }

    [[nodiscard]] static bool grow_block(record_store* store, uint64_t wanted) {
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

    [[nodiscard]] static bool write_block(record_store* store) {
        if (!compressed::write_all(store->file.get(), store->block.get(), store->used))
            return false;
        store->written += store->used;
        store->used = 0;
        return true;
    }

    // Moves what the block holds to the file, which it makes the first time.
    [[nodiscard]] static bool spill(record_store* store) {
        if (!store->file.valid()) {
            store->file = owned_fd(compressed::open_temp_file());
            if (!store->file.valid()) return false;
        }
        return write_block(store);
    }

    static uint64_t block_room(const record_store& store) {
        return store.file.valid() ? std::min(store.capacity, file_chunk) : store.capacity;
    }

    [[nodiscard]] static bool add_bytes(record_store* store, const char* bytes, uint64_t size) {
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

    [[nodiscard]] static bool map_file(record_store* store) {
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

void store_start(uint64_t capacity, uint64_t disk_limit, record_store* store) {
    *store = record_store{};
    store->capacity = capacity;
    store->disk_limit = disk_limit;
    store->usable = capacity > 0;
}

void store_add(text_view input, const char* entry, uint64_t entry_offset, record_store* store) {
    if (!store->usable) return;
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

void store_finish(record_store* store) {
    if (!store->usable) return;
    if (store_in_memory(*store)) {
        if (!store_parts::grow_block(store, 1)) return store_parts::give_up(store);
        store->block[store->used] = store->block[store->used + 1] = 0;
        store->view = {store->block.get(), store->used};
    } else {
        errno = 0; // a write that takes nothing sets none
        if (!store_parts::map_file(store)) return store_parts::fail(store);
    }
    store->finished = true;
}

} // namespace qrix

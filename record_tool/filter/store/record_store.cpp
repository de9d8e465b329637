#include "record_store.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/mman.h>

#include "owned_array.h"
#include "scratch_file.h"
#include "temp_copy.h"

namespace qrix {
namespace {

// The block starts small, for the short lists whose records take little room.
constexpr uint64_t first_block = 1 << 20;
// Once the store is a file, the block is written out whenever this much of it is taken, so
// that the writes keep pace with the collecting pass instead of stalling it in large bursts.
constexpr uint64_t file_chunk = 8 << 20;
constexpr uint64_t no_text = UINT64_MAX;

// A stored record that the kept text holds: its entry in the store's view and in the input.
struct named_record {
    uint64_t stored;
    uint64_t input;
};

// The text kept of a stream (see record_store.h), in input offsets.
struct text_keeping {
    uint64_t from = no_text; // where it starts, once a record needs it
    uint64_t next = 0;       // the next byte to keep
    scratch_file file;
    int error = 0; // why it could not be kept, 0 while it can
    mapped_text mapped;
    owned_array<named_record> named;
    uint64_t named_count = 0;
    uint64_t named_capacity = 0;
};

} // namespace

struct store_state {
    owned_array<char> block; // the records while they fit; the arena of the copies after
    uint64_t capacity = 0;   // bytes that the block may take
    uint64_t allocated = 0;
    uint64_t used = 0; // bytes held in the block
    uint64_t disk_limit = 0;
    scratch_file file;    // once the block overflowed
    uint64_t written = 0; // bytes in the file
    mapped_text mapped;   // the file, once the store is finished
    text_view view{nullptr, 0};
    bool usable = false;
    bool finished = false;
    bool no_memory = false; // it gave up for want of memory, not of disk
    bool keeps_text = false;
    text_keeping text;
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

    // A failure of the file names TMPDIR and the system's reason on the run's diagnostic line,
    // unless memory ran out: a file in memory counts as memory.
    static void fail(store_state* store) {
        store->no_memory = store->no_memory || errno == ENOMEM;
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
        if (!store->file.write(store->block.get(), store->used)) return false;
        store->written += store->used;
        store->used = 0;
        return true;
    }

    // Moves what the block holds to the file, which it makes the first time.
    [[nodiscard]] static bool spill(store_state* store) {
        if (!store->file.valid()) {
            store->file = open_scratch_file();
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
            if (!store->file.write(bytes, size)) return false;
            store->written += size;
            return true;
        }
        if (!grow_block(store, store->used + size)) return false;
        std::memcpy(store->block.get() + store->used, bytes, size);
        store->used += size;
        return true;
    }

    // A mapping refused for want of address space (ulimit -v) is a want of memory, not of disk.
    [[nodiscard]] static bool map_file(store_state* store) {
        if (!spill(store)) return false;
        if (!map_whole(&store->file, store->written, &store->mapped)) {
            store->no_memory = errno == ENOMEM;
            return false;
        }
        store->view = store->mapped.view();
        static_cast<void>(
            madvise(const_cast<char*>(store->view.data), store->written + 2, MADV_SEQUENTIAL));
        // The block becomes the arena of the copies, which may fill it whole.
        return grow_block(store, store->capacity);
    }

    // The file's `size` bytes, followed by the two zero bytes written after them, as a view.
    [[nodiscard]] static bool map_whole(scratch_file* file, uint64_t size, mapped_text* mapped) {
        static const char zeros[2] = {0, 0};
        if (!file->write(zeros, sizeof zeros)) return false;
        void* data = mmap(nullptr, size + 2, PROT_READ, MAP_SHARED, file->get(), 0);
        if (data == MAP_FAILED) return false;
        *mapped = mapped_text(data, size + 2, {static_cast<const char*>(data), size, true});
        return true;
    }

    static void text_fails(text_keeping* text) {
        text->error = errno != 0 ? errno : EIO;
        text->file = scratch_file();
    }

    // From the record at window_offset + (marker - window.data) on, the text is kept, and the
    // record is named by its place in the input.
    [[nodiscard]] static bool keep_text_of(store_state* store, const char* marker, text_view window,
                                           uint64_t window_offset) {
        text_keeping& text = store->text;
        const uint64_t at = window_offset + static_cast<uint64_t>(marker - window.data);
        if (text.from == no_text) {
            text.from = text.next = at;
            text.file = open_scratch_file();
            if (!text.file.valid()) text_fails(&text);
        }
        if (text.named_count == text.named_capacity) {
            const uint64_t grown = std::max<uint64_t>(1024, 2 * text.named_capacity);
            if (!resize_array(&text.named, grown)) return false;
            text.named_capacity = grown;
        }
        text.named[text.named_count++] = {store_next_entry_of(*store), at + 1};
        return true;
    }

    // The named record whose `by` is `offset`: both ascend, as the store holds its records in
    // file order.
    static const named_record& named_of(const record_store& store, uint64_t offset,
                                        uint64_t named_record::*by) {
        const text_keeping& text = store.state->text;
        const named_record* const begin = text.named.get();
        const named_record* const end = begin + text.named_count;
        const named_record* const found = std::lower_bound(
            begin, end, offset, [&](const named_record& r, uint64_t at) { return r.*by < at; });
        assert(found != end && found->*by == offset);
        return *found;
    }

    static uint64_t store_next_entry_of(const store_state& store) {
        return store.written + store.used + sizeof(stored_head) + 1;
    }
};

// A record whose order against an equal one may need the text after it (see record_store.h).
bool may_need_text(text_view window, const record_extent& extent, bool runs_on) {
    return runs_on || !record_starts_line(window, extent);
}

} // namespace

bool store_start(uint64_t capacity, uint64_t disk_limit, bool keeps_text, record_store* owner) {
    owner->state.reset(new (std::nothrow) store_state);
    store_state* const store = owner->state.get();
    if (store == nullptr) return false;
    store->capacity = capacity;
    store->disk_limit = disk_limit;
    store->usable = capacity > 0;
    store->keeps_text = keeps_text;
    return true;
}

void store_add(text_view window, const char* entry, uint64_t entry_offset, uint64_t window_offset,
               record_store* owner) {
    store_state* const store = owner->state.get();
    if (store == nullptr || !store->usable) return;
    const record_extent extent = record_at(entry, window.data + window.size);
    const bool runs_on = record_runs_on(window, extent);
    const char* const after = extent.start + extent.size;
    const bool text_ends = extent.missing_lfs > 0 || after >= window.data + window.size;
    const stored_head head{entry_offset,
                           extent.size,
                           extent.header_size,
                           extent.missing_lfs,
                           static_cast<uint8_t>(runs_on ? 1 : 0),
                           static_cast<uint8_t>(text_ends ? 0 : *after)};
    const uint64_t taken = store->written + store->used;
    if (taken + sizeof head + extent.size > store->disk_limit) return store_parts::give_up(store);
    if (store->keeps_text && may_need_text(window, extent, runs_on) &&
        !store_parts::keep_text_of(store, extent.start, window, window_offset)) {
        store->no_memory = true;
        return store_parts::give_up(store);
    }
    errno = 0; // a write that takes nothing sets none
    if (!store_parts::add_bytes(store, reinterpret_cast<const char*>(&head), sizeof head) ||
        !store_parts::add_bytes(store, extent.start, extent.size))
        store_parts::fail(store);
}

void store_keep_text(text_view window, const char* upto, uint64_t window_offset,
                     record_store* owner) {
    store_state* const store = owner->state.get();
    if (store == nullptr || !store->usable) return;
    text_keeping& text = store->text;
    if (text.from == no_text || text.error != 0) return;
    assert(text.next >= window_offset && window.data + (text.next - window_offset) <= upto);
    const char* const begin = window.data + (text.next - window_offset);
    errno = 0;
    if (!text.file.write(begin, static_cast<uint64_t>(upto - begin)))
        return store_parts::text_fails(&text);
    text.next = window_offset + static_cast<uint64_t>(upto - window.data);
}

void store_finish(record_store* owner) {
    store_state* const store = owner->state.get();
    if (store == nullptr || !store->usable) return;
    text_keeping& text = store->text;
    errno = 0;
    if (text.from != no_text && text.error == 0 &&
        !store_parts::map_whole(&text.file, text.next - text.from, &text.mapped))
        store_parts::text_fails(&text);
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
    return store_parts::store_next_entry_of(*store.state);
}

kept_status store_kept_text(const record_store& store, kept_text* kept) {
    const text_keeping& text = store.state->text;
    if (text.error == ENOMEM) return kept_status::out_of_memory;
    if (text.error != 0) {
        compressed::note_temp_failure(text.error);
        return kept_status::not_kept;
    }
    *kept = {text.mapped.view(), text.from};
    return kept_status::kept;
}

uint64_t store_input_offset(const record_store& store, uint64_t store_offset) {
    return store_parts::named_of(store, store_offset, &named_record::stored).input;
}

uint64_t store_stored_offset(const record_store& store, uint64_t input_offset) {
    return store_parts::named_of(store, input_offset, &named_record::input).stored;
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

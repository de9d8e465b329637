// A view of bytes held in memory, as view_input (supply_lf false) or view_list (true) would
// give for a file of those bytes: a copy followed by two zero bytes, with an LF supplied
// after a last byte that is not an LF when asked for.
#pragma once
#include <cstdint>
#include <cstring>

#include "owned_array.h"
#include "text_view.h"

namespace qrix {

[[nodiscard]] inline view_status view_from_bytes(const char* bytes, uint64_t size, bool supply_lf,
                                                 mapped_text* out) {
    owned_array<char> data = allocate_array<char>(size + 3);
    if (data == nullptr) return view_status::out_of_memory;
    if (size > 0) std::memcpy(data.get(), bytes, size);
    std::memset(data.get() + size, 0, 3);
    uint64_t viewed = size;
    if (supply_lf && size > 0 && data[size - 1] != '\n') data[viewed++] = '\n';
    const text_view view{data.get(), viewed};
    uint64_t mapped_bytes = 0;
    void* block = release_uncounted(&data, &mapped_bytes);
    *out = mapped_text(block, mapped_bytes, view);
    return view_status::ok;
}

} // namespace qrix

#include "text_view.h"

#include "owned_array.h"

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/diagnostic.h"
#include "base/pages.h"
#include "base/progress_meter.h"
#include "temp_copy.h"

namespace qrix {
namespace {

using malloc_block = owned_array<char>;

uint64_t round_to_pages(uint64_t n) {
    const uint64_t page = base::page_size();
    return (n + page - 1) / page * page;
}

// Room for a supplied LF and the two zero bytes after it.
uint64_t reservation(uint64_t size) {
    return round_to_pages(size + 3);
}

// An anonymous range of `reserve` bytes, starting on a huge-page boundary when it is that large.
// The lookups and copies reach all over a large input: where the page cache holds it in huge
// pages, a mapping that starts on a huge-page boundary lets the kernel map them whole, and
// spares most of the address-translation misses.
void* reserve_range(uint64_t reserve, int prot) {
    const uint64_t huge = base::huge_page_size();
    const uint64_t slack = reserve >= huge ? huge : 0;
    void* area = mmap(nullptr, reserve + slack, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED || slack == 0) return area;
    const uintptr_t start = reinterpret_cast<uintptr_t>(area);
    const uintptr_t base = (start + huge - 1) & ~(huge - 1);
    if (base > start) munmap(area, base - start);
    if (start + slack > base) munmap(reinterpret_cast<void*>(base + reserve), start + slack - base);
    return reinterpret_cast<void*>(base);
}

// A file mapping gives readable zero bytes only up to the end of its last page, so the file
// is mapped over a larger anonymous range: the pages behind it supply the trailing zeros.
char* map_with_tail(int fd, uint64_t size, bool writable) {
    const int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    const uint64_t reserve = reservation(size);
    void* base = reserve_range(reserve, prot);
    if (base == MAP_FAILED) return nullptr;
    if (size > 0) {
        const int share = writable ? MAP_PRIVATE : MAP_SHARED;
        void* file = mmap(base, size, prot, share | MAP_FIXED, fd, 0);
        if (file == MAP_FAILED) {
            munmap(base, reserve);
            return nullptr;
        }
    }
    return static_cast<char*>(base);
}

view_status unreadable(int err) {
    base::note_errno(err);
    return view_status::unreadable;
}

view_status no_memory() {
    note_array_failure();
    return view_status::out_of_memory;
}

// Pipes, character devices and files that refuse to be mapped are read whole into memory,
// after the bytes that detection already read from them, with room for the supplied LF and
// the two zero bytes.
view_status read_whole(int fd, const compressed::text_source& source, malloc_block* data,
                       uint64_t* size) {
    uint64_t cap = 1 << 20, used = source.prefix_size;
    malloc_block buf = allocate_array<char>(cap);
    if (buf == nullptr) return no_memory();
    std::memcpy(buf.get(), source.prefix, source.prefix_size);
    for (;;) {
        if (cap - used <= 3) {
            if (!resize_array(&buf, cap * 2)) return no_memory();
            cap *= 2;
        }
        const ssize_t got = read(fd, buf.get() + used, cap - used - 3);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return unreadable(errno);
        }
        used += static_cast<uint64_t>(got);
        base::progress_at(used);
    }
    std::memset(buf.get() + used, 0, 3);
    *data = std::move(buf);
    *size = used;
    return view_status::ok;
}

uint64_t supply_final_lf(char* data, uint64_t size) {
    if (size == 0 || data[size - 1] == '\n') return size;
    data[size] = '\n';
    return size + 1;
}

text_view finished_view(char* data, uint64_t size, bool list) {
    const text_view view{data, list ? supply_final_lf(data, size) : size};
    assert(view.data[view.size] == 0 && view.data[view.size + 1] == 0);
    return view;
}

view_status view_of(compressed::text_status status) {
    switch (status) {
    case compressed::text_status::ok:
        return view_status::ok;
    case compressed::text_status::unreadable:
        return view_status::unreadable;
    case compressed::text_status::out_of_memory:
        return view_status::out_of_memory;
    case compressed::text_status::undecodable:
    case compressed::text_status::unwritable:
        break;
    }
    return view_status::undecodable;
}

// A decoded temporary file, closed once it is viewed: its mapping or copy outlives it.
struct decoded_copy {
    int fd = -1;
    ~decoded_copy() {
        if (fd >= 0) close(fd);
    }
};

// A compressed input is viewed through the decoded temporary file that replaces its descriptor.
view_status make_view(int fd, bool list, unmappable unmapped, mapped_text* out, struct stat* seen) {
    struct stat st;
    if (fstat(fd, &st) != 0) return unreadable(errno);
    if (S_ISDIR(st.st_mode)) return unreadable(EISDIR);
    if (seen != nullptr) *seen = st;
    compressed::text_source source;
    const view_status opened = view_of(compressed::open_text(fd, S_ISREG(st.st_mode), &source));
    if (opened != view_status::ok) return opened;
    decoded_copy decoded;
    if (source.fd != fd) {
        decoded.fd = fd = source.fd;
        if (fstat(fd, &st) != 0) return unreadable(errno);
    }
    if (S_ISREG(st.st_mode)) {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        char* data = map_with_tail(fd, size, list);
        if (data != nullptr) {
            madvise(data, size + 2, list ? MADV_WILLNEED : MADV_SEQUENTIAL);
            text_view view = finished_view(data, size, list);
            view.file_backed = !list; // a list's mapping is private: its supplied LF is not
            *out = mapped_text(data, reservation(size), view);
            return view_status::ok;
        }
        // Its descriptor is where it was: the head was read without moving it.
        if (decoded.fd < 0 && unmapped == unmappable::leave) return view_status::unmapped;
    }
    // A decoded copy that can't be mapped is read from its start, where writing it left off.
    if (decoded.fd >= 0 && lseek(fd, 0, SEEK_SET) != 0) return unreadable(errno);
    malloc_block data;
    uint64_t size = 0;
    const view_status status = read_whole(fd, source, &data, &size);
    if (status != view_status::ok) return status;
    const text_view view = finished_view(data.get(), size, list);
    uint64_t mapped_bytes = 0;
    void* block = release_uncounted(&data, &mapped_bytes);
    *out = mapped_text(block, mapped_bytes, view);
    return view_status::ok;
}

} // namespace

mapped_text::mapped_text(mapped_text&& other) noexcept
    : block_(other.block_), mapped_bytes_(other.mapped_bytes_), view_(other.view_) {
    other.block_ = nullptr;
    other.view_ = {nullptr, 0};
}

mapped_text& mapped_text::operator=(mapped_text&& other) noexcept {
    if (this != &other) {
        release();
        block_ = other.block_;
        mapped_bytes_ = other.mapped_bytes_;
        view_ = other.view_;
        other.block_ = nullptr;
        other.view_ = {nullptr, 0};
    }
    return *this;
}

mapped_text::~mapped_text() {
    release();
}

void mapped_text::release() noexcept {
    if (block_ == nullptr) return;
    if (mapped_bytes_ > 0) {
        munmap(block_, mapped_bytes_);
    } else {
        std::free(block_);
    }
    block_ = nullptr;
    view_ = {nullptr, 0};
}

view_status view_input(int fd, mapped_text* out, struct stat* seen, unmappable unmapped) {
    return make_view(fd, false, unmapped, out, seen);
}

view_status view_list(int fd, mapped_text* out, struct stat* seen) {
    return make_view(fd, true, unmappable::read_whole, out, seen);
}

} // namespace qrix

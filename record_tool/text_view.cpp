#include "text_view.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_copy.h"

namespace qrix {
namespace {

uint64_t page_size() {
    return static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

uint64_t round_to_pages(uint64_t n) {
    const uint64_t page = page_size();
    return (n + page - 1) / page * page;
}

// A file mapping gives readable zero bytes only up to the end of its last page, so the file
// is mapped over a larger anonymous range: the pages behind it supply the trailing zeros.
char* map_with_tail(int fd, uint64_t size, bool writable) {
    const int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    // Room for a supplied LF and the two zero bytes after it.
    const uint64_t reserve = round_to_pages(size + 3);
    void* base = mmap(nullptr, reserve, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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

// Pipes, character devices and files that refuse to be mapped are read whole into memory,
// after the bytes that detection already read from them.
view_status read_whole(int fd, const compressed::text_source& source, char** data, uint64_t* size) {
    uint64_t cap = 1 << 20, used = source.prefix_size;
    char* buf = static_cast<char*>(malloc(cap));
    if (buf == nullptr) return view_status::out_of_memory;
    memcpy(buf, source.prefix, source.prefix_size);
    for (;;) {
        if (cap - used <= 3) {
            char* grown = static_cast<char*>(realloc(buf, cap * 2));
            if (grown == nullptr) {
                free(buf);
                return view_status::out_of_memory;
            }
            buf = grown;
            cap *= 2;
        }
        const ssize_t got = read(fd, buf + used, cap - used - 3);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            free(buf);
            return view_status::unreadable;
        }
        used += static_cast<uint64_t>(got);
    }
    memset(buf + used, 0, 3);
    *data = buf;
    *size = used;
    return view_status::ok;
}

uint64_t supply_final_lf(char* data, uint64_t size) {
    if (size == 0 || data[size - 1] == '\n') return size;
    data[size] = '\n';
    return size + 1;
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

// A compressed input is viewed through the decoded temporary file that replaces its descriptor.
view_status make_view(int fd, bool list, text_view* out) {
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return view_status::unreadable;
    compressed::text_source source;
    const view_status opened = view_of(compressed::open_text(fd, S_ISREG(st.st_mode), &source));
    if (opened != view_status::ok) return opened;
    if (source.fd != fd && fstat(fd = source.fd, &st) != 0) return view_status::unreadable;
    if (S_ISREG(st.st_mode)) {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        char* data = map_with_tail(fd, size, list);
        if (data != nullptr) {
            madvise(data, size + 2, list ? MADV_WILLNEED : MADV_SEQUENTIAL);
            *out = {data, list ? supply_final_lf(data, size) : size};
            return view_status::ok;
        }
    }
    char* data = nullptr;
    uint64_t size = 0;
    const view_status status = read_whole(fd, source, &data, &size);
    if (status != view_status::ok) return status;
    *out = {data, list ? supply_final_lf(data, size) : size};
    return view_status::ok;
}

} // namespace

view_status view_input(int fd, text_view* out) {
    return make_view(fd, false, out);
}

view_status view_list(int fd, text_view* out) {
    return make_view(fd, true, out);
}

view_status view_from_bytes(const char* bytes, uint64_t size, bool supply_lf, text_view* out) {
    char* data = static_cast<char*>(malloc(size + 3));
    if (data == nullptr) return view_status::out_of_memory;
    if (size > 0) memcpy(data, bytes, size);
    memset(data + size, 0, 3);
    *out = {data, supply_lf ? supply_final_lf(data, size) : size};
    return view_status::ok;
}

void view_free_bytes(text_view* view) {
    free(const_cast<char*>(view->data));
    *view = {nullptr, 0};
}

} // namespace qrix

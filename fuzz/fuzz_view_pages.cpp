// The input view and the list view of files whose sizes lie around page boundaries, where a
// mapping stops supplying zero bytes. At start every size from 3 bytes below to 3 above the
// first pages is checked, with and without a final LF, and the sizes around the read buffer's
// growth for a pipe; then the fuzzer picks a size near a page boundary or a read buffer's end
// (first two bytes; a high first bit adds a pipe) and the bytes (the rest, repeated to fill the
// size).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

#include "detect.h"
#include "fuzz_support.h"

using namespace qrix;
using namespace qrix::fuzz;

// Views live until the process ends; a harness that makes millions of them needs a way to
// give each one back. Taken when the text view offers it.
__attribute__((weak)) void view_release(text_view* view);

namespace {

const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
// A regular file in memory: the sizes change on every run, and a disk would only slow them.
int scratch = -1;

// The block a view of a regular file occupies: the file mapped over anonymous pages that
// reach past its end far enough for a supplied LF and two zero bytes. Given back here only as
// long as view_release is missing.
void release_mapped(text_view view, size_t file_size) {
    if (view_release != nullptr) return view_release(&view);
    check(reinterpret_cast<uintptr_t>(view.data) % page == 0, "view of a file is not mapped");
    munmap(const_cast<char*>(view.data), (file_size + 3 + page - 1) / page * page);
}

void release_read(text_view view) {
    if (view_release != nullptr) return view_release(&view);
    std::free(const_cast<char*>(view.data));
}

// A view shows the bytes, its size counts them (and a list's supplied LF), and two zero
// bytes follow.
void check_view(text_view view, std::string_view bytes, bool list, const char* what) {
    const bool lf = list && list_needs_lf(bytes);
    const char* broken = nullptr;
    if (view.size != bytes.size() + (lf ? 1 : 0))
        broken = "size";
    else if (!bytes.empty() && std::memcmp(view.data, bytes.data(), bytes.size()) != 0)
        broken = "bytes";
    else if (lf && view.data[bytes.size()] != '\n')
        broken = "supplied LF";
    else if (view.data[view.size] != 0)
        broken = "first zero byte";
    else if (view.data[view.size + 1] != 0)
        broken = "second zero byte";
    if (broken == nullptr) return;
    std::fprintf(stderr, "%s of %zu bytes (last byte %d): %s\n", what, bytes.size(),
                 bytes.empty() ? -1 : bytes.back(), broken);
    fail("a view broke its promise");
}

std::string file_bytes(int fd, size_t size) {
    std::string bytes(size, '\0');
    check(pread(fd, bytes.data(), size, 0) == static_cast<ssize_t>(size), "read back failed");
    return bytes;
}

void check_file_views(std::string_view bytes) {
    const int fd = scratch;
    check(ftruncate(fd, 0) == 0, "ftruncate failed");
    check(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
          "write failed");
    text_view view;
    check(view_input(fd, &view) == view_status::ok, "view_input failed");
    check_view(view, bytes, false, "input view of a file");
    release_mapped(view, bytes.size());
    check(view_list(fd, &view) == view_status::ok, "view_list failed");
    check_view(view, bytes, true, "list view of a file");
    release_mapped(view, bytes.size());
    check(file_bytes(fd, bytes.size()) == bytes, "a view changed the file");
}

struct pipe_feed {
    int fd;
    std::string_view bytes;
};

void* feed_pipe(void* arg) {
    const pipe_feed* feed = static_cast<const pipe_feed*>(arg);
    size_t put = 0;
    while (put < feed->bytes.size()) {
        const ssize_t n = write(feed->fd, feed->bytes.data() + put, feed->bytes.size() - put);
        if (n <= 0) break;
        put += static_cast<size_t>(n);
    }
    close(feed->fd);
    return nullptr;
}

// Views of what a pipe delivers are read whole into memory.
void check_pipe_view(std::string_view bytes, bool list) {
    int ends[2];
    check(pipe(ends) == 0, "pipe failed");
    pipe_feed feed{ends[1], bytes};
    pthread_t writer;
    check(pthread_create(&writer, nullptr, feed_pipe, &feed) == 0, "thread failed");
    text_view view;
    const view_status status = list ? view_list(ends[0], &view) : view_input(ends[0], &view);
    pthread_join(writer, nullptr);
    close(ends[0]);
    check(status == view_status::ok, "view of a pipe failed");
    check_view(view, bytes, list, list ? "list view of a pipe" : "input view of a pipe");
    release_read(view);
}

std::string filled(size_t size, std::string_view pattern) {
    std::string bytes(pattern);
    while (bytes.size() < size)
        bytes.append(bytes, 0, std::min(bytes.size(), size - bytes.size()));
    bytes.resize(size);
    return bytes;
}

// Sizes k pages + delta for delta in -3..3; each with an LF last and with another byte last.
void check_every_size_near_pages() {
    for (size_t pages = 0; pages <= 4; ++pages) {
        for (long delta = -3; delta <= 3; ++delta) {
            const long size = static_cast<long>(pages * page) + delta;
            if (size < 0) continue;
            check_file_views(filled(static_cast<size_t>(size), ">id\tx\nACGT\n"));
            check_file_views(filled(static_cast<size_t>(size), ">id\nAC"));
        }
    }
    const size_t read_block = size_t{1} << 20;
    for (size_t size = read_block - 6; size <= read_block; ++size) {
        check_pipe_view(filled(size, ">a\nC\n"), false);
        check_pipe_view(filled(size, ">a\nC"), true);
    }
}

// The first pages, and the sizes around which a pipe's read buffer grows.
const long pages_of_choice[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 256, 512};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch = memfd_create("fuzz_view_pages", 0);
    check(scratch >= 0, "memfd_create failed");
    check_every_size_near_pages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const long pages = pages_of_choice[data[0] % 16];
    const long bytes_size = pages * static_cast<long>(page) + data[1] % 7 - 3;
    if (bytes_size < 0) return 0;
    const std::string_view pattern(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string bytes =
        filled(static_cast<size_t>(bytes_size), pattern.empty() ? "\n" : pattern);
    // Bytes that announce a compressed format are viewed decoded: fuzz_decode covers those.
    if (compressed::detect(bytes.data(), bytes.size()) != compressed::format::plain) return 0;
    check_file_views(bytes);
    // Now and then the same bytes through a pipe, which the views read whole.
    if (data[0] & 0x80) {
        check_pipe_view(bytes, false);
        check_pipe_view(bytes, true);
    }
    return 0;
}

// The input view and the list view of files whose sizes lie around page boundaries, where a
// mapping stops supplying zero bytes. At start every size from 3 bytes below to 3 above the
// first pages is checked, with and without a final LF, and the sizes around the read buffer's
// growth for a pipe; then the fuzzer picks a size near a page boundary or a read buffer's end
// (first two bytes; a high first bit adds a pipe) and the bytes (the rest, repeated to fill the
// size).
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "detect.h"
#include "fuzz_support.h"

using namespace qrix;
using namespace qrix::fuzz;

namespace {

const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
// A regular file in memory: the sizes change on every run, and a disk would only slow them.
int scratch = -1;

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

// Runs of up to 2 MiB each time: fresh blocks of that size would be new pages to fault in and
// clear on every run, which cost more than the views themselves. These keep their pages.
std::string text_buffer, file_buffer;

std::string_view file_bytes(int fd, size_t size) {
    file_buffer.resize(size);
    check(pread(fd, file_buffer.data(), size, 0) == static_cast<ssize_t>(size), "read back failed");
    return file_buffer;
}

void check_file_views(std::string_view bytes) {
    const int fd = scratch;
    // Written over the last run's bytes and then cut to size, so that the file keeps its pages.
    check(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
          "write failed");
    check(ftruncate(fd, static_cast<off_t>(bytes.size())) == 0, "ftruncate failed");
    mapped_text view;
    check(view_input(fd, &view) == view_status::ok, "view_input failed");
    check_view(view.view(), bytes, false, "input view of a file");
    check(view_list(fd, &view) == view_status::ok, "view_list failed");
    check_view(view.view(), bytes, true, "list view of a file");
    check(file_bytes(fd, bytes.size()) == bytes, "a view changed the file");
}

void write_all(int fd, std::string_view bytes) {
    size_t put = 0;
    while (put < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + put, bytes.size() - put);
        if (n <= 0) break;
        put += static_cast<size_t>(n);
    }
}

// One writer thread for the whole run feeds every pipe, and closes it when done: a thread
// made for each pipe cost more than a small view itself.
struct pipe_feed {
    int fd;
    std::string_view bytes;
};

// Never destroyed: at exit the writer still waits on them, and destroying a condition
// variable that a thread waits on blocks the exit.
struct feeder {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<pipe_feed> pending;
};
feeder& pipe_feeder = *new feeder;

[[noreturn]] void feed_pipes() {
    for (;;) {
        std::unique_lock lock(pipe_feeder.lock);
        pipe_feeder.changed.wait(lock, [] { return pipe_feeder.pending.has_value(); });
        const pipe_feed feed = *pipe_feeder.pending;
        lock.unlock();
        write_all(feed.fd, feed.bytes);
        close(feed.fd);
        lock.lock();
        pipe_feeder.pending.reset();
        pipe_feeder.changed.notify_all();
    }
}

void start_feed(int fd, std::string_view bytes) {
    const std::lock_guard lock(pipe_feeder.lock);
    pipe_feeder.pending = pipe_feed{fd, bytes};
    pipe_feeder.changed.notify_all();
}

void wait_for_feed() {
    std::unique_lock lock(pipe_feeder.lock);
    pipe_feeder.changed.wait(lock, [] { return !pipe_feeder.pending.has_value(); });
}

// Views of what a pipe delivers are read whole into memory.
void check_pipe_view(std::string_view bytes, bool list) {
    int ends[2];
    check(pipe(ends) == 0, "pipe failed");
    start_feed(ends[1], bytes);
    mapped_text view;
    const view_status status = list ? view_list(ends[0], &view) : view_input(ends[0], &view);
    wait_for_feed();
    close(ends[0]);
    check(status == view_status::ok, "view of a pipe failed");
    check_view(view.view(), bytes, list, list ? "list view of a pipe" : "input view of a pipe");
}

// The pattern repeated to `size` bytes, valid until the next call.
std::string_view filled(size_t size, std::string_view pattern) {
    std::string& bytes = text_buffer;
    bytes.assign(pattern);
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
    std::thread(feed_pipes).detach();
    check_every_size_near_pages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const long pages = pages_of_choice[data[0] % 16];
    const long bytes_size = pages * static_cast<long>(page) + data[1] % 7 - 3;
    if (bytes_size < 0) return 0;
    const std::string_view pattern(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string_view bytes =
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

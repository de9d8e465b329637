// The text views: a file's bytes, then zero bytes, for every size, whether the file is a
// regular file that is mapped or a pipe that is read whole; the list view's supplied LF.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

#include "run_program.h"
#include "text_view.h"

using namespace qrix;

namespace {

const size_t mib = 1 << 20;

std::vector<size_t> file_sizes() {
    const size_t page = page_size();
    // A view of 2 MiB or more is placed on a huge-page boundary, inside a larger reservation.
    return {0,
            1,
            2,
            page - 3,
            page - 2,
            page - 1,
            page,
            page + 1,
            2 * page,
            3 * page + 5,
            2 * mib - 3,
            2 * mib,
            2 * mib + page + 1};
}

// Random bytes of every value, LFs and zero bytes included; the last byte as asked.
std::string random_bytes(size_t size, unsigned seed, char last) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng() % 256);
    if (size > 0) bytes.back() = last;
    return bytes;
}

// Reads one byte where a plain read might fault: the kernel copies it into a pipe and
// reports an unreadable address as an error instead.
bool readable_byte(const char* at, char* byte) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const bool ok = write(fds[1], at, 1) == 1 && read(fds[0], byte, 1) == 1;
    close(fds[0]);
    close(fds[1]);
    return ok;
}

// The view shows `bytes`, then the zero bytes that `zeros` asks for, all readable.
void expect_view(const mapped_text& owner, const std::string& bytes, int zeros) {
    const text_view v = owner.view();
    ASSERT_EQ(v.size, bytes.size());
    EXPECT_EQ(std::memcmp(v.data, bytes.data(), bytes.size()), 0);
    for (int i = 0; i < zeros; ++i) {
        char byte = 1;
        ASSERT_TRUE(readable_byte(v.data + bytes.size() + i, &byte)) << "zero byte " << i;
        EXPECT_EQ(byte, 0) << "zero byte " << i;
    }
}

mapped_text view_of_file(const scratch_dir& dir, const std::string& bytes, bool list) {
    write_file(dir / "file", bytes);
    const int fd = open((dir / "file").c_str(), O_RDONLY);
    mapped_text v;
    const view_status status = list ? view_list(fd, &v) : view_input(fd, &v);
    close(fd);
    EXPECT_EQ(status, view_status::ok);
    return v;
}

// Feeds bytes into a pipe from another thread while the view reads it. A view that stops
// reading early closes the pipe under the writer, which then gives up instead of blocking.
mapped_text view_of_pipe(const std::string& bytes, bool list) {
    int fds[2];
    if (pipe(fds) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
    signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fds[1]);
    });
    mapped_text v;
    const view_status status = list ? view_list(fds[0], &v) : view_input(fds[0], &v);
    close(fds[0]);
    writer.join();
    EXPECT_EQ(status, view_status::ok);
    return v;
}

class FileView : public ::testing::TestWithParam<size_t> {};

TEST_P(FileView, InputShowsBytesThenTwoZeros) {
    scratch_dir dir;
    const std::string bytes = random_bytes(GetParam(), 1, 'x');
    expect_view(view_of_file(dir, bytes, false), bytes, 2);
    EXPECT_EQ(read_file(dir / "file"), bytes);
}

TEST_P(FileView, InputEndingInLfOrZero) {
    scratch_dir dir;
    for (const char last : {'\n', '\0'}) {
        const std::string bytes = random_bytes(GetParam(), 2, last);
        expect_view(view_of_file(dir, bytes, false), bytes, 2);
    }
}

TEST_P(FileView, ListSuppliesMissingLfWithoutChangingFile) {
    scratch_dir dir;
    const std::string bytes = random_bytes(GetParam(), 3, 'x');
    // The size counts the supplied LF; a zero byte follows it.
    const std::string shown = bytes.empty() ? bytes : bytes + "\n";
    expect_view(view_of_file(dir, bytes, true), shown, 1);
    EXPECT_EQ(read_file(dir / "file"), bytes);
}

TEST_P(FileView, ListEndingInLfGetsNoOther) {
    scratch_dir dir;
    const std::string bytes = random_bytes(GetParam(), 4, '\n');
    expect_view(view_of_file(dir, bytes, true), bytes, 2);
}

TEST_P(FileView, ListEndingInZeroGetsLfAfterIt) {
    scratch_dir dir;
    const std::string bytes = random_bytes(GetParam(), 5, '\0');
    expect_view(view_of_file(dir, bytes, true), bytes.empty() ? bytes : bytes + "\n", 1);
}

// text_view promises data[size + 1] for every view; the list view's size counts its LF.
TEST_P(FileView, ListWithSuppliedLfHasTwoZerosAfterSize) {
    scratch_dir dir;
    const std::string bytes = random_bytes(GetParam(), 6, 'x');
    expect_view(view_of_file(dir, bytes, true), bytes.empty() ? bytes : bytes + "\n", 2);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FileView, ::testing::ValuesIn(file_sizes()));

class PipeView : public ::testing::TestWithParam<size_t> {};

TEST_P(PipeView, InputReadWhole) {
    const std::string bytes = random_bytes(GetParam(), 7, 'x');
    expect_view(view_of_pipe(bytes, false), bytes, 2);
}

TEST_P(PipeView, ListReadWholeWithSuppliedLf) {
    const std::string bytes = random_bytes(GetParam(), 8, 'x');
    expect_view(view_of_pipe(bytes, true), bytes.empty() ? bytes : bytes + "\n", 2);
}

TEST_P(PipeView, ListReadWholeEndingInLf) {
    const std::string bytes = random_bytes(GetParam(), 9, '\n');
    expect_view(view_of_pipe(bytes, true), bytes, 2);
}

// Sizes around the reading buffer's first size and its growth.
INSTANTIATE_TEST_SUITE_P(Sizes, PipeView,
                         ::testing::Values(0, 1, 4096, mib - 4, mib - 3, mib - 2, mib - 1, mib,
                                           mib + 1, 2 * mib - 3, 2 * mib + 3, 5 * mib));

// Where the page cache holds the file in huge pages, only a view on their boundary can be
// mapped in them.
TEST(View, LargeFileStartsOnHugePageBoundary) {
    scratch_dir dir;
    const mapped_text v = view_of_file(dir, std::string(2 * mib + 1, 'A'), false);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v.view().data) % (2 * mib), 0u);
}

TEST(View, FolderIsUnreadable) {
    scratch_dir dir;
    const int fd = open(dir.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    mapped_text v;
    EXPECT_EQ(view_input(fd, &v), view_status::unreadable);
    EXPECT_EQ(view_list(fd, &v), view_status::unreadable);
    close(fd);
}

TEST(View, CharacterDeviceIsReadWhole) {
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    mapped_text v;
    ASSERT_EQ(view_input(fd, &v), view_status::ok);
    expect_view(v, "", 2);
    close(fd);
}

// The owner of a view releases it once, whoever holds it last: a moved-from owner views
// nothing, and a mapping is gone once its last owner is.
TEST(View, OwnerMovesAndReleasesItsMapping) {
    scratch_dir dir;
    mapped_text first = view_of_file(dir, "ACGT\n", false);
    const char* data = first.view().data;
    mapped_text second = std::move(first);
    EXPECT_EQ(first.view().data, nullptr);
    expect_view(second, "ACGT\n", 2);
    second = mapped_text();
    char byte = 0;
    EXPECT_FALSE(readable_byte(data, &byte));
}

} // namespace

// The account of the live arrays, which holds a filter run's arrays within the memory that its
// policy gives them, and the file in TMPDIR that takes an array past that.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "base/diagnostic.h"
#include "owned_array.h"
#include "run_program.h"
#include "scratch_file.h"

using namespace qrix;

namespace {

constexpr uint64_t KiB = 1024;

// Sets the limit to what is held now and `room` more, for one test.
struct limited_arrays {
    explicit limited_arrays(uint64_t room) : before(array_memory.limit) {
        array_memory.limit = array_memory.held + room;
    }
    ~limited_arrays() { array_memory.limit = before; }
    uint64_t before;
};

TEST(ArrayAccount, CountsWhatIsInMemoryAndTakesBackWhatIsFreed) {
    const uint64_t held = array_memory.held;
    {
        const limited_arrays limit(1024 * KiB);
        owned_array<char> first = allocate_array<char>(512 * KiB);
        ASSERT_NE(first, nullptr);
        EXPECT_FALSE(array_in_file(first));
        EXPECT_GE(array_memory.held, held + 512 * KiB);
        first = nullptr;
        EXPECT_EQ(array_memory.held, held);
        owned_array<uint64_t> second = allocate_zeroed<uint64_t>(96 * KiB);
        ASSERT_NE(second, nullptr);
        EXPECT_FALSE(array_in_file(second));
        EXPECT_EQ(second[96 * KiB - 1], 0u);
    }
    EXPECT_EQ(array_memory.held, held);
}

// Past the limit an array is a mapping of a file in TMPDIR, which the account does not count;
// where TMPDIR cannot take it, the allocation fails, with TMPDIR named as the reason.
TEST(ArrayAccount, PastTheLimitArraysLieInAFileInTmpdir) {
    const uint64_t held = array_memory.held;
    const limited_arrays limit(1024 * KiB);
    const owned_array<char> first = allocate_array<char>(512 * KiB);
    ASSERT_NE(first, nullptr);
    scratch_dir dir;
    {
        const tmpdir_scope tmpdir(dir.path);
        owned_array<uint64_t> zeroed = allocate_zeroed<uint64_t>(96 * KiB);
        ASSERT_NE(zeroed, nullptr);
        EXPECT_TRUE(array_in_file(zeroed));
        EXPECT_EQ(zeroed[0], 0u);
        EXPECT_EQ(zeroed[96 * KiB - 1], 0u);
        zeroed[5] = 9;
        EXPECT_EQ(zeroed[5], 9u);
        EXPECT_LT(array_memory.held, held + 640 * KiB);
        EXPECT_EQ(folder_contents(dir.path).size(), 0u) << "the file has no name";
    }
    {
        const tmpdir_scope gone(dir / "missing");
        EXPECT_EQ(allocate_array<char>(768 * KiB), nullptr);
        note_array_failure();
        EXPECT_EQ(std::string(base::noted_reason()), "cannot write a temporary file in '" +
                                                         dir / "missing" +
                                                         "' (TMPDIR): No such file or directory");
    }
}

// A TMPDIR in memory (tmpfs) would hold the array's pages as memory that a group cannot write
// back: past the limit the allocation fails there as memory that ran out.
TEST(ArrayAccount, ATmpdirInMemoryTakesNoArray) {
    struct statfs fs;
    if (statfs("/dev/shm", &fs) != 0 || fs.f_type != 0x01021994)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    const tmpdir_scope tmpdir("/dev/shm");
    const limited_arrays limit(64 * KiB);
    EXPECT_EQ(allocate_array<char>(128 * KiB), nullptr);
    note_array_failure();
    EXPECT_EQ(std::string(base::noted_reason()), "Cannot allocate memory");
}

// The run's temporary files take no memory on a disk; in a TMPDIR in memory each byte written
// is counted beside the arrays, a write past the limit fails as memory that ran out, and what
// the file held is taken back when it closes.
TEST(ScratchFile, InATmpdirInMemoryItsBytesAreCounted) {
    struct statfs fs;
    if (statfs("/dev/shm", &fs) != 0 || fs.f_type != 0x01021994)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    const std::string bytes(48 * KiB, 'x');
    const uint64_t held = array_memory.held;
    scratch_dir dir;
    for (const char* folder : {"/dev/shm", dir.path.c_str()}) {
        SCOPED_TRACE(folder);
        const bool in_memory = std::string(folder) == "/dev/shm";
        const tmpdir_scope tmpdir(folder);
        const limited_arrays limit(64 * KiB);
        scratch_file file = open_scratch_file();
        ASSERT_TRUE(file.valid());
        EXPECT_EQ(file.in_memory(), in_memory);
        ASSERT_TRUE(file.write(bytes.data(), bytes.size()));
        EXPECT_EQ(array_memory.held, held + (in_memory ? bytes.size() : 0));
        errno = 0;
        EXPECT_EQ(file.write(bytes.data(), bytes.size()), !in_memory);
        EXPECT_EQ(errno, in_memory ? ENOMEM : 0);
        EXPECT_EQ(lseek(file.get(), 0, SEEK_END),
                  static_cast<off_t>(bytes.size() * (in_memory ? 1 : 2)));
        scratch_file moved = std::move(file);
        file = scratch_file();
        EXPECT_EQ(array_memory.held, held + (in_memory ? bytes.size() : 0));
        moved = scratch_file();
        EXPECT_EQ(array_memory.held, held);
    }
}

// A block that grows in memory is counted beside the one it may be moved from; past the limit
// it moves into a file with what it held, and goes on growing there. A growth that nothing
// takes leaves the array as it was.
TEST(ArrayAccount, GrowthMovesIntoAFilePastTheLimit) {
    const uint64_t held = array_memory.held;
    scratch_dir dir;
    {
        const tmpdir_scope tmpdir(dir.path);
        const limited_arrays limit(1024 * KiB);
        owned_array<uint32_t> items = allocate_array<uint32_t>(64 * KiB); // 256 KiB
        ASSERT_NE(items, nullptr);
        items[0] = 7;
        EXPECT_TRUE(resize_array(&items, 128 * KiB)); // 512 KiB beside 256
        EXPECT_FALSE(array_in_file(items));
        items[128 * KiB - 1] = 8;
        EXPECT_TRUE(resize_array(&items, 160 * KiB)); // 640 KiB beside 512: in a file
        EXPECT_TRUE(array_in_file(items));
        EXPECT_EQ(array_memory.held, held);
        items[160 * KiB - 1] = 9;
        EXPECT_TRUE(resize_array(&items, 1024 * KiB));
        EXPECT_EQ(items[0], 7u);
        EXPECT_EQ(items[128 * KiB - 1], 8u);
        EXPECT_EQ(items[160 * KiB - 1], 9u);
        {
            const tmpdir_scope gone(dir / "missing");
            owned_array<uint32_t> other = allocate_array<uint32_t>(64 * KiB);
            ASSERT_NE(other, nullptr);
            other[3] = 5;
            EXPECT_FALSE(resize_array(&other, 512 * KiB));
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(other[3], 5u);
        }
    }
    EXPECT_EQ(array_memory.held, held);
}

// An array handed over to another owner leaves the account, and says how to free it.
TEST(ArrayAccount, HandedOverArraysSayHowTheyAreFreed) {
    const uint64_t held = array_memory.held;
    scratch_dir dir;
    const tmpdir_scope tmpdir(dir.path);
    const limited_arrays limit(64 * KiB);
    owned_array<char> small = allocate_array<char>(KiB);
    owned_array<char> large = allocate_array<char>(128 * KiB);
    ASSERT_TRUE(small != nullptr && large != nullptr);
    ASSERT_TRUE(array_in_file(large));
    uint64_t mapped = 1;
    std::free(release_uncounted(&small, &mapped));
    EXPECT_EQ(mapped, 0u);
    EXPECT_EQ(array_memory.held, held);
    char* block = release_uncounted(&large, &mapped);
    EXPECT_GE(mapped, 128 * KiB);
    EXPECT_EQ(munmap(block, mapped), 0);
}

} // namespace

// The filter's policy from what the system reports, and a run on an input that is not in
// memory, end to end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "filter_policy.h"
#include "messages.h"
#include "run_program.h"

using namespace qrix;

namespace {

constexpr uint64_t MiB = uint64_t{1} << 20;

TEST(FilterPolicy, FollowsResidencyAndRoom) {
    constexpr uint64_t window_batch = rank_window * bytes_per_batched_entry;
    const struct {
        const char* name;
        system_report report;
        uint64_t lines;
        uint64_t store, disk, batch;
        bool fits;
    } cases[] = {
        // In memory: records are copied straight from the input; nothing is stored. Entries are
        // placed in file order for a short list, in sorted batches of one per two lines for a
        // long one.
        {"resident", {true, 64 * 1024 * MiB}, 1000, 0, 0, 0, true},
        {"resident, a long list", {true, 64 * 1024 * MiB}, 400000, 0, 0, 200000, true},
        {"resident, a longer list", {true, 64 * 1024 * MiB}, 4000000, 0, 0, 1 << 19, true},
        // Not in memory: a store of at most 256 MiB, going on on disk; entries are placed in
        // file order, a window at a time, before its pages go.
        {"away, room to spare", {false, 64 * 1024 * MiB}, 1000, 256 * MiB, UINT64_MAX, 0, true},
        // A third of what the output buffers, the list, its sorts' counters and the batch
        // leave, at least a MiB.
        {"away, in a group",
         {false, 96 * MiB},
         100000,
         (96 * MiB - output_buffer_bytes - 100000 * bytes_per_line - long_list_sort_bytes -
          window_batch) /
             3,
         UINT64_MAX,
         0,
         true},
        {"away, a third of 7 MiB",
         {false, 24 * MiB},
         0,
         (7 * MiB - window_batch) / 3,
         UINT64_MAX,
         0,
         true},
        // The list and the buffers must fit with an eighth of the room to spare.
        {"resident, list too long", {true, 64 * MiB}, 500000, 0, 0, 250000, false},
        // The block is never smaller than a MiB; with it, the run would not fit.
        {"away, no room for the block", {false, 20 * MiB}, 1000, MiB, UINT64_MAX, 0, false},
        {"resident, just room", {true, 24 * MiB}, 1000, 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const filter_policy p = policy_for(c.report, c.lines);
        EXPECT_EQ(p.copies, c.report.resident ? copy_route::from_view : copy_route::through_store);
        EXPECT_EQ(p.block_bytes, c.store);
        EXPECT_EQ(p.store_disk_bytes, c.disk);
        EXPECT_EQ(p.collecting,
                  c.batch == 0 ? collect_order::file_order : collect_order::sorted_batches);
        EXPECT_EQ(p.batch_entries, c.batch);
        EXPECT_EQ(p.input_not_in_memory, !c.report.resident);
        EXPECT_EQ(p.fits, c.fits);
    }
    // A line's number takes 32 bits: a longer list is out of memory, whatever the room.
    EXPECT_TRUE(policy_for({true, UINT64_MAX}, most_list_lines).fits);
    EXPECT_FALSE(policy_for({true, UINT64_MAX}, most_list_lines + 1).fits);
    EXPECT_FALSE(policy_for({false, UINT64_MAX}, most_list_lines + 1).fits);
}

// A stream is read once: every record found is stored, in a block of at most 256 MiB going on
// on disk, whatever the list, and its entries are placed a window at a time as they are read.
TEST(FilterPolicy, StoresEveryStream) {
    for (const uint64_t lines : {uint64_t{0}, uint64_t{1000}, uint64_t{4000000}}) {
        SCOPED_TRACE(lines);
        const filter_policy p = stream_policy(64 * 1024 * MiB, lines);
        EXPECT_EQ(p.copies, copy_route::through_store);
        EXPECT_EQ(p.block_bytes, 256 * MiB);
        EXPECT_EQ(p.store_disk_bytes, UINT64_MAX);
        EXPECT_EQ(p.collecting, collect_order::file_order);
        EXPECT_FALSE(p.input_not_in_memory);
        EXPECT_TRUE(p.fits);
    }
    EXPECT_FALSE(stream_policy(16 * MiB, 1000).fits);
}

// The arrays in memory leave an eighth of the room, and at least 16 MiB, to the page cache,
// unless the run needs more of them from its start.
TEST(FilterPolicy, ArraysLeaveThePageCacheItsShare) {
    EXPECT_EQ(stream_policy(64 * MiB, 1000).array_limit, 48 * MiB);
    EXPECT_EQ(policy_for({true, 1024 * MiB}, 1000).array_limit, 896 * MiB);
    const filter_policy small = policy_for({true, 24 * MiB}, 1000);
    EXPECT_TRUE(small.fits);
    EXPECT_GT(small.array_limit, 8 * MiB);
    EXPECT_LE(small.array_limit, 21 * MiB);
}

// Whether the file's pages are out of memory, after asking the kernel to drop them.
bool evicted(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    const off_t size = lseek(fd, 0, SEEK_END);
    void* map = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return false;
    const size_t pages = (static_cast<size_t>(size) + page_size() - 1) / page_size();
    std::string in_memory(pages, '\0');
    const bool told = mincore(map, static_cast<size_t>(size),
                              reinterpret_cast<unsigned char*>(in_memory.data())) == 0;
    munmap(map, static_cast<size_t>(size));
    size_t resident = 0;
    for (const char page : in_memory)
        resident += static_cast<unsigned char>(page) & 1;
    return told && resident < pages / 10;
}

// The run's table and filtered FASTA in dir are byte for byte those of the run without a
// limit, want.tab and want.fa.
void expect_unlimited_outputs(const scratch_dir& dir) {
    EXPECT_EQ(first_difference(read_file(dir / "t.tab"), read_file(dir / "want.tab")), "");
    EXPECT_EQ(first_difference(read_file(dir / "f.fa"), read_file(dir / "want.fa")), "");
}

// The input dropped from memory before the run: the records matched are stored as the pass
// meets them, and the outputs are byte for byte those of a run on the input in memory,
// repeated IDs, a wrapped record and a list against file order included.
TEST(FilterEvicted, WritesWhatTheResidentRunWrites) {
    scratch_dir dir;
    std::string text, list;
    for (int i = 0; i < 40000; ++i) {
        text += cat(">id", std::to_string(i * 7919 % 40000), "\tdesc ", std::to_string(i), "\n",
                    std::string(100 + i % 150, "ACGT"[i % 4]), "\n");
        if (i % 9 == 0) text += cat(">id", std::to_string(i), "\tagain\nTT\n");
    }
    text += ">wrapped\nAC\nGT\n";
    for (int i = 39999; i >= 0; i -= 3)
        list += cat("id", std::to_string(i), i % 5 == 0 ? "\tx\n" : "\n");
    list += "wrapped\nnone\nid9\n";
    write_file(dir / "in.fa", text);
    write_file(dir / "ids.txt", list);
    const run_result resident =
        run_program(QRIX_PATH, {"in.fa", "ids.txt", "want.tab", "want.fa"}, dir.path);
    ASSERT_EQ(resident.status, 0) << resident.out;
    if (!evicted(dir / "in.fa")) GTEST_SKIP() << "this file system keeps the input in memory";
    const run_result away = run_program(QRIX_PATH, {"in.fa", "ids.txt", "t.tab", "f.fa"}, dir.path);
    EXPECT_EQ(away.status, 0);
    EXPECT_EQ(away.out, resident.out);
    EXPECT_EQ(away.err, "");
    expect_unlimited_outputs(dir);
    EXPECT_NE(resident.out.find("WARNING: Questionable fasta formatting"), std::string::npos);
}

#ifndef TESTS_UNDER_ASAN
run_result run_in_group(const memory_group& group, const std::vector<std::string>& args,
                        const std::string& dir) {
    std::vector<std::string> shell = {"-c", group.enter() + "exec \"$0\" \"$@\"", QRIX_PATH};
    shell.insert(shell.end(), args.begin(), args.end());
    return run_program("/bin/sh", shell, dir);
}

// A list that the policy once counted at 104 bytes a line, which with the sorted batch filled
// seven eighths of this group, now runs in it, with the outputs of a run without a limit.
TEST(FilterMemoryGroup, LongListFitsWhereItOnceDidNot) {
    constexpr uint64_t lines = 500000;
    const memory_group group(80 * MiB);
    if (!group.made()) GTEST_SKIP() << "no memory group can be made here";
    scratch_dir dir;
    std::string text, list;
    for (uint64_t i = 0; i < lines; ++i) {
        text += cat(">r", std::to_string(i * 7919 % lines), "\nACGT\n");
        list += cat("r", std::to_string(i), "\n");
    }
    write_file(dir / "in.fa", text);
    write_file(dir / "ids.txt", list);
    const run_result free_run =
        run_program(QRIX_PATH, {"in.fa", "ids.txt", "want.tab", "want.fa"}, dir.path);
    ASSERT_EQ(free_run.status, 0) << free_run.out;
    const run_result r = run_in_group(group, {"in.fa", "ids.txt", "t.tab", "f.fa"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, free_run.out);
    expect_unlimited_outputs(dir);
}

// Matches of one ID are held until the run knows which one the search meets, and each costs
// memory whatever the list. Past the memory that the run was given, they and the arrays that
// order them go on in TMPDIR, from a file and from a pipe, with the outputs of a run without a
// limit, where they once filled the group and the run was killed. Where TMPDIR cannot take
// them, the run ends out of memory and names TMPDIR.
TEST(FilterMemoryGroup, MatchesOfOneIdGoOnInTmpdirPastTheGroup) {
    const struct {
        const char* name;
        std::string record;
        uint64_t copies;
        const char* list;
    } cases[] = {
        {"empty records, the empty ID", ">\n", 2000000, "\n"},
        {"equal records", ">same\nACGTACGTAC\n", 1000000, "same\n"},
    };
    const memory_group group(64 * MiB);
    if (!group.made()) GTEST_SKIP() << "no memory group can be made here";
    const std::string run = "exec \"$0\" in.fa ids.txt t.tab f.fa";
    const std::string piped = "cat in.fa | \"$0\" /dev/stdin ids.txt t.tab f.fa";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        std::string text;
        text.reserve(c.record.size() * c.copies);
        for (uint64_t i = 0; i < c.copies; ++i)
            text += c.record;
        write_file(dir / "in.fa", text);
        write_file(dir / "ids.txt", c.list);
        const run_result free_run =
            run_program(QRIX_PATH, {"in.fa", "ids.txt", "want.tab", "want.fa"}, dir.path);
        ASSERT_EQ(free_run.status, 0);
        ASSERT_NE(free_run.out.find("Considered 1 records (1 written, 0 skipped)"),
                  std::string::npos);
        for (const std::string& command : {run, piped}) {
            SCOPED_TRACE(command);
            const run_result r =
                run_program("/bin/sh", {"-c", group.enter() + command, QRIX_PATH}, dir.path);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            expect_unlimited_outputs(dir);
        }
        const run_result r = run_program(
            "/bin/sh", {"-c", group.enter() + "export TMPDIR=\"$PWD/none\"; " + run, QRIX_PATH},
            dir.path);
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_EQ(r.out.substr(0, banner.size()), banner);
        EXPECT_TRUE(r.out.ends_with(out_of_memory)) << r.out;
        EXPECT_EQ(r.err,
                  cat("qrix: cannot hold the lookup of 'ids.txt': cannot write a temporary ",
                      "file in '", dir.path, "/none' (TMPDIR): No such file or directory\n"));
        EXPECT_EQ(read_file(dir / "t.tab"), "");
        EXPECT_EQ(read_file(dir / "f.fa"), "");
    }
}

// A TMPDIR in memory (tmpfs) holds the files of a run as memory that a group can never write
// back. Its bytes are counted as the run's memory: a pipe whose records found, or whose window,
// outgrow the group ends out of memory, writing nothing, and a file that is not in memory gives
// up its store there and copies from the input, with the outputs of a run without a limit.
// Those runs were killed by the group once.
TEST(FilterMemoryGroup, ATmpdirInMemoryCountsAsTheRunsMemory) {
    struct statfs fs;
    if (statfs("/dev/shm", &fs) != 0 || fs.f_type != 0x01021994)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    const memory_group group(64 * MiB);
    if (!group.made()) GTEST_SKIP() << "no memory group can be made here";
    scratch_dir dir;
    std::string text;
    const std::string record = cat(">same\n", std::string(100, 'A'), "\n");
    for (int i = 0; i < 500000; ++i)
        text += record;
    write_file(dir / "in.fa", text);
    write_file(dir / "ids.txt", "same\n");
    const run_result free_run =
        run_program(QRIX_PATH, {"in.fa", "ids.txt", "want.tab", "want.fa"}, dir.path);
    ASSERT_EQ(free_run.status, 0);
    const std::string in_memory = group.enter() + "export TMPDIR=/dev/shm; ";
    const run_result piped = run_program(
        "/bin/sh",
        {"-c", in_memory + "cat in.fa | \"$0\" /dev/stdin ids.txt t.tab f.fa", QRIX_PATH},
        dir.path);
    EXPECT_EQ(piped.status, 3) << piped.out;
    EXPECT_TRUE(piped.out.ends_with(out_of_memory)) << piped.out;
    EXPECT_EQ(piped.err, "qrix: cannot hold the lookup of 'ids.txt': Cannot allocate memory\n");
    EXPECT_EQ(read_file(dir / "f.fa"), "");
    // A table run's window that outgrows the group, a header of 80 MB, the same way.
    write_file(dir / "long.fa", cat(">", std::string(80 << 20, 'h'), "\nAC\n"));
    const run_result table = run_program(
        "/bin/sh", {"-c", in_memory + "cat long.fa | \"$0\" /dev/stdin t.tab", QRIX_PATH},
        dir.path);
    EXPECT_EQ(table.status, 3) << table.out;
    EXPECT_EQ(table.err, "qrix: cannot read input '/dev/stdin': cannot write a temporary file in "
                         "'/dev/shm' (TMPDIR): Cannot allocate memory\n");
    if (!evicted(dir / "in.fa")) GTEST_SKIP() << "this file system keeps the input in memory";
    const run_result mapped = run_program(
        "/bin/sh", {"-c", in_memory + "exec \"$0\" in.fa ids.txt t.tab f.fa", QRIX_PATH}, dir.path);
    EXPECT_EQ(mapped.status, 0) << mapped.err;
    EXPECT_EQ(mapped.out, free_run.out);
    expect_unlimited_outputs(dir);
}

// Records found of a stream that outgrow what an address-space limit leaves cannot be mapped
// back from their file, nor can the text kept after records that only it can order (one inside
// a line, its twin followed by a line that is no header), kept from them to the end of a long
// pipe: that is a want of memory (status 3), not a TMPDIR that took nothing. Without the limit
// both runs complete.
TEST(FilterAddressSpace, StoreAndKeptTextPastTheLimitAreOutOfMemory) {
    const struct {
        const char* name;
        const char* head;   // before a million records of 96 bases
        const char* record; // their ID
        const char* list;
        const char* table; // of the run without the limit
    } cases[] = {
        {"records found", "", "x", "x\n", "x\t96\n"},
        {"kept text", ">s\nCC\nx>u\nAC\nG\n>u\nAC\nG\n", "r", "u\n", "u\t2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        std::string text = c.head;
        for (int i = 0; i < 1000000; ++i)
            text += cat(">", c.record, "\n", std::string(96, 'A'), "\n");
        write_file(dir / "in.fa", text);
        write_file(dir / "ids.txt", c.list);
        text.clear();
        const run_result r = run_program(
            "/bin/sh",
            {"-c", "cat in.fa | (ulimit -v 102400; exec \"$0\" /dev/stdin ids.txt t.tab f.fa)",
             QRIX_PATH},
            dir.path);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_TRUE(r.out.ends_with(out_of_memory)) << r.out;
        EXPECT_EQ(r.err, "qrix: cannot hold the lookup of 'ids.txt': Cannot allocate memory\n");
        EXPECT_EQ(read_file(dir / "f.fa"), "");
        const run_result free_run =
            run_program(QRIX_PATH, {"in.fa", "ids.txt", "t.tab", "f.fa"}, dir.path);
        EXPECT_EQ(free_run.status, 0) << free_run.err;
        EXPECT_EQ(read_file(dir / "t.tab"), c.table);
    }
}
#endif

} // namespace

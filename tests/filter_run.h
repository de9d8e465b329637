// The whole filter over a text and a list held in memory, under a policy the test chooses,
// with what it wrote: the policies that the system would pick on other machines, from tests.
#pragma once
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "input_reader.h"
#include "list_lookup.h"
#include "out_stream.h"
#include "text_view.h"

namespace filter_run {

// A stream into a temporary file that `file` reads back once the stream is finished.
inline void open_temporary(qrix::out_stream* out, FILE** file) {
    *file = tmpfile();
    ASSERT_NE(*file, nullptr);
    ASSERT_TRUE(out->open(qrix::owned_file(fdopen(dup(fileno(*file)), "wb")), 1 << 10));
}

inline std::string drain(FILE* f) {
    std::string bytes;
    rewind(f);
    char block[1 << 12];
    for (size_t got; (got = fread(block, 1, sizeof block, f)) > 0;)
        bytes.append(block, got);
    fclose(f);
    return bytes;
}

struct outputs {
    std::string fasta, table;
    qrix::filter_summary summary{0, 0, false, {}};
    uint64_t entries = 0;
    bool stored = false, stored_in_memory = false;
};

// An input in memory (entries placed in sorted batches of three, so that batches end
// everywhere; copies straight in list order), or one that is not (a window's entries placed
// in file order, the records stored as they are met in a block of `block` bytes, else copied
// through an arena of that size).
inline qrix::filter_policy policy(bool in_memory, uint64_t block, uint64_t disk = UINT64_MAX) {
    using qrix::collect_order, qrix::copy_route;
    return {.copies = in_memory ? copy_route::from_view : copy_route::through_store,
            .collecting = in_memory ? collect_order::sorted_batches : collect_order::file_order,
            .block_bytes = in_memory ? 0 : block,
            .store_disk_bytes = in_memory ? 0 : disk,
            .batch_entries = in_memory ? uint64_t{3} : 0,
            .input_not_in_memory = !in_memory,
            .fits = true};
}

// Policies that together take every path: in memory; not in memory with a block that holds
// every record, with blocks that spill the store to its file after a few records or at the
// first (copied through runs of that size), with a store that gives up at its block (copied
// from the input in bands); and two of them with every array of the pass in a file.
// The same policy with no memory for the pass's arrays: every one of them lies in a file.
inline qrix::filter_policy arrays_in_files(qrix::filter_policy p) {
    p.array_limit = 0;
    return p;
}

inline std::vector<qrix::filter_policy> every_path(uint64_t small_block) {
    return {policy(true, 0),
            policy(false, 1 << 20),
            policy(false, small_block),
            policy(false, 1),
            policy(false, small_block, 0),
            arrays_in_files(policy(true, 0)),
            arrays_in_files(policy(false, small_block))};
}

inline std::string describe(const qrix::filter_policy& p) {
    return "block " + std::to_string(p.block_bytes) + " disk " +
           std::to_string(p.store_disk_bytes) + " away " + std::to_string(p.input_not_in_memory) +
           " array limit " + std::to_string(p.array_limit);
}

// The copies of a finished pass, from `text` (the input, or a stream's store).
inline outputs write_outputs(const qrix::filter_policy& p, qrix::text_view text,
                             qrix::filter_work* work) {
    outputs got;
    got.entries = qrix::filter_entries(*work);
    got.stored = qrix::filter_stored(*work);
    got.stored_in_memory = qrix::filter_stored_in_memory(*work);
    qrix::out_stream table, fasta;
    FILE *table_file = nullptr, *fasta_file = nullptr;
    open_temporary(&table, &table_file);
    open_temporary(&fasta, &fasta_file);
    EXPECT_TRUE(qrix::filter_write(p, text, work, &table, &fasta, &got.summary));
    EXPECT_TRUE(table.finish());
    EXPECT_TRUE(fasta.finish());
    got.fasta = drain(fasta_file);
    got.table = drain(table_file);
    return got;
}

inline outputs run(qrix::text_view input, qrix::text_view list, const qrix::filter_policy& p) {
    qrix::filter_work work;
    qrix::input_reader reader(input);
    EXPECT_EQ(qrix::filter_collect(p, &reader, list, &work), qrix::stream_pass::done);
    return write_outputs(p, input, &work);
}

// The filter over the text read as a stream in blocks of `block` bytes, as for a pipe: every
// match stored as the pass meets it. *pass tells how the pass ended, *read_kept_text whether
// it ordered equal records by the text the store kept; the outputs are written only when it
// is done.
inline outputs run_stream(const std::string& text, qrix::text_view list, uint64_t block,
                          uint64_t store_block, qrix::stream_pass* pass,
                          bool* read_kept_text = nullptr) {
    FILE* file = tmpfile();
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(fwrite(text.data(), 1, text.size(), file), text.size());
    fflush(file);
    rewind(file);
    qrix::input_reader input;
    EXPECT_EQ(input.open_stream(fileno(file), block), qrix::stream_status::ok);
    qrix::filter_policy p = policy(false, store_block);
    p.input_not_in_memory = false;
    qrix::filter_work work;
    *pass = qrix::filter_collect(p, &input, list, &work);
    fclose(file);
    if (read_kept_text != nullptr)
        *read_kept_text = *pass == qrix::stream_pass::done && qrix::filter_read_kept_text(work);
    if (*pass != qrix::stream_pass::done) return outputs{};
    return write_outputs(p, qrix::stored_text(work), &work);
}

} // namespace filter_run

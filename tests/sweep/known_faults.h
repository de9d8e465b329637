// Runs of the sweep that found a fault, named, with what they found. A fixed one must hold
// like every other run, and is reported by its name if it fails again; an open one is
// reported as known instead of failed until its fix lands, and the sweep notes when it holds.
// (brk is not swept at all: see failures_by_call.)
#pragma once
#include <cstring>
#include <string>
#include <vector>

struct known_fault {
    const char* name;
    const char* run;     // a run of the set; a name ending in '*' matches every run it begins
    const char* kind;    // the call, as in the sweep's lines
    const char* failure; // the errno name, or "short"
    unsigned long k;     // the k-th call of its kind after the marker; 0: every one
    bool messages_only;  // only writes of messages and diagnostic lines
    const char* shows;   // open ones: what the sweep says of the run, in part
    bool fixed;
    const char* found;
};

inline const std::vector<known_fault>& known_faults() {
    static const std::vector<known_fault> table = {
        // Fixed: out_stream wrote through the C library's stream, whose write gives up on
        // EINTR; it now writes to the descriptor with write_all, which retries.
        {"qrix_table_write_interrupted", "qrix-table-file", "write", "EINTR", 3, false, "", true,
         "the table's write, interrupted, ended the run with \"Could not write output.\""},
        {"qrix_table_write_interrupted_gzip", "qrix-table-gzip", "write", "EINTR", 4, false, "",
         true, "the same, after the decoded copy was written"},
        {"qrix_table_to_stdout_write_interrupted", "qrix-table-to-stdout", "write", "EINTR", 4,
         false, "", true, "the same, with the table on standard output"},
        {"qrix_filter_table_write_interrupted", "qrix-filter-file", "write", "EINTR", 4, false, "",
         true, "filter mode's table write, interrupted, ended the run"},
        {"qrix_filtered_write_interrupted", "qrix-filter-file", "write", "EINTR", 5, false, "",
         true, "the filtered FASTA's write, interrupted, ended the run"},

        // Fixed: the messages were printed through the C library's stream, which drops a line
        // whose write is interrupted; they are now written with write(2), retried.
        {"qrix_message_write_interrupted", "qrix*", "write", "EINTR", 0, true, "", true,
         "a message whose write is interrupted is lost (the banner, a count, \"Done.\")"},

        // Fixed: when standard output or an output's name could not be examined, qrix took the
        // output for another file than standard output, and its messages landed in the data;
        // they now go to standard error, where they are only misplaced.
        {"qrix_table_stdout_fstat_failed", "qrix-table-to-stdout", "newfstatat", "EIO", 1, false,
         "", true,
         "fstat of standard output fails: the messages go into the table on standard output"},
        {"qrix_table_stdout_stat_failed", "qrix-table-to-stdout", "newfstatat", "EIO", 2, false, "",
         true, "stat of /dev/stdout fails: the messages go into the table on standard output"},
        {"qrix_filter_stdout_fstat_failed", "qrix-filter-to-stdout", "newfstatat", "EIO", 1, false,
         "", true, "fstat of standard output fails: the messages go into the filtered FASTA"},
        {"qrix_filter_stdout_stat_failed", "qrix-filter-to-stdout", "newfstatat", "EIO", 3, false,
         "", true, "stat of /dev/stdout fails: the messages go into the filtered FASTA"},

        // Fixed: a list's file read whole through a string that could not be allocated ended
        // the run by an uncaught exception; the memory room it was read for is then unknown.
        {"qrix_memory_room_allocation", "qrix-filter*", "alloc", "ENOMEM", 0, false, "", true,
         "the memory room's text, not allocated, aborted the run (signal 6)"},

        // Fixed: an allocation that failed in a decoding library was reported as a damaged
        // stream, since the decoders had one failure for both; decoder_read now tells it apart.
        {"bzip2_allocation_reported_as_read", "parvel-bz2*", "alloc", "ENOMEM", 0, false, "", true,
         "libbz2's allocations, failed, ended the run with \"Could not read input.\""},
        {"xz_allocation_reported_as_read", "parvel-xz*", "alloc", "ENOMEM", 0, false, "", true,
         "liblzma's allocations, failed, ended the run with \"Could not read input.\""},
        {"zstd_allocation_reported_as_read", "parvel-zst*", "alloc", "ENOMEM", 0, false, "", true,
         "libzstd's allocations, failed, ended the run with \"Could not read input.\""},

        // Fixed: the output's stream (fdopen) could not be allocated, and the run ended as if
        // the output could not be opened.
        {"qrix_output_stream_allocation", "qrix*", "alloc", "ENOMEM", 0, false, "", true,
         "fdopen's allocation, failed, ends the run with \"Check filenames.\", status 2"},
    };
    return table;
}

inline bool run_matches(const char* pattern, const std::string& run) {
    const size_t n = std::strlen(pattern);
    if (n > 0 && pattern[n - 1] == '*') return run.compare(0, n - 1, pattern, n - 1) == 0;
    return run == pattern;
}

inline const known_fault* find_known_fault(const std::string& run, const std::string& kind,
                                           const std::string& failure, unsigned long k,
                                           bool on_messages, const std::string& said) {
    for (const known_fault& f : known_faults())
        if (run_matches(f.run, run) && kind == f.kind && failure == f.failure &&
            (f.k == 0 || f.k == k) && (!f.messages_only || on_messages) &&
            (said.empty() || said.find(f.shows) != std::string::npos))
            return &f;
    return nullptr;
}

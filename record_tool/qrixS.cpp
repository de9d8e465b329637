// qrix: writes the table of a linear FASTA file's records, or copies the records that an ID
// list names into a filtered FASTA with a table of their IDs and lengths.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "list_lookup.h"
#include "messages.h"
#include "out_stream.h"
#include "owned_fd.h"
#include "source_watch.h"
#include "table_scan.h"
#include "text_stream.h"
#include "text_view.h"

namespace qrix {
namespace {

// One read of an input that is read as a stream. As measured from a pipe, windows of 1 MiB,
// which the scan finds still in the core's cache after the read, were as fast as 2 and
// 4 MiB and faster than 16 MiB, in a quarter of the memory of 4 MiB.
constexpr uint64_t stream_block = 1 << 20;

// A mapped file that another process truncates raises SIGBUS on the first read past its new
// end; the run then ends with a message instead of a bus error.
void on_bus_error(int) {
    end_on_input_change_signal();
}

void catch_bus_errors() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_bus_error;
    sigaction(SIGBUS, &action, nullptr);
}

bool same_file(int fd, int other, bool regular_only) {
    struct stat a, b;
    if (fd < 0 || other < 0 || fstat(fd, &a) != 0 || fstat(other, &b) != 0) return false;
    const bool kind = regular_only
                          ? S_ISREG(a.st_mode)
                          : S_ISREG(a.st_mode) || S_ISFIFO(a.st_mode) || S_ISSOCK(a.st_mode);
    return kind && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens an output as "wb" would, except that a file that is also one of the inputs is
// detected before it is emptied, and then left exactly as it was. Only a file that holds
// bytes is emptied: the file system takes the emptying of a file as the sign of a rewrite and
// forces the whole new content to disk when it is closed.
owned_file open_output(const char* path, const owned_fd& input, const owned_fd& list) {
    owned_fd fd(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid()) return nullptr;
    struct stat st;
    if (same_file(fd.get(), input.get(), true) || same_file(fd.get(), list.get(), true) ||
        fstat(fd.get(), &st) != 0 ||
        (S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd.get(), 0) != 0))
        return nullptr;
    owned_file file(fdopen(fd.get(), "wb"));
    if (file != nullptr) static_cast<void>(fd.release());
    return file;
}

// Both outputs in one file that keeps what is written (not a terminal or /dev/null) would
// write the two streams over each other.
bool outputs_collide(const owned_file& table, const owned_file& filtered) {
    return same_file(fileno(table.get()), fileno(filtered.get()), false);
}

// A damaged compressed input is a failed read; a list's failures all have the list's line.
outcome view_failure(view_status status, outcome unreadable) {
    if (status == view_status::out_of_memory) return outcome::out_of_memory;
    if (status == view_status::undecodable && unreadable == outcome::cannot_open)
        return outcome::not_read;
    return unreadable;
}

// As for a view: an input that cannot be read is reported as one that cannot be opened, a
// damaged compressed one as a failed read.
outcome stream_failure(stream_status status) {
    switch (status) {
    case stream_status::undecodable:
        return outcome::not_read;
    case stream_status::out_of_memory:
        return outcome::out_of_memory;
    case stream_status::ok:
    case stream_status::end:
    case stream_status::unreadable:
        break;
    }
    return outcome::cannot_open;
}

outcome finish_outputs(const source_watch& sources, out_stream* table, out_stream* filtered) {
    if (sources.changed()) return outcome::input_changed;
    bool written = table->finish();
    if (filtered != nullptr) written = filtered->finish() && written;
    return written ? outcome::done : outcome::not_written;
}

outcome report_table(const table_result& result, const source_watch& sources, out_stream* table) {
    if (sources.changed()) return outcome::input_changed;
    if (result.malformed) return outcome::malformatted; // the rows so far reach the file
    say_count("Considered %llu records\n", result.records);
    if (result.questionable) say("WARNING: Questionable fasta formatting");
    return finish_outputs(sources, table, nullptr);
}

outcome run_table(text_view input, const source_watch& sources, out_stream* table) {
    const table_result result = table_scan(input, table);
    return report_table(result, sources, table);
}

// An input that is not a plain file of known size is read a window at a time, so that
// neither memory nor a decoded copy on disk grows with it. A regular file is still watched:
// a file that reports no size may grow, and a compressed one may be rewritten, while read.
outcome run_table_stream(int input_fd, owned_file table_file) {
    source_watch sources;
    sources.watch(input_fd);
    text_stream input;
    const stream_status opened = input.open(input_fd, stream_block);
    if (opened != stream_status::ok) return stream_failure(opened);
    out_stream table;
    if (!table.open(std::move(table_file), table_buffer_bytes)) return outcome::out_of_memory;
    table_result result;
    const stream_status status = table_scan_stream(&input, &table, &result);
    if (sources.changed()) return outcome::input_changed;
    if (status != stream_status::ok) return stream_failure(status);
    return report_table(result, sources, &table);
}

// The list is viewed before the index is built, so that a list that can't be read ends the
// run before any work on the input.
outcome run_filter(text_view input, const owned_fd& list_fd, source_watch* sources,
                   out_stream* table, owned_file filtered_file) {
    mapped_text list;
    const view_status status = view_list(list_fd.get(), &list);
    if (status != view_status::ok) return view_failure(status, outcome::list_unreadable);
    sources->watch(list_fd.get());
    const filter_policy policy =
        policy_for(report_system(input), input, list_line_count(list.view()));
    filter_work work;
    if (!filter_collect(policy, input, list.view(), &work)) return outcome::out_of_memory;
    say_count("There were %llu records in the fasta.\n", filter_entries(work));
    out_stream filtered;
    if (!filtered.open(std::move(filtered_file), filtered_buffer_bytes))
        return outcome::out_of_memory;
    filter_summary summary;
    if (!filter_write(policy, input, &work, table, &filtered, &summary))
        return outcome::out_of_memory;
    if (sources->changed()) return outcome::input_changed;
    say_counts("Considered %llu records (%llu written, %llu skipped)\n",
               summary.written + summary.skipped, summary.written, summary.skipped);
    if (summary.questionable) say("WARNING: Questionable fasta formatting");
    return finish_outputs(*sources, table, &filtered);
}

// Everything a run holds lives here and is released when it returns, after its work; the
// outputs hand what they gathered to their files on every path out.
outcome run(bool filter, char** argv) {
    const owned_fd input_fd(open(argv[1], O_RDONLY | O_CLOEXEC));
    const owned_fd list_fd(filter ? open(argv[2], O_RDONLY | O_CLOEXEC) : -1);
    owned_file table_file = open_output(argv[filter ? 3 : 2], input_fd, list_fd);
    owned_file filtered_file = filter ? open_output(argv[4], input_fd, list_fd) : nullptr;
    if (!input_fd.valid() || table_file == nullptr ||
        (filter && (filtered_file == nullptr || outputs_collide(table_file, filtered_file))))
        return outcome::cannot_open;
    if (!filter && read_as_stream(input_fd.get()))
        return run_table_stream(input_fd.get(), std::move(table_file));
    mapped_text input;
    const view_status status = view_input(input_fd.get(), &input);
    if (status != view_status::ok) return view_failure(status, outcome::cannot_open);
    source_watch sources;
    sources.watch(input_fd.get());
    out_stream table;
    if (!table.open(std::move(table_file), table_buffer_bytes)) return outcome::out_of_memory;
    if (!filter) return run_table(input.view(), sources, &table);
    if (!list_fd.valid()) return outcome::list_unreadable;
    return run_filter(input.view(), list_fd, &sources, &table, std::move(filtered_file));
}

} // namespace
} // namespace qrix

int main(int argc, char** argv) {
    using namespace qrix;
    // Messages go out as they are printed, so that one written from the signal handler
    // follows them in order.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool filter = argc == 5;
    if ((argc == 3 || filter) && output_is_standard_output(argv + (filter ? 3 : 2), filter ? 2 : 1))
        send_messages_to_standard_error();
    catch_bus_errors();
    say("This is Quenrix (qrix) v0.91");
    if (argc != 3 && !filter) return report(outcome::usage);
    return report(run(filter, argv));
}

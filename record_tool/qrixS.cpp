// qrix: writes the table of a linear FASTA file's records, or copies the records that an ID
// list names into a filtered FASTA with a table of their IDs and lengths.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "base/bus_error.h"
#include "base/diagnostic.h"
#include "base/progress_meter.h"
#include "base/standard_streams.h"
#include "list_lookup.h"
#include "memory_room.h"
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

constexpr const char changed_reason[] = "the file changed while it was read";

// The files of a run by their names as given; list and filtered are null in table mode.
struct file_names {
    const char* input;
    const char* list;
    const char* table;
    const char* filtered;
};

file_names names_of(bool filter, char** argv) {
    if (filter) return {argv[1], argv[2], argv[3], argv[4]};
    return {argv[1], nullptr, argv[2], nullptr};
}

bool same_file(int fd, int other, bool regular_only) {
    struct stat a, b;
    if (fd < 0 || other < 0 || fstat(fd, &a) != 0 || fstat(other, &b) != 0) return false;
    const bool kind = regular_only
                          ? S_ISREG(a.st_mode)
                          : S_ISREG(a.st_mode) || S_ISFIFO(a.st_mode) || S_ISSOCK(a.st_mode);
    return kind && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

owned_file refused(const char* reason) {
    base::note_reason(reason);
    return nullptr;
}

owned_file failed_with_errno() {
    base::note_errno(errno);
    return nullptr;
}

// Opens an output as "wb" would, except that a file that is also one of the inputs is
// detected before it is emptied, and then left exactly as it was. Only a file that holds
// bytes is emptied: the file system takes the emptying of a file as the sign of a rewrite and
// forces the whole new content to disk when it is closed. A failure notes its reason;
// *no_memory tells a stream that could not be allocated.
owned_file open_output(const char* path, const owned_fd& input, const owned_fd& list,
                       bool* no_memory) {
    owned_fd fd(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid()) return failed_with_errno();
    if (same_file(fd.get(), input.get(), true) || same_file(fd.get(), list.get(), true))
        return refused("it is one of the inputs");
    struct stat st;
    if (fstat(fd.get(), &st) != 0 ||
        (S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd.get(), 0) != 0))
        return failed_with_errno();
    owned_file file(fdopen(fd.get(), "wb"));
    if (file == nullptr) {
        *no_memory = errno == ENOMEM;
        return failed_with_errno();
    }
    static_cast<void>(fd.release());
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

outcome changed(const source_watch& sources) {
    base::note_reason(changed_reason);
    base::record_failure("", sources.changed_name());
    return outcome::input_changed;
}

bool finish_output(out_stream* stream, const char* what, const char* name) {
    if (stream->finish()) return true;
    base::record_failure_errno(what, name, stream->error());
    return false;
}

outcome finish_outputs(const source_watch& sources, out_stream* table, out_stream* filtered,
                       const file_names& names) {
    if (sources.changed()) return changed(sources);
    bool written = finish_output(table, "cannot write table", names.table);
    if (filtered != nullptr)
        written = finish_output(filtered, "cannot write filtered FASTA", names.filtered) && written;
    return written ? outcome::done : outcome::not_written;
}

outcome report_table(const table_result& result, const source_watch& sources, out_stream* table,
                     const file_names& names) {
    if (sources.changed()) return changed(sources);
    if (result.malformed) { // the rows so far reach the file
        base::note_reason("the file ends inside a header line");
        base::record_failure("", names.input);
        return outcome::malformatted;
    }
    say_count("Considered %llu records\n", result.records);
    if (result.questionable) say("WARNING: Questionable fasta formatting");
    return finish_outputs(sources, table, nullptr, names);
}

outcome run_table(text_view input, const source_watch& sources, out_stream* table,
                  const file_names& names) {
    return report_table(table_scan(input, table), sources, table, names);
}

outcome no_memory(const char* what, const char* name) {
    base::record_failure_errno(what, name, ENOMEM);
    return outcome::out_of_memory;
}

// As for a view: an input that cannot be read is reported as one that cannot be opened, a
// damaged compressed one as a failed read; the stream noted why.
outcome stream_failure(stream_status status, const char* name) {
    switch (status) {
    case stream_status::undecodable:
        base::record_failure("", name);
        return outcome::not_read;
    case stream_status::out_of_memory:
        base::record_failure("cannot read input", name);
        return outcome::out_of_memory;
    case stream_status::ok:
    case stream_status::end:
    case stream_status::unreadable:
        break;
    }
    base::record_failure("cannot read input", name);
    return outcome::cannot_open;
}

// An input that is not a plain file of known size is read a window at a time, so that
// neither memory nor a decoded copy on disk grows with it. A regular file is still watched:
// a file that reports no size may grow, and a compressed one may be rewritten, while read.
[[nodiscard]] bool watch_stream(int fd, const char* name, source_watch* sources) {
    struct stat seen;
    if (fstat(fd, &seen) != 0) return false;
    sources->watch(fd, seen, name);
    return true;
}

outcome run_table_stream(int input_fd, owned_file table_file, const file_names& names) {
    source_watch sources;
    if (!watch_stream(input_fd, names.input, &sources))
        return stream_failure(stream_status::unreadable, names.input);
    text_stream input;
    const stream_status opened = input.open(input_fd, stream_block);
    if (opened != stream_status::ok) return stream_failure(opened, names.input);
    out_stream table;
    if (!table.open(std::move(table_file), table_buffer_bytes))
        return no_memory("cannot hold the buffer of", names.table);
    table_result result;
    const stream_status status = table_scan_stream(&input, &table, &result);
    if (sources.changed()) return changed(sources);
    if (status != stream_status::ok) return stream_failure(status, names.input);
    return report_table(result, sources, &table, names);
}

// The list is viewed before the input's pass, so that a list that can't be read ends the run
// before any work on the input.
outcome view_watched_list(int list_fd, const file_names& names, source_watch* sources,
                          mapped_text* list) {
    struct stat seen;
    const view_status status = view_list(list_fd, list, &seen);
    if (status != view_status::ok) {
        base::record_failure("cannot read list", names.list);
        return view_failure(status, outcome::list_unreadable);
    }
    sources->watch(list_fd, seen, names.list);
    base::watch_mapping(list->view().data, list->view().size + 2, names.list, changed_reason);
    return outcome::done;
}

// What filter mode writes to once the pass is done.
struct filter_outputs {
    source_watch* sources;
    out_stream* table;
    owned_file filtered_file;
};

// The copies and the summary, from the text that the pass read (or the store of a stream's).
outcome write_filtered(const filter_policy& policy, text_view text, filter_work* work,
                       filter_outputs* outputs, const file_names& names) {
    say_count("There were %llu records in the fasta.\n", filter_entries(*work));
    out_stream filtered;
    if (!filtered.open(std::move(outputs->filtered_file), filtered_buffer_bytes))
        return no_memory("cannot hold the buffer of", names.filtered);
    filter_summary summary;
    if (!filter_write(policy, text, work, outputs->table, &filtered, &summary))
        return no_memory("cannot hold the lookup of", names.list);
    if (outputs->sources->changed()) return changed(*outputs->sources);
    say_counts("Considered %llu records (%llu written, %llu skipped)\n",
               summary.written + summary.skipped, summary.written, summary.skipped);
    if (summary.questionable) say("WARNING: Questionable fasta formatting");
    return finish_outputs(*outputs->sources, outputs->table, &filtered, names);
}

outcome run_filter(text_view input, text_view list, filter_outputs* outputs,
                   const file_names& names) {
    const filter_policy policy = policy_for(report_system(input), list_line_count(list));
    filter_work work;
    if (!filter_collect(policy, input, list, &work))
        return no_memory("cannot hold the lookup of", names.list);
    return write_filtered(policy, input, &work, outputs, names);
}

// Matches of one ID whose records are equal are ordered by the text after them, which a
// stream no longer holds: the input is viewed whole after all, from its file (decoded anew)
// or from the copy that the stream kept of a pipe, and the filter runs on that.
outcome filter_on_whole_text(int input_fd, bool regular, text_stream* input, text_view list,
                             filter_outputs* outputs, const file_names& names) {
    const owned_fd kept = input->take_spill();
    const int fd = regular ? input_fd : kept.get();
    if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) {
        base::note_reason("repeated records need the text after them, which could not be kept");
        base::record_failure("", names.input);
        return outcome::not_read;
    }
    mapped_text text;
    struct stat seen;
    const view_status status = view_input(fd, &text, &seen);
    if (status != view_status::ok) {
        base::record_failure(status == view_status::undecodable ? "" : "cannot read input",
                             names.input);
        return view_failure(status, outcome::not_read);
    }
    base::watch_mapping(text.view().data, text.view().size + 2, names.input, changed_reason);
    return run_filter(text.view(), list, outputs, names);
}

// The reason of a descriptor that failed to open, kept until its turn to be reported.
int open_error(int fd) {
    return fd >= 0 ? 0 : errno;
}

// Every file of a run, opened before any is tested, with why those that failed did.
struct opened_files {
    owned_fd input;
    int input_error;
    owned_fd list;
    int list_error;
    owned_file table;
    const char* table_reason;
    owned_file filtered;
    bool table_no_memory = false; // the output's stream could not be allocated
    bool filtered_no_memory = false;
};

opened_files open_files(bool filter, const file_names& names) {
    opened_files files;
    files.input = owned_fd(open(names.input, O_RDONLY | O_CLOEXEC));
    files.input_error = open_error(files.input.get());
    files.list = owned_fd(filter ? open(names.list, O_RDONLY | O_CLOEXEC) : -1);
    files.list_error = open_error(files.list.get());
    files.table = open_output(names.table, files.input, files.list, &files.table_no_memory);
    files.table_reason = base::noted_reason();
    if (filter)
        files.filtered =
            open_output(names.filtered, files.input, files.list, &files.filtered_no_memory);
    return files;
}

outcome cannot_open(const char* what, const char* name, const char* reason) {
    base::note_reason(reason);
    base::record_failure(what, name);
    return outcome::cannot_open;
}

// The input is tested first, then the outputs; the list only once the input is viewed.
outcome check_opened(bool filter, const opened_files& files, const file_names& names) {
    if (!files.input.valid())
        return cannot_open("cannot open input", names.input, std::strerror(files.input_error));
    if (files.table == nullptr && files.table_no_memory)
        return no_memory("cannot hold the stream of", names.table);
    if (files.table == nullptr)
        return cannot_open("cannot open table", names.table, files.table_reason);
    if (!filter) return outcome::done;
    if (files.filtered == nullptr && files.filtered_no_memory)
        return no_memory("cannot hold the stream of", names.filtered);
    if (files.filtered == nullptr)
        return cannot_open("cannot open filtered FASTA", names.filtered, base::noted_reason());
    if (outputs_collide(files.table, files.filtered))
        return cannot_open("cannot open filtered FASTA", names.filtered, "it is the table too");
    return outcome::done;
}

// Filter mode over an input read as a stream: the records matched are stored as the pass
// meets them. A pipe is also kept in TMPDIR as it is read, for the rare run that needs its
// text again; a regular file can be read again.
outcome run_filter_stream(opened_files* files, const file_names& names) {
    const int input_fd = files->input.get();
    struct stat st;
    source_watch sources;
    if (fstat(input_fd, &st) != 0) return stream_failure(stream_status::unreadable, names.input);
    sources.watch(input_fd, st, names.input);
    text_stream input;
    const stream_status opened = input.open(input_fd, stream_block);
    if (opened != stream_status::ok) return stream_failure(opened, names.input);
    const bool regular = S_ISREG(st.st_mode);
    if (!regular) input.spill_raw();
    out_stream table;
    if (!table.open(std::move(files->table), table_buffer_bytes))
        return no_memory("cannot hold the buffer of", names.table);
    if (!files->list.valid()) {
        base::record_failure_errno("cannot open list", names.list, files->list_error);
        return outcome::list_unreadable;
    }
    mapped_text list;
    if (const outcome viewed = view_watched_list(files->list.get(), names, &sources, &list);
        viewed != outcome::done)
        return viewed;
    filter_outputs outputs{&sources, &table, std::move(files->filtered)};
    const filter_policy policy = stream_policy(memory_room(), list_line_count(list.view()));
    filter_work work;
    switch (filter_collect_stream(policy, &input, list.view(), &work)) {
    case stream_pass::done:
        return write_filtered(policy, stored_text(work), &work, &outputs, names);
    case stream_pass::needs_text:
        work = filter_work{};
        return filter_on_whole_text(input_fd, regular, &input, list.view(), &outputs, names);
    case stream_pass::no_disk:
        base::record_failure("cannot store the records found of", names.input);
        return outcome::not_read;
    case stream_pass::out_of_memory:
        return no_memory("cannot hold the lookup of", names.list);
    case stream_pass::undecodable:
        return stream_failure(stream_status::undecodable, names.input);
    case stream_pass::unreadable:
        break;
    }
    return stream_failure(stream_status::unreadable, names.input);
}

// Everything a run holds lives here and is released when it returns, after its work; the
// outputs hand what they gathered to their files on every path out.
outcome run(bool filter, char** argv) {
    const file_names names = names_of(filter, argv);
    opened_files files = open_files(filter, names);
    const outcome opened = check_opened(filter, files, names);
    if (opened != outcome::done) return opened;
    if (read_as_stream(files.input.get()))
        return filter ? run_filter_stream(&files, names)
                      : run_table_stream(files.input.get(), std::move(files.table), names);
    mapped_text input;
    struct stat seen;
    const view_status status = view_input(files.input.get(), &input, &seen);
    if (status != view_status::ok) {
        base::record_failure(status == view_status::undecodable ? "" : "cannot read input",
                             names.input);
        return view_failure(status, outcome::cannot_open);
    }
    source_watch sources;
    sources.watch(files.input.get(), seen, names.input);
    base::watch_mapping(input.view().data, input.view().size + 2, names.input, changed_reason);
    base::progress_total(input.view().size);
    out_stream table;
    if (!table.open(std::move(files.table), table_buffer_bytes))
        return no_memory("cannot hold the buffer of", names.table);
    if (!filter) return run_table(input.view(), sources, &table, names);
    if (!files.list.valid()) {
        base::record_failure_errno("cannot open list", names.list, files.list_error);
        return outcome::list_unreadable;
    }
    mapped_text list;
    if (const outcome viewed = view_watched_list(files.list.get(), names, &sources, &list);
        viewed != outcome::done)
        return viewed;
    filter_outputs outputs{&sources, &table, std::move(files.filtered)};
    return run_filter(input.view(), list.view(), &outputs, names);
}

// The usage line's diagnostic: how many file names were given.
void record_usage(int argc) {
    static char reason[64];
    std::snprintf(reason, sizeof reason, "2 or 4 file names are expected, %d given", argc - 1);
    base::note_reason(reason);
    base::record_failure("usage", nullptr);
}

} // namespace
} // namespace qrix

int main(int argc, char** argv) {
    using namespace qrix;
    base::open_closed_standard_descriptors();
    base::set_program_name("qrix");
    base::progress_start();
    const bool filter = argc == 5;
    if ((argc == 3 || filter) &&
        base::standard_output_is_one_of(argv + (filter ? 3 : 2), filter ? 2 : 1))
        base::send_messages_to_standard_error();
    base::catch_bus_errors(describe(outcome::input_changed).text, 2);
    say("This is Quenrix (qrix) v0.91");
    if (argc != 3 && !filter) {
        record_usage(argc);
        return report(outcome::usage);
    }
    return report(run(filter, argv));
}

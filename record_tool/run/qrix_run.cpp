// A run of qrix from its file names to its outcome: the files opened and checked, the input
// read through one reader, then table mode or filter mode over it.
#include "qrix_run.h"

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
#include "input_reader.h"
#include "list_lookup.h"
#include "memory_room.h"
#include "messages.h"
#include "out_stream.h"
#include "owned_array.h"
#include "owned_fd.h"
#include "source_watch.h"
#include "table_scan.h"
#include "text_stream.h"
#include "text_view.h"

namespace qrix {
namespace {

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
        base::note_reason(result.zero_byte ? "a zero byte ends the text inside a header line"
                                           : "the file ends inside a header line");
        base::record_failure("", names.input);
        return outcome::malformatted;
    }
    say_count("Considered %llu records\n", result.records);
    if (result.questionable) say("WARNING: Questionable fasta formatting");
    return finish_outputs(sources, table, nullptr, names);
}

outcome no_memory(const char* what, const char* name) {
    note_array_failure();
    base::record_failure(what, name);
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

outcome run_table(input_reader* input, const source_watch& sources, out_stream* table,
                  const file_names& names) {
    table_result result;
    const stream_status status = table_scan(input, table, &result);
    if (sources.changed()) return changed(sources);
    if (status != stream_status::ok) return stream_failure(status, names.input);
    return report_table(result, sources, table, names);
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

// What filter mode works with once the input is open. Both outputs' buffers are taken before
// the pass, which the run's memory then holds beside them: what the pass fills (a store in a
// TMPDIR in memory, say) cannot leave them without room.
struct filter_context {
    source_watch* sources;
    out_stream* table;
    out_stream* filtered;
    uint64_t stream_room; // the memory room of a stream's run, decided as it opened
};

// The copies and the summary, from the text that the pass read (or the store of a stream's).
outcome write_filtered(const filter_policy& policy, text_view text, filter_work* work,
                       filter_context* context, const file_names& names) {
    say_count("There were %llu records in the fasta.\n", filter_entries(*work));
    filter_summary summary;
    if (!filter_write(policy, text, work, context->table, context->filtered, &summary))
        return no_memory("cannot hold the lookup of", names.list);
    if (context->sources->changed()) return changed(*context->sources);
    say_counts("Considered %llu records (%llu written, %llu skipped)\n",
               summary.written + summary.skipped, summary.written, summary.skipped);
    if (summary.questionable) say("WARNING: Questionable fasta formatting");
    const outcome finished =
        finish_outputs(*context->sources, context->table, context->filtered, names);
    // Only a run whose results are whole tells why lines found nothing.
    if (finished == outcome::done) tell_skip_causes(summary.causes, summary.skipped);
    return finished;
}

filter_policy policy_of(const input_reader& input, uint64_t list_lines, uint64_t stream_room) {
    if (!input.whole()) return stream_policy(stream_room, list_lines);
    return policy_for(report_system(input.window()), list_lines);
}

outcome run_filter(input_reader* input, text_view list, filter_context* context,
                   const file_names& names) {
    const filter_policy policy = policy_of(*input, list_line_count(list), context->stream_room);
    filter_work work;
    switch (filter_collect(policy, input, list, &work)) {
    case stream_pass::done:
        return write_filtered(policy, input->whole() ? input->window() : stored_text(work), &work,
                              context, names);
    case stream_pass::text_not_kept:
        base::record_failure("cannot keep the text after repeated records of", names.input);
        return outcome::not_read;
    case stream_pass::no_disk:
        base::record_failure("cannot store the records found of", names.input);
        return outcome::not_read;
    case stream_pass::out_of_memory:
        return no_memory("cannot hold the lookup of", names.list);
    case stream_pass::window_out_of_memory:
        return stream_failure(stream_status::out_of_memory, names.input);
    case stream_pass::undecodable:
        return stream_failure(stream_status::undecodable, names.input);
    case stream_pass::unreadable:
        break;
    }
    return stream_failure(stream_status::unreadable, names.input);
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

// The input is read once, as one mapped window or as a stream; a watched file that changes
// meanwhile ends the run.
[[nodiscard]] stream_status open_input(int fd, const char* name, input_reader* input,
                                       source_watch* sources, uint64_t* stream_room) {
    struct stat seen;
    const stream_status status = input->open(fd, stream_block, &seen);
    if (status != stream_status::ok) return status;
    sources->watch(fd, seen, name);
    if (input->whole()) {
        const text_view view = input->window();
        base::watch_mapping(view.data, view.size + 2, name, changed_reason);
        base::progress_total(view.size);
    } else {
        // A stream's window holds its longest record: counted against the room from the start.
        *stream_room = memory_room();
        input->limit_memory(window_memory_bytes(*stream_room));
        array_memory.limit = stream_account_limit(*stream_room);
    }
    return stream_status::ok;
}

} // namespace

outcome run(bool filter, char** argv) {
    const file_names names = names_of(filter, argv);
    opened_files files = open_files(filter, names);
    const outcome opened = check_opened(filter, files, names);
    if (opened != outcome::done) return opened;
    input_reader input;
    source_watch sources;
    uint64_t stream_room = UINT64_MAX;
    const stream_status status =
        open_input(files.input.get(), names.input, &input, &sources, &stream_room);
    if (status != stream_status::ok) return stream_failure(status, names.input);
    out_stream table;
    if (!table.open(std::move(files.table), table_buffer_bytes))
        return no_memory("cannot hold the buffer of", names.table);
    if (!filter) return run_table(&input, sources, &table, names);
    if (!files.list.valid()) {
        base::record_failure_errno("cannot open list", names.list, files.list_error);
        return outcome::list_unreadable;
    }
    mapped_text list;
    if (const outcome viewed = view_watched_list(files.list.get(), names, &sources, &list);
        viewed != outcome::done)
        return viewed;
    out_stream filtered;
    if (!filtered.open(std::move(files.filtered), filtered_buffer_bytes))
        return no_memory("cannot hold the buffer of", names.filtered);
    filter_context context{&sources, &table, &filtered, stream_room};
    return run_filter(&input, list.view(), &context, names);
}

void record_usage(int argc) {
    static char reason[64];
    std::snprintf(reason, sizeof reason, "2 or 4 file names are expected, %d given", argc - 1);
    base::note_reason(reason);
    base::record_failure("usage", nullptr);
}

} // namespace qrix

// qrix: writes the table of a linear FASTA file's records, or copies the records that an ID
// list names into a filtered FASTA with a table of their IDs and lengths.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "list_lookup.h"
#include "out_stream.h"
#include "record_index.h"
#include "table_scan.h"
#include "text_view.h"

using namespace qrix;

// Views live until the process ends; they are held here, where no store to them can be
// dropped, so that they stay reachable to the end whatever path the run takes out.
text_view qrix_held_views[2];

namespace {

constexpr size_t table_buffer = 1 << 20;
constexpr size_t filtered_buffer = 16 << 20;

[[noreturn]] void finish(const char* message, int status) {
    std::fputs(message, stdout);
    std::fflush(stdout);
    std::exit(status);
}

// A mapped file that another process truncates raises SIGBUS on the first read past its new
// end; the run then ends with a message instead of a bus error.
void on_bus_error(int) {
    static const char message[] = "I/O ERROR. Input changed while reading.\n";
    if (write(STDOUT_FILENO, message, sizeof message - 1) < 0) {
    }
    _exit(2);
}

void catch_bus_errors() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_bus_error;
    sigaction(SIGBUS, &action, nullptr);
}

bool same_regular_file(int fd, int other) {
    struct stat a, b;
    if (fd < 0 || other < 0 || fstat(fd, &a) != 0 || fstat(other, &b) != 0) return false;
    return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens an output as "wb" would, except that a file that is also one of the inputs is
// detected before it is emptied, and then left exactly as it was. Only a file that holds
// bytes is emptied: the file system takes the emptying of a file as the sign of a rewrite and
// forces the whole new content to disk when it is closed.
FILE* open_output(const char* path, int input, int list) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    if (same_regular_file(fd, input) || same_regular_file(fd, list) || fstat(fd, &st) != 0 ||
        (S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
    return file;
}

// The input and the list as they were when viewed. Another process that shortens one of them
// while it is viewed may hand the walks zero bytes instead of a bus error (a cut inside a
// page): the sizes are compared again before any result is reported.
struct watched_file {
    int fd;
    off_t size;
};
watched_file watched[2] = {{-1, 0}, {-1, 0}};

void watch(int fd, bool list) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) watched[list ? 1 : 0] = {fd, st.st_size};
}

void finish_if_sources_changed() {
    for (const watched_file& file : watched) {
        struct stat st;
        if (file.fd >= 0 && (fstat(file.fd, &st) != 0 || st.st_size != file.size))
            finish("I/O ERROR. Input changed while reading.\n", 2);
    }
}

text_view view_or_finish(int fd, bool list) {
    text_view view;
    const view_status status = list ? view_list(fd, &view) : view_input(fd, &view);
    if (status == view_status::out_of_memory) finish("ERROR: out of memory.\n", 3);
    if (status == view_status::undecodable && !list)
        finish("I/O ERROR. Could not read input.\n", 2);
    if (status != view_status::ok)
        finish(list ? "I/O ERROR.\n" : "I/O ERROR. Check filenames.\n", 2);
    watch(fd, list);
    qrix_held_views[list ? 1 : 0] = view;
    return view;
}

out_stream stream_or_finish(FILE* file, size_t requested) {
    out_stream out;
    if (!out_init(&out, file, requested)) finish("ERROR: out of memory.\n", 3);
    return out;
}

void finish_outputs(out_stream* table, out_stream* filtered) {
    finish_if_sources_changed();
    bool written = out_finish(table);
    if (filtered != nullptr) written = out_finish(filtered) && written;
    if (!written) finish("I/O ERROR. Could not write output.\n", 2);
}

void run_table(text_view input, out_stream* table) {
    const table_result result = table_scan(input, table);
    finish_if_sources_changed();
    if (result.malformed) {
        out_finish(table);
        finish("ERROR: malformatted input fasta.\n", 1);
    }
    std::printf("Considered %llu records\n", static_cast<unsigned long long>(result.records));
    if (result.questionable) std::puts("WARNING: Questionable fasta formatting");
    finish_outputs(table, nullptr);
}

void run_filter(text_view input, text_view list, out_stream* table, FILE* filtered_file) {
    record_index index;
    if (!index_collect(input, &index)) finish("ERROR: out of memory.\n", 3);
    std::printf("There were %llu records in the fasta.\n",
                static_cast<unsigned long long>(index.count));
    out_stream filtered = stream_or_finish(filtered_file, filtered_buffer);
    filter_summary summary;
    if (!filter_list(&summary, input, &index, list, table, &filtered))
        finish("ERROR: out of memory.\n", 3);
    finish_if_sources_changed();
    std::printf("Considered %llu records (%llu written, %llu skipped)\n",
                static_cast<unsigned long long>(summary.written + summary.skipped),
                static_cast<unsigned long long>(summary.written),
                static_cast<unsigned long long>(summary.skipped));
    finish_outputs(table, &filtered);
}

} // namespace

int main(int argc, char** argv) {
    // Messages go out as they are printed, so that one written from the signal handler
    // follows them in order.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    catch_bus_errors();
    std::puts("This is Quenrix (qrix) v0.91");
    if (argc != 3 && argc != 5)
        finish("Usage: qrix in.lin.fasta [in.map.txt] out.table.txt [out.filt.fasta]\n", 1);
    const bool filter = argc == 5;
    const int input_fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    const int list_fd = filter ? open(argv[2], O_RDONLY | O_CLOEXEC) : -1;
    FILE* table_file = open_output(argv[filter ? 3 : 2], input_fd, list_fd);
    FILE* filtered_file = filter ? open_output(argv[4], input_fd, list_fd) : nullptr;
    if (input_fd < 0 || table_file == nullptr || (filter && filtered_file == nullptr))
        finish("I/O ERROR. Check filenames.\n", 2);
    const text_view input = view_or_finish(input_fd, false);
    out_stream table = stream_or_finish(table_file, table_buffer);
    if (!filter) {
        run_table(input, &table);
    } else {
        if (list_fd < 0) finish("I/O ERROR.\n", 2);
        run_filter(input, view_or_finish(list_fd, true), &table, filtered_file);
    }
    finish("Done.\n", 0);
}

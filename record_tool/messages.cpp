/*
 * Maps each way a run can end to a line of text and an exit status, and prints that line and the
 * run's other messages to one shared destination. The destination starts as standard output and
 * can be switched once to standard error; lines printed before the switch stay where they went. A
 * separate check compares output names with standard output, and a direct exit path serves the
 * input-change signal.
 */
#include "messages.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace qrix {
namespace {

// These two name the same destination and must change together: the ordinary messages use the
// stream, the signal path the bare descriptor.
FILE* message_file = stdout;
int message_fd = STDOUT_FILENO;

// An array rather than a pointer, so that sizeof gives its length without a strlen call.
constexpr const char changed_line[] = "I/O ERROR. Input changed while reading.\n";

// Character devices such as terminals and /dev/null don't count, so naming /dev/null while
// standard output also goes there is no match.
bool carries_data(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

} // namespace

outcome_line describe(outcome how) {
    switch (how) {
    case outcome::done:
        return {"Done.\n", 0};
    case outcome::usage:
        return {"Usage: qrix in.lin.fasta [in.map.txt] out.table.txt [out.filt.fasta]\n", 1};
    case outcome::cannot_open:
        return {"I/O ERROR. Check filenames.\n", 2};
    case outcome::list_unreadable:
        return {"I/O ERROR.\n", 2};
    case outcome::not_read:
        return {"I/O ERROR. Could not read input.\n", 2};
    case outcome::malformatted:
        return {"ERROR: malformatted input fasta.\n", 1};
    case outcome::input_changed:
        return {changed_line, 2};
    case outcome::not_written:
        return {"I/O ERROR. Could not write output.\n", 2};
    case outcome::out_of_memory:
        return {"ERROR: out of memory.\n", 3};
    }
    return {"ERROR: out of memory.\n", 3};
}

// Compares device and inode, not names, so a link to the same file matches too; a name that
// doesn't exist yet can't match.
bool output_is_standard_output(char* const* names, int count) {
    struct stat out;
    if (fstat(STDOUT_FILENO, &out) != 0 || !carries_data(out)) return false;
    for (int i = 0; i < count; ++i) {
        struct stat st;
        if (stat(names[i], &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino)
            return true;
    }
    return false;
}

void send_messages_to_standard_error() {
    message_file = stderr;
    message_fd = STDERR_FILENO;
}

void say(const char* line) {
    std::fputs(line, message_file);
    std::fputc('\n', message_file);
}

void say_count(const char* format, unsigned long long n) {
    std::fprintf(message_file, format, n);
}

void say_counts(const char* format, unsigned long long a, unsigned long long b,
                unsigned long long c) {
    std::fprintf(message_file, format, a, b, c);
}

// Uses only write and _exit, which may be called inside a signal handler, unlike stdio; lines
// still buffered in the message stream are therefore not flushed.
void end_on_input_change_signal() {
    // A message that cannot be written leaves the status to tell.
    [[maybe_unused]] const ssize_t ignored =
        write(message_fd, changed_line, sizeof changed_line - 1);
    _exit(2);
}

int report(outcome how) {
    const outcome_line line = describe(how);
    std::fputs(line.text, message_file);
    std::fflush(message_file);
    return line.status;
}

} // namespace qrix

#include "standard_streams.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diagnostic.h"
#include "progress_meter.h"

namespace base {
namespace {

FILE* messages = stdout;
int message_error = 0;             // errno of the first message that could not be written
bool standard_output_left = false; // data went to standard output's pipe, and its reader left

// A device is the same wherever its node is (/dev/stdout, /dev/fd/1, /dev/pts/3, /dev/tty).
bool same_file(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) || S_ISBLK(a.st_mode))
        return (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// /dev/null keeps nothing and fails no write: messages and data there cannot mix or be lost.
bool is_dev_null(const struct stat& st) {
    struct stat null;
    return S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && same_file(st, null);
}

void open_null_onto(int fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) return;
    const int null = open("/dev/null", O_RDWR);
    // The lowest free number is the one that is closed, as the descriptors below it are open.
    if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
    }
}

// Messages are written whole with write(2), which is retried where a signal interrupts it or
// it takes part of the line: the stream library gives up on both and loses the line. After
// one message is lost none is attempted: a later line would stand without the one before it.
// 0, or the reason the line could not be written whole.
int write_line(int fd, const char* text, size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, text, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return put < 0 ? errno : EIO;
        text += put;
        size -= static_cast<size_t>(put);
    }
    return 0;
}

void write_message(const char* text, size_t size) {
    if (message_error != 0 || standard_output_left) return;
    message_error = write_line(message_descriptor(), text, size);
}

// The line that a format makes, cut to the buffer; its size.
size_t format_line(char (&line)[512], const char* format, va_list args) {
    const int size = std::vsnprintf(line, sizeof line, format, args);
    return size > 0 ? std::min(static_cast<size_t>(size), sizeof line - 1) : 0;
}

// The status that a shell shows, 141, and that pipefail reports, as for any program of the
// pipeline whose reader left.
[[noreturn]] void end_by_broken_pipe(int status) {
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
    raise(SIGPIPE);
    _exit(status); // only where the signal could not end the run
}

} // namespace

// The signal's default action is taken back at the end: see finish_run.
void hold_broken_pipes() {
    signal(SIGPIPE, SIG_IGN);
}

void note_output_failure(int fd, int err) {
    struct stat st, out;
    if (err == EPIPE && fstat(fd, &st) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
        S_ISFIFO(st.st_mode) && same_file(st, out))
        standard_output_left = true;
}

void open_closed_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        open_null_onto(fd);
}

// Where it cannot be told, it is taken to be: a message sent to standard error by mistake is
// only misplaced, one written into an output corrupts it.
bool standard_output_is_one_of(char* const* names, int count) {
    struct stat out;
    if (fstat(STDOUT_FILENO, &out) != 0) return true;
    if (is_dev_null(out)) return false;
    for (int i = 0; i < count; ++i) {
        struct stat st;
        if (stat(names[i], &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) return true;
        } else if (same_file(st, out)) {
            return true;
        }
    }
    return false;
}

void send_messages_to_standard_error() {
    messages = stderr;
}

int message_descriptor() {
    return messages == stdout ? STDOUT_FILENO : STDERR_FILENO;
}

void say_text(const char* text) {
    progress_clear();
    write_message(text, std::strlen(text));
}

void say_formatted(const char* format, ...) {
    progress_clear();
    char line[512];
    va_list args;
    va_start(args, format);
    const size_t size = format_line(line, format, args);
    va_end(args);
    if (size > 0) write_message(line, size);
}

void tell_formatted(const char* format, ...) {
    if (standard_output_left) return;
    progress_clear();
    char line[512];
    va_list args;
    va_start(args, format);
    const size_t size = format_line(line, format, args);
    va_end(args);
    static_cast<void>(write_line(STDERR_FILENO, line, size));
}

int finish_run(int status) {
    progress_clear();
    if (standard_output_left) end_by_broken_pipe(status);
    // Standard error is where a failure is told, the last resort: messages lost there change
    // no status, as they cannot be told anywhere else.
    if (message_error != 0 && status == 0 && message_descriptor() == STDOUT_FILENO) {
        record_failure_errno("cannot write messages to standard output", nullptr, message_error);
        status = 2;
    }
    write_failure_line();
    return status;
}

} // namespace base

#include "standard_streams.h"

#include <algorithm>
#include <cerrno>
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
int standard_output_error = 0; // errno of the first failed write to standard output

bool carries_data(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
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
// it takes part of the line: the stream library gives up on both and loses the line.
void write_message(const char* text, size_t size) {
    const int fd = messages == stdout ? STDOUT_FILENO : STDERR_FILENO;
    while (size > 0) {
        const ssize_t put = write(fd, text, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (fd == STDOUT_FILENO && standard_output_error == 0)
                standard_output_error = put < 0 ? errno : EIO;
            return;
        }
        text += put;
        size -= static_cast<size_t>(put);
    }
}

} // namespace

void open_closed_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        open_null_onto(fd);
}

// Where it cannot be told, it is taken to be: a message sent to standard error by mistake is
// only misplaced, one written into an output corrupts it.
bool standard_output_is_one_of(char* const* names, int count) {
    struct stat out;
    if (fstat(STDOUT_FILENO, &out) != 0) return true;
    if (!carries_data(out)) return false;
    for (int i = 0; i < count; ++i) {
        struct stat st;
        if (stat(names[i], &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) return true;
        } else if (st.st_dev == out.st_dev && st.st_ino == out.st_ino) {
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
    const int size = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (size > 0) write_message(line, std::min(static_cast<size_t>(size), sizeof line - 1));
}

int finish_run(int status) {
    progress_clear();
    if (standard_output_error != 0 && status == 0) {
        record_failure_errno("cannot write messages to standard output", nullptr,
                             standard_output_error);
        status = 2;
    }
    write_failure_line();
    return status;
}

} // namespace base

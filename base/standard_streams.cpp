#include "standard_streams.h"

#include <cerrno>
#include <cstdarg>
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

// The stream's error flag stays set once a write failed; errno still tells why right after.
void check_standard_output(int err) {
    if (messages == stdout && standard_output_error == 0 && std::ferror(stdout))
        standard_output_error = err != 0 ? err : EIO;
}

} // namespace

void open_closed_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        open_null_onto(fd);
}

bool standard_output_is_one_of(char* const* names, int count) {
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
    messages = stderr;
}

FILE* message_file() {
    return messages;
}

int message_descriptor() {
    return messages == stdout ? STDOUT_FILENO : STDERR_FILENO;
}

void say_text(const char* text) {
    progress_clear();
    errno = 0;
    std::fputs(text, messages);
    check_standard_output(errno);
}

void say_formatted(const char* format, ...) {
    progress_clear();
    errno = 0;
    va_list args;
    va_start(args, format);
    std::vfprintf(messages, format, args);
    va_end(args);
    check_standard_output(errno);
}

int finish_run(int status) {
    progress_clear();
    errno = 0;
    if (std::fflush(messages) != 0) check_standard_output(errno);
    if (standard_output_error != 0 && status == 0) {
        record_failure_errno("cannot write messages to standard output", nullptr,
                             standard_output_error);
        status = 2;
    }
    write_failure_line();
    return status;
}

} // namespace base

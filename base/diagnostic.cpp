#include "diagnostic.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace base {
namespace {

const char* program_name = "";
const char* last_reason = "";
// Room for long file names; a longer line is cut, never overrun.
char recorded[4096];

} // namespace

void set_program_name(const char* name) {
    program_name = name;
}

void note_errno(int err) {
    last_reason = std::strerror(err);
}

void note_reason(const char* text) {
    last_reason = text;
}

const char* noted_reason() {
    return last_reason;
}

void compose_failure_line(char* to, unsigned size, const char* what, const char* name,
                          const char* reason) {
    const char* gap = *what != '\0' ? " " : "";
    if (name != nullptr)
        std::snprintf(to, size, "%s: %s%s'%s': %s\n", program_name, what, gap, name, reason);
    else
        std::snprintf(to, size, "%s: %s: %s\n", program_name, what, reason);
    // A cut line still ends with its LF.
    const size_t used = std::strlen(to);
    if (used + 1 == size) to[used - 1] = '\n';
}

void record_failure(const char* what, const char* name) {
    if (recorded[0] != '\0') return;
    compose_failure_line(recorded, sizeof recorded, what, name, last_reason);
}

void record_failure_errno(const char* what, const char* name, int err) {
    note_errno(err);
    record_failure(what, name);
}

void write_failure_line() {
    // Retried where a signal interrupts it or it takes part of the line; a line that cannot
    // be written leaves the status to tell.
    const char* at = recorded;
    for (size_t n = std::strlen(recorded); n > 0;) {
        const ssize_t put = write(STDERR_FILENO, at, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        at += put;
        n -= static_cast<size_t>(put);
    }
}

} // namespace base

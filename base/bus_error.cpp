/*
 * Ends or redirects a run when a read of a mapped file raises SIGBUS. Callers fill the static
 * tables here beforehand, so that the handler has only to look up, write and leave. On a fault it
 * clears the progress line, then jumps to the recovery point if one is set; otherwise it writes
 * the pending outputs, the message and the mapping's line, and exits.
 */
#include "bus_error.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

#include "diagnostic.h"
#include "progress_meter.h"
#include "standard_streams.h"

namespace base {
namespace {

struct watched_mapping {
    const char* start;
    size_t size;
    char line[4096]; // composed beforehand: the handler must not format
};

watched_mapping mappings[2];
int mapping_count = 0;
const pending_output* pending[4] = {};
const char* cut_message = "";
int cut_status = 2;
sigjmp_buf* recovery = nullptr;

// A write that fails or falls short leaves the rest unwritten: the handler cannot wait.
void write_bytes(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        const ssize_t put = write(fd, bytes, n);
        if (put <= 0) return;
        bytes += put;
        n -= static_cast<size_t>(put);
    }
}

// The range is half-open: with start 0x1000 and size 0x1000, 0x1fff matches and 0x2000 does not.
const char* line_for(const void* address) {
    const char* at = static_cast<const char*>(address);
    for (int i = 0; i < mapping_count; ++i)
        if (at >= mappings[i].start && at < mappings[i].start + mappings[i].size)
            return mappings[i].line;
    return mapping_count > 0 ? mappings[0].line : "";
}

void on_bus_error(int, siginfo_t* info, void*) {
    progress_clear();
    // SIGBUS is blocked while the handler runs, so env must come from sigsetjmp with a nonzero
    // savemask, or the signal stays blocked after the jump.
    if (recovery != nullptr) siglongjmp(*recovery, 1);
    for (const pending_output* output : pending)
        if (output != nullptr) write_bytes(output->fd, output->data, *output->used);
    write_bytes(message_descriptor(), cut_message, std::strlen(cut_message));
    const char* line = line_for(info->si_addr);
    write_bytes(STDERR_FILENO, line, std::strlen(line));
    // _exit runs no exit handlers and flushes no streams, neither of which is allowed in a signal
    // handler.
    _exit(cut_status);
}

} // namespace

void catch_bus_errors(const char* message, int status) {
    cut_message = message;
    cut_status = status;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_bus_error;
    // Selects the three-argument handler, whose siginfo_t carries the faulting address.
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGBUS, &action, nullptr);
}

void watch_mapping(const void* start, size_t size, const char* name, const char* reason) {
    if (mapping_count == 2) return;
    watched_mapping& m = mappings[mapping_count];
    m.start = static_cast<const char*>(start);
    m.size = size;
    compose_failure_line(m.line, sizeof m.line, "", name, reason);
    // Counted last, as line_for reads every entry below the count.
    ++mapping_count;
}

void hold_pending(const pending_output* output) {
    for (const pending_output*& slot : pending)
        if (slot == nullptr) {
            slot = output;
            return;
        }
}

// A freed slot is taken by the next hold, so the handler writes in slot order: hold A and B, let
// go A, hold C, and C is written before B.
void let_go_pending(const pending_output* output) {
    for (const pending_output*& slot : pending)
        if (slot == output) slot = nullptr;
}

void recover_bus_errors_at(sigjmp_buf* env) {
    recovery = env;
}

} // namespace base

// A mapped file that another process cuts short raises SIGBUS on the first read past its new
// end. The handler ends the run as a failed read instead of a crash, and first hands the
// output gathered so far to its files, as every other way out of a run does.
#pragma once
#include <csetjmp>
#include <cstddef>

namespace base {

// Bytes gathered for a descriptor and not yet written: data[0, *used). *used counts only
// whole rows or records, so what the handler writes ends where one did.
struct pending_output {
    int fd;
    const char* data;
    const size_t* used;
};

// Installs the handler. It writes every pending output, then message (the fixed line, to the
// messages' descriptor) and the diagnostic line of the mapping that was cut, and exits with
// status.
void catch_bus_errors(const char* message, int status);

// The mapping [start, start + size) holds the file name: a cut inside it is reported as
// "<program>: '<name>': <reason>". At most two mappings are watched; a cut elsewhere names the
// first one.
void watch_mapping(const void* start, size_t size, const char* name, const char* reason);

// At most four outputs are pending at once; each must stay where it is until let go.
void hold_pending(const pending_output* output);
void let_go_pending(const pending_output* output);

// While set, the handler jumps to env (with value 1) instead of ending the run: the caller
// then reads on from where the cut left it. Null clears it.
void recover_bus_errors_at(sigjmp_buf* env);

} // namespace base

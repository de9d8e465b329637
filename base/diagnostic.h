// The one line that follows a failure's message on standard error and says what failed and
// why: "<program>: <what> '<file>': <reason>". The fixed message alone does not tell which of
// several files failed, nor the system's reason.
#pragma once

namespace base {

// The name that begins every line; set once at the start.
void set_program_name(const char* name);

// Remembers why the step at hand failed, for the line the caller then records: the system's
// reason for err, or a text of the program's own (a decoder's reason), which must outlive
// the run.
void note_errno(int err);
void note_reason(const char* text);
// The reason last noted; "" when none was.
[[nodiscard]] const char* noted_reason();

// Records the failure's line from the reason noted last. The first failure recorded is the
// one reported: later ones follow from it. name may be null when no file is at fault.
void record_failure(const char* what, const char* name);
// The same with the system's reason for err.
void record_failure_errno(const char* what, const char* name, int err);

// Writes the recorded line, with its LF, to standard error; nothing when none was recorded.
void write_failure_line();

// Composes a line into `to` (of `size` bytes, truncated to fit) without recording it.
void compose_failure_line(char* to, unsigned size, const char* what, const char* name,
                          const char* reason);

} // namespace base

// A descriptor's text made mappable: a compressed stream is decoded into an unlinked temporary
// file, so that a caller that maps its input maps the decoded text in the same memory as a
// plain file's, whatever its size, given disk room.
#pragma once
#include <cstddef>

#include "detect.h"

namespace compressed {

enum class text_status { ok, unreadable, undecodable, unwritable, out_of_memory };

struct text_source {
    int fd; // the descriptor itself when its stream is plain, else the decoded temporary file
    // Bytes of a plain stream that detection read and that cannot be read again (from a
    // pipe): they come before what fd still holds.
    char prefix[magic_size];
    size_t prefix_size;
};

// A new temporary file in TMPDIR, else /tmp, with no name: it disappears when closed. -1
// when none can be made; the reason is then noted as note_temp_failure notes it, and errno
// still holds it.
[[nodiscard]] int open_temp_file();

// Notes err (0: the device took nothing, so it is full) as the reason a temporary file could
// not be made or written, for the diagnostic line: the folder by its path and whether TMPDIR
// named it, as "cannot write a temporary file in '/x' (TMPDIR): No space left on device".
void note_temp_failure(int err);

// Looks at the first bytes of fd's stream (in place when seekable: a plain regular file costs
// one pread of a few bytes) and, when they announce a compressed format, decodes the whole
// stream into a temporary file in TMPDIR, else /tmp, unlinked at once. unreadable: fd cannot
// be read; undecodable: the stream is damaged, cut short or followed by bytes its format does
// not allow; unwritable: the temporary file cannot be made or written (a full disk).
[[nodiscard]] text_status open_text(int fd, bool seekable, text_source* out);

} // namespace compressed

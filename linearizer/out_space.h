// Disk space for a regular-file output, allocated ahead of its writer.
//
// A file system that allocates on write-back still reserves space for every block a write adds
// to a file, block by block inside the write call; space allocated ahead in large steps, past
// the end of the file, spares the writer that work. What is left allocated past the file's end
// is released at the end. Other outputs (pipes, devices, files opened to append, files in
// memory) are left alone.
#pragma once
#include <cstddef>
#include <cstdint>

namespace parvel {
struct out_space {
    int fd;
    bool ahead;       // space is allocated ahead of the writes
    bool allocated;   // some was, which space_end releases
    int64_t written;  // offset just past the bytes written so far
    int64_t reserved; // space is allocated up to this offset
};

[[nodiscard]] out_space space_start(int fd);

// Called before the next n bytes are written: allocates a step ahead when they would pass the
// space allocated. A file system that cannot allocate ahead is simply written to.
void space_for(out_space* space, size_t n);

// Releases the space allocated past the end of the file.
void space_end(const out_space* space);

} // namespace parvel

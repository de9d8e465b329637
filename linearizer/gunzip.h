// Decompression of gzip input read from a descriptor, for the linearizer: one member or several
// back to back (as `cat a.gz b.gz` and BGZF files make them), each checked against the CRC-32
// and the length in its trailer. After the last member only zero bytes may follow, the
// padding that some tools leave; any other byte there is an error.
#pragma once
#include <cstddef>
#include <sys/types.h>

namespace parvel {
// The two bytes every gzip member begins with.
bool starts_gzip(const char* bytes, size_t n);

struct gunzip;

// Starts decompressing the input of descriptor in, of which the first bytes have already
// been read into buf; buf, of size bytes, is the gunzip's read buffer from then on and must
// outlive it. Returns nullptr when memory runs out.
gunzip* gunzip_open(int in, char* buf, size_t size, size_t first);
void gunzip_close(gunzip* g);

// Puts up to n decompressed bytes at out and returns their count: 0 only at the end of the
// input; -1 when the input cannot be read, or is not gzip data, or is cut short.
ssize_t gunzip_read(gunzip* g, char* out, size_t n);

} // namespace parvel

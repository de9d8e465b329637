#include "linearize.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "decoder.h"
#include "fd_io.h"
#include "join_kernels.h"
#include "out_space.h"

namespace parvel {
namespace {

using compressed::read_some;
using compressed::write_all;

const char* find_byte(const char* from, const char* end, char byte) {
    const void* hit = std::memchr(from, byte, static_cast<size_t>(end - from));
    return hit != nullptr ? static_cast<const char*>(hit) : end;
}

// Decides how the piece that begins with byte first is written; a header piece after the
// first one gets the LF that ends the joined sequence line before it.
char* open_piece(join_state* state, char first, char* out) {
    state->zero_seen = false;
    if (!state->started) {
        state->started = true;
        state->keeps_lf = true;
        return out;
    }
    state->keeps_lf = first == '>';
    if (state->keeps_lf) *out++ = '\n';
    return out;
}

// Handles the bytes of the current piece from in on, up to its end or the end of the block,
// and returns where they stop. A zero byte silences the rest of its piece, which is then
// only searched for its LF.
const char* join_part(const join_kernel& kernel, join_state* state, const char* in, const char* end,
                      char** out) {
    const char* limit =
        in + std::min<uint64_t>(state->piece - state->taken, static_cast<uint64_t>(end - in));
    const char* stop = state->zero_seen ? in : kernel.copy_line(in, limit, out);
    if (stop < limit && *stop == '\0') state->zero_seen = true;
    if (state->zero_seen) stop = find_byte(stop, limit, '\n');
    if (stop == limit) {
        state->taken += static_cast<uint64_t>(stop - in);
        if (state->taken == state->piece) state->taken = 0;
        return stop;
    }
    if (state->keeps_lf && !state->zero_seen) *(*out)++ = '\n';
    state->taken = 0;
    return stop + 1;
}

// Inside a sequence piece whose end lies beyond the block, no later line of the block can
// reach a piece's end either: the case of nearly every byte of a wrapped file, for join_run.
bool run_fits(const join_state* state, const char* in, const char* end) {
    return !state->keeps_lf && !state->zero_seen &&
           state->piece - state->taken > static_cast<uint64_t>(end - in);
}

// Joins a run of sequence lines with no call per line: an LF that is not followed by ">" is
// left out and the next line's piece goes on in the same state. An LF before a header or at
// the block's end ends the run and its piece, and is left out too; a zero byte is for
// join_part.
const char* join_run(const join_kernel& kernel, join_state* state, const char* in, const char* end,
                     char** out) {
    const run_stop stop = kernel.join_lines(in, end, *out);
    *out = stop.out;
    if (stop.at != end && *stop.at == '\n') {
        state->taken = 0;
        return stop.at + 1;
    }
    state->taken = stop.line != nullptr ? static_cast<uint64_t>(stop.at - stop.line)
                                        : state->taken + static_cast<uint64_t>(stop.at - in);
    return stop.at;
}

// The kernel copies to and from page-aligned buffers several times faster than to the
// odd addresses that malloc hands out for large blocks.
struct free_block {
    void operator()(char* block) const { std::free(block); }
};
// A block that frees itself; null when memory ran out.
using owned_block = std::unique_ptr<char, free_block>;

owned_block page_aligned(size_t n) {
    void* p = nullptr;
    return owned_block(posix_memalign(&p, 4096, n) == 0 ? static_cast<char*>(p) : nullptr);
}

// A compressed format is told by up to magic_size first bytes, and a read may hand over fewer.
ssize_t read_start(int fd, char* buf, size_t block) {
    size_t got = 0;
    while (got < compressed::magic_size) {
        const ssize_t n = read_some(fd, buf + got, block - got);
        if (n < 0) return n;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool put(out_space* space, const char* bytes, size_t n) {
    space_for(space, n);
    return write_all(space->fd, bytes, n);
}

// A regular file's bytes as they were when it was opened, mapped: joining them straight from
// the mapping spares the read into a buffer, a copy of every byte. Move-only: it unmaps itself.
class input_map {
  public:
    explicit input_map(int fd) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
        void* at = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (at == MAP_FAILED) return;
        data_ = static_cast<const char*>(at);
        size_ = static_cast<size_t>(st.st_size);
        static_cast<void>(madvise(at, size_, MADV_SEQUENTIAL));
    }
    input_map(input_map&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          passed_(std::exchange(other.passed_, 0)) {}
    input_map(const input_map&) = delete;
    input_map& operator=(const input_map&) = delete;
    input_map& operator=(input_map&&) = delete;
    ~input_map() {
        if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
    }
    [[nodiscard]] const char* data() const { return data_; }
    [[nodiscard]] size_t size() const { return size_; }
    // Lets go of the pages of [0, before): the walk is past them, and an input larger than
    // memory stays out of the process's resident set.
    void pass(size_t before) {
        // Whole huge pages (the kernel maps a large file on their boundaries), so that a
        // mapping of them is let go whole rather than split.
        const size_t end = before / huge_page * huge_page;
        if (end <= passed_) return;
        static_cast<void>(
            madvise(const_cast<char*>(data_ + passed_), end - passed_, MADV_DONTNEED));
        passed_ = end;
    }

  private:
    static constexpr size_t huge_page = size_t{2} << 20;
    const char* data_ = nullptr;
    size_t size_ = 0;
    size_t passed_ = 0;
};

bool plain_text(const input_map& map) {
    return map.data() != nullptr &&
           compressed::detect(map.data(), std::min(map.size(), compressed::magic_size)) ==
               compressed::format::plain;
}

template <typename Read>
copy_status pump_blocks(Read read, ssize_t got, char* buf, size_t block, out_space* out,
                        join_state* state, char* out_buf) {
    for (; got > 0; got = read(buf, block)) {
        const size_t n = join_block(state, buf, static_cast<size_t>(got), out_buf);
        if (!put(out, out_buf, n)) return copy_status::write_failed;
    }
    if (got == compressed::decoder_out_of_memory) return copy_status::out_of_memory;
    if (got < 0) return copy_status::read_failed;
    const size_t n = join_end(state, out_buf);
    return put(out, out_buf, n) ? copy_status::ok : copy_status::write_failed;
}

// Joins the got bytes at buf, then every block that read (a callable like read_some without
// its descriptor) puts there, until it reports the end or a failure.
template <typename Read>
copy_status pump(Read read, ssize_t got, char* buf, size_t block, int out, join_state* state,
                 char* out_buf) {
    out_space space = space_start(out);
    const copy_status status = pump_blocks(read, got, buf, block, &space, state, out_buf);
    space_end(&space);
    return status;
}

copy_status pump_plain(int in, ssize_t got, char* in_buf, size_t block, int out, join_state* state,
                       char* out_buf) {
    const auto read = [in](char* buf, size_t n) { return read_some(in, buf, n); };
    return pump(read, got, in_buf, block, out, state, out_buf);
}

bool join_mapping(input_map* map, size_t block, out_space* out, join_state* state, char* out_buf) {
    for (size_t at = 0; at < map->size(); at += block) {
        const size_t n = std::min(block, map->size() - at);
        if (!put(out, out_buf, join_block(state, map->data() + at, n, out_buf))) return false;
        map->pass(at);
    }
    return true;
}

// The mapped bytes, then whatever the file gained after it was mapped, read as a stream.
copy_status pump_mapped(input_map* map, int in, char* in_buf, size_t block, int out,
                        join_state* state, char* out_buf) {
    out_space space = space_start(out);
    copy_status status = copy_status::write_failed;
    if (join_mapping(map, block, &space, state, out_buf)) {
        const auto read = [in](char* buf, size_t n) { return read_some(in, buf, n); };
        status =
            lseek(in, static_cast<off_t>(map->size()), SEEK_SET) < 0
                ? copy_status::read_failed
                : pump_blocks(read, read(in_buf, block), in_buf, block, &space, state, out_buf);
    }
    space_end(&space);
    return status;
}

// The compressed input goes on being read into in_buf; what it decompresses to is joined from
// a block of its own.
copy_status pump_decoded(compressed::format kind, int in, size_t got, char* in_buf, size_t block,
                         int out, join_state* state, char* out_buf) {
    compressed::decoder_ptr d = compressed::decoder_open(kind, in, in_buf, block, got);
    const owned_block text = page_aligned(block);
    if (d == nullptr || text == nullptr) return copy_status::out_of_memory;
    const auto read = [&d](char* buf, size_t n) { return decoder_read(d.get(), buf, n); };
    return pump(read, read(text.get(), block), text.get(), block, out, state, out_buf);
}

} // namespace

join_state join_start(uint64_t piece) {
    return join_state{piece, 0, false, false, false};
}

// Each piece ends at its LF or once it holds piece bytes; the walk goes from piece end to
// piece end, or through whole runs of sequence lines at once. The state is worked on in a
// local copy, which the bytes written through out cannot alias, so it stays in registers.
size_t join_block(join_state* state, const char* in, size_t n, char* out) {
    const char* const start = out;
    const char* const end = in + n;
    static const join_kernel& kernel = choose_join_kernel();
    join_state local = *state;
    assert(local.piece > 0 && local.taken < local.piece);
    while (in < end) {
        if (local.taken == 0) out = open_piece(&local, *in, out);
        if (run_fits(&local, in, end)) {
            const char* stop = join_run(kernel, &local, in, end, &out);
            if (stop != in) {
                in = stop;
                continue;
            }
        }
        in = join_part(kernel, &local, in, end, &out);
    }
    *state = local;
    // The caller's room: every input byte gives at most itself and one LF before it.
    assert(static_cast<size_t>(out - start) <= 2 * n);
    return static_cast<size_t>(out - start);
}

size_t join_end(const join_state* state, char* out) {
    if (!state->started) return 0;
    *out = '\n';
    return 1;
}

std::string linearize_bytes(std::string_view in, uint64_t piece, size_t block) {
    join_state state = join_start(piece);
    std::string out(2 * in.size() + 1, '\0');
    size_t used = 0;
    for (size_t at = 0; at < in.size(); at += block) {
        const size_t n = std::min(block, in.size() - at);
        used += join_block(&state, in.data() + at, n, out.data() + used);
    }
    used += join_end(&state, out.data() + used);
    out.resize(used);
    return out;
}

copy_status linearize_fd(int in, int out, uint64_t piece, size_t block) {
    block = std::max(block, compressed::magic_size);
    const owned_block in_buf = page_aligned(block);
    const owned_block out_buf = page_aligned(2 * block + 1);
    if (in_buf == nullptr || out_buf == nullptr) return copy_status::out_of_memory;
    join_state state = join_start(piece);
    input_map map(in);
    if (plain_text(map))
        return pump_mapped(&map, in, in_buf.get(), block, out, &state, out_buf.get());
    const ssize_t got = read_start(in, in_buf.get(), block);
    if (got < 0) return copy_status::read_failed;
    const compressed::format kind = compressed::detect(in_buf.get(), static_cast<size_t>(got));
    if (kind != compressed::format::plain)
        return pump_decoded(kind, in, static_cast<size_t>(got), in_buf.get(), block, out, &state,
                            out_buf.get());
    return pump_plain(in, got, in_buf.get(), block, out, &state, out_buf.get());
}

} // namespace parvel

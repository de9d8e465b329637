#include "linearize.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/bus_error.h"
#include "base/diagnostic.h"
#include "base/pages.h"
#include "base/progress_meter.h"
#include "base/standard_streams.h"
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

bool put(out_space* space, const char* bytes, size_t n) {
    space_for(space, n);
    errno = 0;
    if (write_all(space->fd, bytes, n)) return true;
    // A write that takes nothing sets no errno: the device is full.
    const int err = errno != 0 ? errno : ENOSPC;
    base::note_errno(err);
    base::note_output_failure(space->fd, err);
    return false;
}

ssize_t read_noted(int fd, char* buf, size_t n) {
    const ssize_t got = read_some(fd, buf, n);
    if (got < 0) base::note_errno(errno);
    return got;
}

owned_block no_memory() {
    base::note_errno(ENOMEM);
    return nullptr;
}

owned_block page_aligned(size_t n) {
    void* p = nullptr;
    if (posix_memalign(&p, 4096, n) != 0) return no_memory();
    return owned_block(static_cast<char*>(p));
}

// A compressed format is told by up to magic_size first bytes, and a read may hand over fewer.
ssize_t read_start(int fd, char* buf, size_t block) {
    size_t got = 0;
    while (got < compressed::magic_size) {
        const ssize_t n = read_noted(fd, buf + got, block - got);
        if (n < 0) return n;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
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
        passed_ = base::passed_pages(data_, true, 0);
        static_cast<void>(madvise(at, size_, MADV_SEQUENTIAL));
    }
    input_map(input_map&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          passed_(other.passed_) {}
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
    void pass(size_t before) { passed_.pass(data_ + before); }

  private:
    const char* data_ = nullptr;
    size_t size_ = 0;
    // Every whole huge page passed is let go at once: parvel's walk has no later use for it.
    base::passed_pages passed_{nullptr, true, 0};
};

bool plain_text(const input_map& map) {
    return map.data() != nullptr &&
           compressed::detect(map.data(), std::min(map.size(), compressed::magic_size)) ==
               compressed::format::plain;
}

// Joins the got bytes at buf, then every block that read (a callable like read_some without
// its descriptor) puts there, until it reports the end or a failure; progress tells the
// bytes of the input read so far.
//
// A text cut short (cut) gets no final LF: what was joined up to the cut is kept as it is,
// and the run ends as a failed read.
template <typename Read, typename Progress>
copy_status pump_blocks(Read read, Progress progress, ssize_t got, char* buf, size_t block,
                        out_space* out, join_state* state, char* out_buf, bool cut = false) {
    for (; got > 0; got = read(buf, block)) {
        base::progress_at(progress());
        const size_t n = join_block(state, buf, static_cast<size_t>(got), out_buf);
        if (!put(out, out_buf, n)) return copy_status::write_failed;
    }
    if (cut) base::note_reason("the file changed while it was read");
    if (got < 0 || cut) return copy_status::read_failed;
    const size_t n = join_end(state, out_buf);
    return put(out, out_buf, n) ? copy_status::ok : copy_status::write_failed;
}

template <typename Read, typename Progress>
copy_status pump(Read read, Progress progress, ssize_t got, char* buf, size_t block, int out,
                 join_state* state, char* out_buf) {
    out_space space = space_start(out);
    const copy_status status = pump_blocks(read, progress, got, buf, block, &space, state, out_buf);
    space_end(&space);
    return status;
}

// Reads the stream on from where the bytes before it left off, counting them.
copy_status pump_stream(int in, uint64_t before, ssize_t got, char* in_buf, size_t block,
                        out_space* out, join_state* state, char* out_buf, bool cut = false) {
    uint64_t total = before + static_cast<uint64_t>(std::max<ssize_t>(got, 0));
    const auto read = [in, &total](char* buf, size_t n) {
        const ssize_t got_now = read_noted(in, buf, n);
        if (got_now > 0) total += static_cast<uint64_t>(got_now);
        return got_now;
    };
    const auto progress = [&total] { return total; };
    return pump_blocks(read, progress, got, in_buf, block, out, state, out_buf, cut);
}

copy_status pump_plain(int in, ssize_t got, char* in_buf, size_t block, int out, join_state* state,
                       char* out_buf) {
    out_space space = space_start(out);
    const copy_status status = pump_stream(in, 0, got, in_buf, block, &space, state, out_buf);
    space_end(&space);
    return status;
}

// *joined tells how far the output holds the mapping's bytes, block by block: the state is
// only updated once a block is joined and written.
bool join_mapping(input_map* map, size_t block, out_space* out, join_state* state, char* out_buf,
                  volatile size_t* joined) {
    for (size_t at = 0; at < map->size(); at += block) {
        const size_t n = std::min(block, map->size() - at);
        base::progress_at(at);
        join_state next = *state;
        if (!put(out, out_buf, join_block(&next, map->data() + at, n, out_buf))) return false;
        *state = next;
        *joined = at + n;
        map->pass(at);
    }
    return true;
}

// The jump back from the bus-error handler: a cut inside the mapping raises SIGBUS on the
// first page past the file's new end.
sigjmp_buf cut_in_mapping;

// The mapped bytes, then whatever the file gained after it was mapped, read as a stream. A
// file cut while it is mapped is read on from the block that met the cut, so that everything
// it held up to the cut is joined; the caller sees that its size changed.
copy_status pump_mapped(input_map* map, int in, char* in_buf, size_t block, int out,
                        join_state* state, char* out_buf) {
    out_space space = space_start(out);
    volatile size_t joined = 0;
    bool mapped = true, cut = false;
    if (sigsetjmp(cut_in_mapping, 1) == 0) {
        base::recover_bus_errors_at(&cut_in_mapping);
        mapped = join_mapping(map, block, &space, state, out_buf, &joined);
    } else {
        cut = true;
    }
    base::recover_bus_errors_at(nullptr);
    copy_status status = copy_status::write_failed;
    if (mapped) {
        const size_t from = joined;
        const bool sought = lseek(in, static_cast<off_t>(from), SEEK_SET) >= 0;
        if (!sought) base::note_errno(errno);
        status = sought ? pump_stream(in, from, read_noted(in, in_buf, block), in_buf, block,
                                      &space, state, out_buf, cut)
                        : copy_status::read_failed;
    }
    space_end(&space);
    return status;
}

copy_status decoding_failed(const compressed::decoder* d) {
    base::note_reason(compressed::decoder_reason(d));
    return compressed::decoder_failure(d) == compressed::failure::no_memory
               ? copy_status::out_of_memory
               : copy_status::read_failed;
}

// The compressed input goes on being read into in_buf; what it decompresses to is joined from
// a block of its own.
copy_status pump_decoded(compressed::format kind, int in, size_t got, char* in_buf, size_t block,
                         int out, join_state* state, char* out_buf) {
    compressed::decoder_ptr d = compressed::decoder_open(kind, in, in_buf, block, got);
    const owned_block text = page_aligned(block);
    if (d == nullptr || text == nullptr) {
        base::note_errno(ENOMEM);
        return copy_status::out_of_memory;
    }
    const auto read = [&d](char* buf, size_t n) { return decoder_read(d.get(), buf, n); };
    const auto progress = [&d] { return compressed::decoder_bytes_read(d.get()); };
    const copy_status status =
        pump(read, progress, read(text.get(), block), text.get(), block, out, state, out_buf);
    return status == copy_status::read_failed ? decoding_failed(d.get()) : status;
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

copy_status linearize_fd(int in, int out, uint64_t piece, size_t block) {
    block = std::max(block, compressed::magic_size);
    const owned_block in_buf = page_aligned(block);
    const owned_block out_buf = page_aligned(2 * block + 1);
    if (in_buf == nullptr || out_buf == nullptr) {
        base::note_errno(ENOMEM);
        return copy_status::out_of_memory;
    }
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

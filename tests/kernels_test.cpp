// Every kernel of both programs, called by name, beside the byte loop it stands for: on every
// start offset from 0 to 64 past a 64-byte boundary and every length from 0 to 300, with the
// byte searched for or a zero at every position. Each text fills a heap block of exactly its
// own size, so the sanitizers catch a read past its end, and each output gets exactly the room
// the kernels are allowed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "join_kernels.h"
#include "scan_kernels.h"

namespace {

constexpr size_t max_offset = 64;
constexpr size_t max_length = 300;

struct aligned_delete {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t{64}); }
};
using exact_block = std::unique_ptr<char[], aligned_delete>;

exact_block allocate(size_t n) {
    return exact_block(static_cast<char*>(::operator new[](n, std::align_val_t{64})));
}

// Bytes of every value but the ones a kernel stops at, so that a kernel that compares the
// wrong lanes or bytes is caught.
char filler(size_t i, std::string_view avoid) {
    unsigned char c = static_cast<unsigned char>(1 + (i * 37) % 255);
    while (avoid.find(static_cast<char>(c)) != std::string_view::npos)
        c = static_cast<unsigned char>(c == 255 ? 1 : c + 1);
    return static_cast<char>(c);
}

// A text of n bytes at the given offset in a block that ends where it does.
struct exact_text {
    exact_block block;
    char* begin;
    char* end;
};

exact_text make_text(size_t offset, size_t n, std::string_view avoid) {
    exact_block block = allocate(offset + n);
    char* begin = block.get() + offset;
    for (size_t i = 0; i < n; ++i)
        begin[i] = filler(i, avoid);
    return {std::move(block), begin, begin + n};
}

bool runs_here(const std::string& name) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (name == "avx2") return __builtin_cpu_supports("avx2");
#endif
    return true;
}

// The search of the record tool.

struct find_case {
    const char* name;
    qrix::find_kernel find;
};

class FindKernel : public testing::TestWithParam<find_case> {};

size_t find_reference(const char* text, size_t n, char byte) {
    size_t i = 0;
    while (i < n && text[i] != byte && text[i] != '\0')
        ++i;
    return i;
}

// The stop byte at p alone, and again with the searched byte also at the last position, so
// that a kernel must find the first hit, not any.
template <typename Check> void at_every_position(char* text, size_t n, char byte, Check check) {
    check();
    for (size_t p = 0; p < n; ++p) {
        for (const char stop : {byte, '\0'}) {
            const char was = text[p];
            const char last = n > 0 ? text[n - 1] : 0;
            text[p] = stop;
            check();
            if (p + 1 < n) {
                text[n - 1] = byte;
                check();
                text[n - 1] = last;
            }
            text[p] = was;
        }
    }
}

TEST_P(FindKernel, MatchesByteLoop) {
    if (!runs_here(GetParam().name)) GTEST_SKIP() << "this processor lacks the instructions";
    const qrix::find_kernel find = GetParam().find;
    for (const char byte : {'\n', '>'}) {
        for (size_t offset = 0; offset <= max_offset; ++offset) {
            for (size_t n = 0; n <= max_length; ++n) {
                exact_text t = make_text(offset, n, std::string_view("\0\n>", 3));
                at_every_position(t.begin, n, byte, [&] {
                    const size_t want = find_reference(t.begin, n, byte);
                    const size_t got = static_cast<size_t>(find(t.begin, t.end, byte) - t.begin);
                    ASSERT_EQ(got, want)
                        << "byte " << int{byte} << ", offset " << offset << ", length " << n;
                });
            }
        }
    }
}

std::vector<find_case> find_kernels() {
    std::vector<find_case> kernels{{"portable", qrix::find_byte_or_zero_portable}};
#if defined(__x86_64__)
    kernels.push_back({"sse2", qrix::find_byte_or_zero_sse2});
    kernels.push_back({"avx2", qrix::find_byte_or_zero_avx2});
#endif
    return kernels;
}

INSTANTIATE_TEST_SUITE_P(Scan, FindKernel, testing::ValuesIn(find_kernels()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The engine of the linearizer.

struct join_case {
    const char* name;
    const parvel::join_kernel* kernel;
};

class JoinKernel : public testing::TestWithParam<join_case> {};

// Where a kernel or the byte loop stopped and what it put out; out is its buffer.
struct joined {
    size_t at;
    std::ptrdiff_t line; // -1: no LF was left out
    size_t size;
    const char* out;
};

joined copy_line_reference(const char* text, size_t n, char* out) {
    const size_t at = find_reference(text, n, '\n');
    std::copy(text, text + at, out);
    return {at, -1, at, out};
}

joined join_lines_reference(const char* text, size_t n, char* out) {
    joined j{0, -1, 0, out};
    for (; j.at < n && text[j.at] != '\0'; ++j.at) {
        if (text[j.at] == '\n') {
            if (j.at + 1 == n || text[j.at + 1] == '>') break;
            j.line = static_cast<std::ptrdiff_t>(j.at + 1);
        } else {
            out[j.size++] = text[j.at];
        }
    }
    return j;
}

testing::AssertionResult same(const joined& got, const joined& want) {
    if (got.at == want.at && got.line == want.line && got.size == want.size &&
        std::equal(got.out, got.out + got.size, want.out))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "stopped at " << got.at << " (want " << want.at << "), line " << got.line << " (want "
           << want.line << "), " << got.size << " bytes out (want " << want.size << ")"
           << (got.size == want.size ? ", other bytes" : "");
}

// A text with two outputs: exactly the room a kernel may use (as many bytes as its input),
// and the byte loop's.
struct join_text {
    exact_text text;
    exact_block room;
    std::vector<char> expected;
};

join_text with_room(exact_text t) {
    const size_t n = static_cast<size_t>(t.end - t.begin);
    return {std::move(t), allocate(n), std::vector<char>(n)};
}

joined copy_line_by(const parvel::join_kernel& kernel, const join_text& j) {
    char* out = j.room.get();
    const char* at = kernel.copy_line(j.text.begin, j.text.end, &out);
    return {static_cast<size_t>(at - j.text.begin), -1, static_cast<size_t>(out - j.room.get()),
            j.room.get()};
}

joined join_lines_by(const parvel::join_kernel& kernel, const join_text& j) {
    const parvel::run_stop stop = kernel.join_lines(j.text.begin, j.text.end, j.room.get());
    return {static_cast<size_t>(stop.at - j.text.begin), stop.line ? stop.line - j.text.begin : -1,
            static_cast<size_t>(stop.out - j.room.get()), j.room.get()};
}

testing::AssertionResult copy_line_matches(const parvel::join_kernel& kernel, join_text& j) {
    const size_t n = static_cast<size_t>(j.text.end - j.text.begin);
    return same(copy_line_by(kernel, j), copy_line_reference(j.text.begin, n, j.expected.data()));
}

testing::AssertionResult join_lines_matches(const parvel::join_kernel& kernel, join_text& j) {
    const size_t n = static_cast<size_t>(j.text.end - j.text.begin);
    return same(join_lines_by(kernel, j), join_lines_reference(j.text.begin, n, j.expected.data()));
}

// Wrapped lines of width lines (0: a single line), with at p nothing, a zero, an LF, or an
// LF before a header.
enum class mark { none, zero, lf, header };

void put_mark(char* text, size_t n, size_t p, mark m) {
    if (m == mark::none) return;
    text[p] = m == mark::zero ? '\0' : '\n';
    if (m == mark::header && p + 1 < n) text[p + 1] = '>';
}

exact_text make_lines(size_t offset, size_t n, size_t width) {
    exact_text t = make_text(offset, n, std::string_view("\0\n>", 3));
    for (size_t i = width; width > 0 && i < n; i += width + 1)
        t.begin[i] = '\n';
    return t;
}

template <typename Check> void over_offsets_and_lengths(Check check) {
    for (size_t offset = 0; offset <= max_offset; ++offset)
        for (size_t n = 0; n <= max_length; ++n)
            check(offset, n);
}

TEST_P(JoinKernel, CopyLineMatchesByteLoop) {
    if (!runs_here(GetParam().name)) GTEST_SKIP() << "this processor lacks the instructions";
    const parvel::join_kernel& kernel = *GetParam().kernel;
    over_offsets_and_lengths([&](size_t offset, size_t n) {
        join_text j = with_room(make_text(offset, n, std::string_view("\0\n>", 3)));
        at_every_position(j.text.begin, n, '\n', [&] {
            ASSERT_TRUE(copy_line_matches(kernel, j)) << "offset " << offset << ", length " << n;
        });
    });
}

// One mark on a single line, at every position.
TEST_P(JoinKernel, JoinLinesMatchesByteLoopAtEveryMark) {
    if (!runs_here(GetParam().name)) GTEST_SKIP() << "this processor lacks the instructions";
    const parvel::join_kernel& kernel = *GetParam().kernel;
    over_offsets_and_lengths([&](size_t offset, size_t n) {
        join_text j = with_room(make_lines(offset, n, 0));
        char* const text = j.text.begin;
        ASSERT_TRUE(join_lines_matches(kernel, j));
        for (const mark m : {mark::zero, mark::lf, mark::header}) {
            for (size_t p = 0; p < n; ++p) {
                const std::string was(text + p, std::min<size_t>(2, n - p));
                put_mark(text, n, p, m);
                ASSERT_TRUE(join_lines_matches(kernel, j))
                    << "mark " << int(m) << " at " << p << ", offset " << offset << ", length "
                    << n;
                was.copy(text + p, was.size());
            }
        }
    });
}

// Wrapped lines of widths about a step's, with a mark at either end or none.
TEST_P(JoinKernel, JoinLinesMatchesByteLoopOnWrappedLines) {
    if (!runs_here(GetParam().name)) GTEST_SKIP() << "this processor lacks the instructions";
    const parvel::join_kernel& kernel = *GetParam().kernel;
    over_offsets_and_lengths([&](size_t offset, size_t n) {
        for (const size_t width : {1, 2, 15, 16, 17, 31, 32, 33, 60, 63, 64, 65, 80}) {
            join_text j = with_room(make_lines(offset, n, width));
            char* const text = j.text.begin;
            ASSERT_TRUE(join_lines_matches(kernel, j)) << "width " << width;
            for (const mark m : {mark::zero, mark::header}) {
                for (const size_t p : {size_t{0}, n > 2 ? n - 2 : 0, n > 0 ? n - 1 : 0}) {
                    if (p >= n) continue;
                    const std::string was(text + p, std::min<size_t>(2, n - p));
                    put_mark(text, n, p, m);
                    ASSERT_TRUE(join_lines_matches(kernel, j))
                        << "width " << width << ", mark " << int(m) << " at " << p << ", offset "
                        << offset << ", length " << n;
                    was.copy(text + p, was.size());
                }
            }
        }
    });
}

std::vector<join_case> join_kernels() {
    std::vector<join_case> kernels{{"portable", &parvel::portable_kernel}};
#if defined(__x86_64__)
    kernels.push_back({"sse2", &parvel::sse2_kernel});
    kernels.push_back({"avx2", &parvel::avx2_kernel});
#endif
    return kernels;
}

INSTANTIATE_TEST_SUITE_P(Linearize, JoinKernel, testing::ValuesIn(join_kernels()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The build option that forces the byte loops reaches both programs' choice.
TEST(KernelChoice, PortableBuildsChooseTheByteLoops) {
#if defined(FT_PORTABLE_KERNELS) || !defined(__x86_64__)
    EXPECT_EQ(qrix::choose_find_kernel(), qrix::find_byte_or_zero_portable);
    EXPECT_EQ(&parvel::choose_join_kernel(), &parvel::portable_kernel);
#else
    EXPECT_NE(qrix::choose_find_kernel(), qrix::find_byte_or_zero_portable);
    EXPECT_NE(&parvel::choose_join_kernel(), &parvel::portable_kernel);
#endif
}

} // namespace

// Faults end to end: inputs and outputs that are FIFOs, outputs on a full device, outputs that
// reach an input through links, files of every size around a page, lists and inputs of
// millions of lines, and inputs that shrink while qrix has them mapped. Expected outputs come
// from plain forms of both programs, written here as literally as the formats read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "linearize.h"
#include "messages.h"
#include "reference/line_reader.h"
#include "reference/list_search.h"
#include "reference/table_walk.h"
#include "run_program.h"

namespace {

using namespace std::string_literals;

constexpr size_t npos = std::string::npos;

std::string num(uint64_t n) {
    return std::to_string(n);
}

// What a run should leave: standard output (for qrix after the banner), exit status, and the
// outputs (for parvel, `table` is its output).
struct expected_run {
    std::string out;
    int status;
    std::string table;
    std::string filtered;
};

// Table mode, step by step over the text view: the file's bytes and two zero bytes.
expected_run table_reference(const std::string& input) {
    const reference::table_walk_result walk = reference::walk_table(input + "\0\0"s, input.size());
    if (walk.malformed) return {malformatted, 1, walk.rows, ""};
    return {cat("Considered ", num(walk.records), " records\n",
                walk.questionable ? questionable : "", "Done.\n"),
            0, walk.rows, ""};
}

// A record as the filtered FASTA receives it: through the second LF after the marker, or cut
// at the end of the text and completed by the LFs it lacks.
struct reference_record {
    std::string bytes;
    size_t header; // bytes of the header text
};

reference_record record_reference(std::string_view text, size_t entry) {
    const size_t first = text.find('\n', entry);
    const size_t second = first == npos ? npos : text.find('\n', first + 1);
    const size_t header = (first == npos ? text.size() : first) - entry;
    if (second != npos) return {std::string(text.substr(entry - 1, second - entry + 2)), header};
    return {cat(text.substr(entry - 1), first == npos ? "\n\n" : "\n"), header};
}

// A record at the start of a line that is followed by a line other than a header.
bool runs_on_reference(std::string_view text, size_t entry) {
    if (entry >= 2 && text[entry - 2] != '\n') return false;
    const size_t first = text.find('\n', entry);
    const size_t second = first == npos ? npos : text.find('\n', first + 1);
    return second != npos && second + 1 < text.size() && text[second + 1] != '>';
}

// Filter mode: every ">" before the first zero byte is an entry, sorted by the text from it to
// that zero byte; each list line is searched and copies what it finds.
expected_run filter_reference(const std::string& input, const std::string& list) {
    const std::string_view text = std::string_view(input).substr(0, input.find('\0'));
    std::vector<size_t> entries;
    for (size_t at = text.find('>'); at != npos; at = text.find('>', at + 1))
        entries.push_back(at + 1);
    std::sort(entries.begin(), entries.end(),
              [&](size_t a, size_t b) { return text.substr(a) < text.substr(b); });
    std::string view = list;
    if (!view.empty() && view.back() != '\n') view += '\n';
    view += "\0\0"s;
    expected_run r{"", 0, "", ""};
    uint64_t written = 0, skipped = 0;
    bool warned = text.size() < input.size();
    for (size_t line = 0; view[line] != '\0'; line = view.find('\n', line) + 1) {
        const std::optional<size_t> found =
            reference::search_line(entries.size(), view.c_str() + line,
                                   [&](size_t i) { return text.data() + entries[i]; });
        if (!found) {
            ++skipped;
            continue;
        }
        const reference_record record = record_reference(text, entries[*found]);
        warned = warned || runs_on_reference(text, entries[*found]);
        r.filtered += record.bytes;
        const size_t id_end = view.find_first_of("\t\n", line);
        r.table += cat(view.substr(line, id_end - line), "\t",
                       num(record.bytes.size() - record.header - 3), "\n");
        ++written;
    }
    r.out = cat("There were ", num(entries.size()), " records in the fasta.\nConsidered ",
                num(written + skipped), " records (", num(written), " written, ", num(skipped),
                " skipped)\n", warned ? questionable : "", "Done.\n");
    return r;
}

// The linearizer, one line at a time.
std::string parvel_reference(const std::string& input) {
    return reference::linearize(input, parvel::line_piece);
}

// ---- Texts of an exact size.

// How a text ends: its last line, or a last zero byte.
enum class ending { sequence_lf, sequence_no_lf, header_lf, header_no_lf, zero_byte };

const std::pair<const char*, ending> endings[] = {
    {"sequence_lf", ending::sequence_lf}, {"sequence_no_lf", ending::sequence_no_lf},
    {"header_lf", ending::header_lf},     {"header_no_lf", ending::header_no_lf},
    {"zero_byte", ending::zero_byte},
};

// The last line, `fill` bytes of content beside its fixed bytes.
std::string last_line(ending end, size_t fill, bool linear) {
    const std::string header_part = linear ? ">L\n" : "";
    switch (end) {
    case ending::sequence_lf:
        return cat(header_part, std::string(fill, 'T'), "\n");
    case ending::sequence_no_lf:
        return cat(header_part, std::string(fill, 'T'));
    case ending::header_lf:
        return cat(">", std::string(fill, 'h'), "\n");
    case ending::header_no_lf:
        return cat(">", std::string(fill, 'h'));
    case ending::zero_byte:
        return cat(header_part, std::string(fill, 'T'), "\0"s);
    }
    return "";
}

// Records with IDs from a small pool, so that IDs repeat; some have a description after a
// TAB or an empty ID, some hold a ">" inside the sequence.
std::string some_record(std::minstd_rand& rng, bool linear) {
    const unsigned kind = rng() % 16;
    std::string header = kind == 0 ? "" : cat("id", num(rng() % 40));
    if (kind < 5) header += cat("\tdesc ", num(rng() % 3));
    std::string sequence(rng() % 150, 'A');
    for (char& c : sequence)
        c = "ACGT"[rng() % 4];
    if (kind == 7 && !sequence.empty()) sequence[rng() % sequence.size()] = '>';
    if (linear) return cat(">", header, "\n", sequence, "\n");
    std::string wrapped = cat(">", header, "\n");
    const size_t width = 1 + rng() % 60;
    for (size_t at = 0; at < sequence.size(); at += width)
        wrapped += cat(sequence.substr(at, width), "\n", kind == 3 ? "\n" : "");
    return wrapped;
}

// A text of exactly `size` bytes ending as `end` says, or nothing when it cannot be that short.
std::optional<std::string> fasta_of_size(size_t size, ending end, bool linear, unsigned seed) {
    const size_t fixed = last_line(end, 0, linear).size();
    if (size < fixed) return std::nullopt;
    std::minstd_rand rng(seed);
    std::string text;
    for (std::string next = some_record(rng, linear); text.size() + next.size() + fixed <= size;
         next = some_record(rng, linear))
        text += next;
    return text + last_line(end, size - text.size() - fixed, linear);
}

// An ID list of exactly `size` bytes: IDs that the texts above hold, some with fields after a
// TAB, and some that no record has.
std::string list_of_size(size_t size, bool final_lf, unsigned seed) {
    std::minstd_rand rng(seed);
    std::string list;
    for (;;) {
        const unsigned kind = rng() % 8;
        std::string line = cat(kind == 0 ? "no" : "id", num(rng() % 40), kind == 1 ? "\tx" : "");
        if (kind == 2) line.clear();
        if (list.size() + line.size() + 1 + 8 > size) break;
        list += line + "\n";
    }
    const size_t rest = size - list.size() - (final_lf && size > list.size() ? 1 : 0);
    std::string last =
        rest >= 4 ? cat("id1\t", std::string(rest - 4, 'x')) : std::string(rest, 'x');
    return list + last + (list.size() + last.size() < size ? "\n" : "");
}

// ---- Runs in a scratch folder.

// Runs qrix with the files `before` in a fresh folder; every file afterwards must be as
// before, except the outputs, which hold what `expected` says.
void expect_qrix(const std::map<std::string, std::string>& before,
                 const std::vector<std::string>& args, const expected_run& expected) {
    scratch_dir dir;
    for (const auto& [name, bytes] : before)
        write_file(dir / name, bytes);
    std::map<std::string, std::string> after = before;
    after["t.txt"] = expected.table;
    if (args.size() == 4) after["f.fa"] = expected.filtered;
    const run_result r = run_program(QRIX_PATH, args, dir.path);
    EXPECT_EQ(first_difference(r.out, banner + expected.out), "");
    EXPECT_EQ(r.status, expected.status);
    EXPECT_EQ(folder_difference(folder_contents(dir.path), after), "");
}

void expect_parvel(const std::string& input) {
    scratch_dir dir;
    write_file(dir / "in.fa", input);
    const run_result r = run_program(PARVEL_PATH, {"in.fa", "out.fa"}, dir.path);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(folder_difference(folder_contents(dir.path),
                                {{"in.fa", input}, {"out.fa", parvel_reference(input)}}),
              "");
}

// The plain filter form itself, where random texts seldom reach: the last header ends the
// text, its ID is a prefix of the one looked up, and the search probes it first.
TEST(PlainForms, EntryThatEndsTheTextIsSearchedPast) {
    const std::string input = ">0\nA\n>1\nA\n>ab\nC\n>a", list = "ab\n";
    const expected_run expected = filter_reference(input, list);
    EXPECT_EQ(expected.filtered, ">ab\nC\n");
    expect_qrix({{"in.fa", input}, {"ids.txt", list}}, {"in.fa", "ids.txt", "t.txt", "f.fa"},
                expected);
}

// ---- Files of every size around the page boundaries.

class Sizes : public ::testing::TestWithParam<size_t> {};

TEST_P(Sizes, BothProgramsAgreeWithPlainForms) {
    const size_t size = GetParam();
    unsigned seed = static_cast<unsigned>(size) * 16 + 1;
    if (size == 0) {
        expect_qrix({{"in.fa", ""}}, {"in.fa", "t.txt"}, table_reference(""));
        expect_qrix({{"in.fa", ""}, {"ids.txt", ""}}, {"in.fa", "ids.txt", "t.txt", "f.fa"},
                    filter_reference("", ""));
        expect_parvel("");
        return;
    }
    for (const auto& [label, end] : endings) {
        SCOPED_TRACE(label);
        const std::optional<std::string> linear = fasta_of_size(size, end, true, ++seed);
        if (linear) {
            ASSERT_EQ(linear->size(), size);
            expect_qrix({{"in.fa", *linear}}, {"in.fa", "t.txt"}, table_reference(*linear));
            const std::string list = list_of_size(size, end != ending::sequence_no_lf, ++seed);
            ASSERT_EQ(list.size(), size);
            expect_qrix({{"in.fa", *linear}, {"ids.txt", list}},
                        {"in.fa", "ids.txt", "t.txt", "f.fa"}, filter_reference(*linear, list));
            expect_parvel(*linear);
        }
        const std::optional<std::string> wrapped = fasta_of_size(size, end, false, ++seed);
        if (wrapped) {
            ASSERT_EQ(wrapped->size(), size);
            expect_parvel(*wrapped);
        }
    }
}

std::vector<size_t> sizes_around_pages() {
    const size_t page = page_size();
    return {0,        1,           2, 3, 4, page - 2, page - 1, page, page + 1, 2 * page - 1,
            2 * page, 2 * page + 1};
}

INSTANTIATE_TEST_SUITE_P(AroundPages, Sizes, ::testing::ValuesIn(sizes_around_pages()),
                         [](const auto& test_param) { return "bytes_" + num(test_param.param); });

// ---- FIFOs as inputs and outputs, served by threads of the test.

// Writes bytes into a FIFO once a program has opened it for reading; gives up when `over` is
// set before that ever happens.
void feed_fifo(const std::string& path, const std::string& bytes, const std::atomic<bool>& over) {
    int fd = -1;
    while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && !over)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // the program stopped reading
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// Reads everything that programs write into a FIFO until the last writer closes it, or until
// `over` is set while none ever opened it. `first_bytes` runs once the first bytes are read.
void drain_fifo(const std::string& path, std::string& got, const std::atomic<bool>& over,
                const std::function<void()>& first_bytes = {}) {
    // Opened without waiting; a FIFO shows a hang-up only after a writer has come and gone.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    std::string buffer(1 << 16, '\0');
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2) == 0) {
            if (over) break;
            continue;
        }
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) continue;
        if (got.empty() && first_bytes) first_bytes();
        got.append(buffer, 0, static_cast<size_t>(n));
    }
    close(fd);
}

struct fifo_case {
    std::string name;
    const char* program;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;   // regular files before the run
    std::map<std::string, std::string> fed;     // FIFOs that the test writes
    std::map<std::string, std::string> outputs; // files and FIFOs the run writes, as expected
    std::string out;
    int status;
};

void PrintTo(const fifo_case& c, std::ostream* os) {
    *os << c.name;
}

struct fifo_outcome {
    run_result run;
    std::map<std::string, std::string> drained;
};

fifo_outcome run_with_fifos(const fifo_case& c, const scratch_dir& dir,
                            const std::vector<std::string>& drained) {
    signal(SIGPIPE, SIG_IGN); // a program that stops reading early must not end the test
    fifo_outcome o;
    for (const auto& [name, bytes] : c.fed)
        EXPECT_EQ(mkfifo((dir / name).c_str(), 0644), 0);
    for (const std::string& name : drained) {
        EXPECT_EQ(mkfifo((dir / name).c_str(), 0644), 0);
        o.drained[name] = "";
    }
    std::atomic<bool> over{false};
    std::vector<std::thread> helpers;
    for (const auto& [name, bytes] : c.fed)
        helpers.emplace_back(feed_fifo, dir / name, std::cref(bytes), std::cref(over));
    for (auto& drained_fifo : o.drained)
        helpers.emplace_back([&over, &drained_fifo, path = dir / drained_fifo.first] {
            drain_fifo(path, drained_fifo.second, over);
        });
    o.run = run_program(c.program, c.args, dir.path);
    over = true;
    for (std::thread& t : helpers)
        t.join();
    return o;
}

bool is_fifo(const std::string& name) {
    return name.ends_with(".fifo");
}

class Fifo : public ::testing::TestWithParam<fifo_case> {};

TEST_P(Fifo, ReadAndWrittenAsFiles) {
    const fifo_case& c = GetParam();
    scratch_dir dir;
    for (const auto& [name, bytes] : c.files)
        write_file(dir / name, bytes);
    std::vector<std::string> drained;
    std::map<std::string, std::string> after = c.files;
    for (const auto& [name, bytes] : c.outputs) {
        if (is_fifo(name))
            drained.push_back(name);
        else
            after[name] = bytes;
    }
    const fifo_outcome o = run_with_fifos(c, dir, drained);
    EXPECT_EQ(o.run.out, c.out);
    EXPECT_EQ(o.run.status, c.status);
    for (const auto& [name, bytes] : o.drained)
        EXPECT_EQ(first_difference(bytes, c.outputs.at(name)), "") << name;
    // A FIFO left in the folder would block the reading of its contents.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        if (entry.is_fifo()) std::filesystem::remove(entry.path());
    EXPECT_EQ(folder_difference(folder_contents(dir.path), after), "");
}

// Larger than a pipe's buffer, so that every FIFO is read and written in several pieces.
const std::string fifo_linear = *fasta_of_size(300000, ending::sequence_lf, true, 5);
const std::string fifo_wrapped = *fasta_of_size(300000, ending::sequence_no_lf, false, 6);
const std::string fifo_list = list_of_size(20000, true, 7);

std::vector<fifo_case> fifo_cases() {
    const expected_run table = table_reference(fifo_linear);
    const expected_run filter = filter_reference(fifo_linear, fifo_list);
    const std::string linearized = parvel_reference(fifo_wrapped);
    const std::string without_done = filter.out.substr(0, filter.out.size() - 6);
    return {
        {"qrix_input",
         QRIX_PATH,
         {"in.fifo", "t.txt"},
         {},
         {{"in.fifo", fifo_linear}},
         {{"t.txt", table.table}},
         banner + table.out,
         0},
        {"qrix_table",
         QRIX_PATH,
         {"in.fa", "t.fifo"},
         {{"in.fa", fifo_linear}},
         {},
         {{"t.fifo", table.table}},
         banner + table.out,
         0},
        {"qrix_list",
         QRIX_PATH,
         {"in.fa", "ids.fifo", "t.txt", "f.fa"},
         {{"in.fa", fifo_linear}},
         {{"ids.fifo", fifo_list}},
         {{"t.txt", filter.table}, {"f.fa", filter.filtered}},
         banner + filter.out,
         0},
        {"qrix_every_file",
         QRIX_PATH,
         {"in.fifo", "ids.fifo", "t.fifo", "f.fifo"},
         {},
         {{"in.fifo", fifo_linear}, {"ids.fifo", fifo_list}},
         {{"t.fifo", filter.table}, {"f.fifo", filter.filtered}},
         banner + filter.out,
         0},
        {"qrix_input_then_list_missing",
         QRIX_PATH,
         {"in.fifo", "ids.txt", "t.txt", "f.fa"},
         {},
         {{"in.fifo", fifo_linear}},
         {{"t.txt", ""}, {"f.fa", ""}},
         banner + list_error,
         2},
        {"qrix_list_with_input_missing",
         QRIX_PATH,
         {"in.fa", "ids.fifo", "t.txt", "f.fa"},
         {},
         {{"ids.fifo", fifo_list}},
         {{"t.txt", ""}, {"f.fa", ""}},
         banner + check_filenames,
         2},
        {"qrix_table_with_input_missing",
         QRIX_PATH,
         {"in.fa", "t.fifo"},
         {},
         {},
         {{"t.fifo", ""}},
         banner + check_filenames,
         2},
        {"qrix_filtered_to_full_device",
         QRIX_PATH,
         {"in.fifo", "ids.fifo", "t.fifo", "/dev/full"},
         {},
         {{"in.fifo", fifo_linear}, {"ids.fifo", fifo_list}},
         {{"t.fifo", filter.table}},
         cat(banner, without_done, not_written),
         2},
        {"parvel_input",
         PARVEL_PATH,
         {"in.fifo", "out.fa"},
         {},
         {{"in.fifo", fifo_wrapped}},
         {{"out.fa", linearized}},
         "",
         0},
        {"parvel_output",
         PARVEL_PATH,
         {"in.fa", "out.fifo"},
         {{"in.fa", fifo_wrapped}},
         {},
         {{"out.fifo", linearized}},
         "",
         0},
        {"parvel_both",
         PARVEL_PATH,
         {"in.fifo", "out.fifo"},
         {},
         {{"in.fifo", fifo_wrapped}},
         {{"out.fifo", linearized}},
         "",
         0},
        {"parvel_output_with_input_missing",
         PARVEL_PATH,
         {"in.fa", "out.fifo"},
         {},
         {},
         {{"out.fifo", ""}},
         check_filenames,
         2},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, Fifo, ::testing::ValuesIn(fifo_cases()),
                         [](const auto& test_param) { return test_param.param.name; });

// ---- Outputs on a full device: the failed write is reported, never "Done.".

struct full_case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> outputs; // regular files written, as expected
    std::string out;
    int status;
    // A large in.fa, made only when the case runs: every test process registers every case,
    // and copies of these inputs made each one take a third of a gigabyte under the sanitizers.
    const std::string& (*large_input)() = nullptr;
};

void PrintTo(const full_case& c, std::ostream* os) {
    *os << c.name;
}

class FullDevice : public ::testing::TestWithParam<full_case> {};

TEST_P(FullDevice, WriteFailureReported) {
    const full_case& c = GetParam();
    scratch_dir dir;
    std::map<std::string, std::string> files = c.files;
    if (c.large_input) files["in.fa"] = c.large_input();
    for (const auto& [name, bytes] : files)
        write_file(dir / name, bytes);
    std::map<std::string, std::string> after = files;
    after.insert(c.outputs.begin(), c.outputs.end());
    const run_result r = run_program(c.program, c.args, dir.path);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(folder_difference(folder_contents(dir.path), after), "");
}

// One record longer than the filtered stream's buffer, so the write fails while records are
// copied and not only when the stream is flushed at the end.
const std::string& long_record() {
    static const std::string record = cat(">long\n", std::string(17 << 20, 'A'), "\n>s\nC\n");
    return record;
}

const std::string& large_wrapped() {
    static const std::string text = *fasta_of_size(3 << 20, ending::sequence_lf, false, 9);
    return text;
}

std::vector<full_case> full_cases() {
    const std::string in = ">a\tx\nAC\n>b\nG\n", ids = "b\na\n";
    const std::string counts =
        "There were 2 records in the fasta.\nConsidered 2 records (2 written, 0 skipped)\n";
    return {
        {"qrix_both_outputs",
         QRIX_PATH,
         {"in.fa", "ids.txt", "/dev/full", "/dev/full"},
         {{"in.fa", in}, {"ids.txt", ids}},
         {},
         cat(banner, counts, not_written),
         2},
        {"qrix_record_beyond_buffer",
         QRIX_PATH,
         {"in.fa", "ids.txt", "t.txt", "/dev/full"},
         {{"ids.txt", "long\ns\n"}},
         {{"t.txt", cat("long\t", num(17 << 20), "\ns\t1\n")}},
         cat(banner, counts, not_written),
         2,
         long_record},
        {"qrix_wrapped_input_warns_before_failed_write",
         QRIX_PATH,
         {"in.fa", "ids.txt", "t.txt", "/dev/full"},
         {{"in.fa", ">a\tx\nAC\nGT\n>b\nG\n"}, {"ids.txt", ids}},
         {{"t.txt", "b\t1\na\t2\n"}},
         cat(banner, counts, questionable, not_written),
         2},
        {"qrix_nothing_found",
         QRIX_PATH,
         {"in.fa", "ids.txt", "/dev/full", "/dev/full"},
         {{"in.fa", in}, {"ids.txt", "zz\n"}},
         {},
         cat(banner, "There were 2 records in the fasta.\n",
             "Considered 1 records (0 written, 1 skipped)\nDone.\n"),
         0},
        {"parvel_small",
         PARVEL_PATH,
         {"in.fa", "/dev/full"},
         {{"in.fa", ">a\nAC\nGT\n"}},
         {},
         not_written,
         2},
        {"parvel_beyond_blocks",
         PARVEL_PATH,
         {"in.fa", "/dev/full"},
         {},
         {},
         not_written,
         2,
         large_wrapped},
        {"parvel_empty_input", PARVEL_PATH, {"in.fa", "/dev/full"}, {{"in.fa", ""}}, {}, "", 0},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDevice, ::testing::ValuesIn(full_cases()),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// ---- Outputs that reach an input through links, or through standard input: refused, and
// the input left byte for byte as it was.

enum class link_kind { symlink, hardlink, folder };

struct link_step {
    link_kind kind;
    std::string path;
    std::string target; // what a symbolic link holds; the file a hard link names
};

struct link_case {
    const char* name;
    const char* program;
    std::vector<link_step> links;
    std::vector<std::string> args;
    std::map<std::string, std::string> emptied; // other outputs, created empty or emptied
    std::string stdin_file = "";
};

void PrintTo(const link_case& c, std::ostream* os) {
    *os << c.name;
}

const std::string link_input = ">a\tx\nAC\n>b\nG\n";
const std::string link_ids = "b\na\n";
const std::string old_output = std::string(100, 'o');

const link_case link_cases[] = {
    {"qrix_table_through_two_symlinks",
     QRIX_PATH,
     {{link_kind::symlink, "l1", "in.fa"}, {link_kind::symlink, "l2", "l1"}},
     {"in.fa", "l2"},
     {}},
    {"qrix_table_through_symlink_in_other_folder",
     QRIX_PATH,
     {{link_kind::folder, "sub", ""}, {link_kind::symlink, "sub/l", "../in.fa"}},
     {"in.fa", "sub/l"},
     {}},
    {"qrix_input_hard_link_table_symlink",
     QRIX_PATH,
     {{link_kind::hardlink, "hard", "in.fa"}, {link_kind::symlink, "soft", "in.fa"}},
     {"hard", "soft"},
     {}},
    {"qrix_filter_table_hard_link_to_input",
     QRIX_PATH,
     {{link_kind::hardlink, "hard", "in.fa"}},
     {"in.fa", "ids.txt", "hard", "old.fa"},
     {{"old.fa", ""}}},
    {"qrix_filtered_hard_link_to_list",
     QRIX_PATH,
     {{link_kind::hardlink, "hard", "ids.txt"}},
     {"in.fa", "ids.txt", "old.txt", "hard"},
     {{"old.txt", ""}}},
    {"qrix_table_is_list_read_as_stdin",
     QRIX_PATH,
     {},
     {"in.fa", "/dev/stdin", "ids.txt", "old.fa"},
     {{"old.fa", ""}},
     "ids.txt"},
    {"qrix_filtered_is_input_read_as_stdin",
     QRIX_PATH,
     {{link_kind::symlink, "soft", "in.fa"}},
     {"/dev/stdin", "ids.txt", "old.txt", "soft"},
     {{"old.txt", ""}},
     "in.fa"},
    {"qrix_outputs_are_both_inputs",
     QRIX_PATH,
     {{link_kind::symlink, "soft", "ids.txt"}},
     {"in.fa", "ids.txt", "soft", "in.fa"},
     {}},
    {"parvel_input_symlink_output_its_target",
     PARVEL_PATH,
     {{link_kind::symlink, "soft", "in.fa"}},
     {"soft", "in.fa"},
     {}},
    {"parvel_input_hard_link_output_two_symlinks",
     PARVEL_PATH,
     {{link_kind::hardlink, "hard", "in.fa"},
      {link_kind::symlink, "l1", "in.fa"},
      {link_kind::symlink, "l2", "l1"}},
     {"hard", "l2"},
     {}},
    {"parvel_output_symlink_in_other_folder",
     PARVEL_PATH,
     {{link_kind::folder, "sub", ""}, {link_kind::symlink, "sub/l", "../in.fa"}},
     {"in.fa", "sub/l"},
     {}},
};

class SameFile : public ::testing::TestWithParam<link_case> {};

TEST_P(SameFile, RefusedAndInputUnchanged) {
    namespace fs = std::filesystem;
    const link_case& c = GetParam();
    scratch_dir dir;
    write_file(dir / "in.fa", link_input);
    write_file(dir / "ids.txt", link_ids);
    for (const auto& [name, bytes] : c.emptied)
        write_file(dir / name, old_output);
    for (const link_step& step : c.links) {
        if (step.kind == link_kind::folder) fs::create_directory(dir / step.path);
        if (step.kind == link_kind::symlink) fs::create_symlink(step.target, dir / step.path);
        if (step.kind == link_kind::hardlink)
            fs::create_hard_link(dir / step.target, dir / step.path);
    }
    std::map<std::string, std::string> after = folder_contents(dir.path);
    for (const auto& [name, bytes] : c.emptied)
        after[name] = bytes;
    const bool qrix = c.program == std::string(QRIX_PATH);
    const run_result r =
        run_program(c.program, c.args, dir.path, c.stdin_file.empty() ? "" : dir / c.stdin_file);
    EXPECT_EQ(r.out, qrix ? banner + check_filenames : check_filenames);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(folder_difference(folder_contents(dir.path), after), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SameFile, ::testing::ValuesIn(link_cases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// ---- Millions of lines.

// 2 million list lines over 200,000 records: most find a record, some twice or more, a fifth
// find none.
TEST(Many, ListOfTwoMillionLines) {
    constexpr uint64_t records = 200000, ids = 250000, lines = 2000000;
    std::string input, list, table, filtered;
    for (uint64_t i = 0; i < records; ++i)
        input += cat(">id", num(i), "\tdescription\n", std::string(i % 6, 'C'), "\n");
    uint64_t written = 0;
    for (uint64_t k = 0; k < lines; ++k) {
        const uint64_t j = k * 7919 % ids;
        list += cat("id", num(j), k % 3 == 0 ? "\tx\n" : "\n");
        if (j >= records) continue;
        ++written;
        table += cat("id", num(j), "\t", num(j % 6), "\n");
        filtered += cat(">id", num(j), "\tdescription\n", std::string(j % 6, 'C'), "\n");
    }
    expect_qrix(
        {{"in.fa", input}, {"ids.txt", list}}, {"in.fa", "ids.txt", "t.txt", "f.fa"},
        {cat("There were ", num(records), " records in the fasta.\nConsidered ", num(lines),
             " records (", num(written), " written, ", num(lines - written), " skipped)\nDone.\n"),
         0, table, filtered});
}

// 5 million records whose sequences are all empty.
TEST(Many, FiveMillionEmptyRecords) {
    constexpr uint64_t records = 5000000;
    std::string input, table;
    for (uint64_t i = 1; i <= records; ++i) {
        input += cat(">r", num(i), "\n\n");
        table += cat("r", num(i), "\t0\n");
    }
    expect_qrix({{"in.fa", input}}, {"in.fa", "t.txt"},
                {cat("Considered ", num(records), " records\nDone.\n"), 0, table, ""});
    expect_qrix(
        {{"in.fa", input}, {"ids.txt", "r1\nr5000000\nr2500000\nr0\nr5000001\n\nr\nr2500000\tx"}},
        {"in.fa", "ids.txt", "t.txt", "f.fa"},
        {cat("There were ", num(records), " records in the fasta.\n",
             "Considered 8 records (4 written, 4 skipped)\nDone.\n"),
         0, "r1\t0\nr5000000\t0\nr2500000\t0\nr2500000\t0\n",
         ">r1\n\n>r5000000\n\n>r2500000\n\n>r2500000\n\n"});
}

// ---- Inputs truncated while qrix has them mapped: the next read of a page past the new end
// raises SIGBUS, which qrix reports instead of dying from it.

std::string short_records(uint64_t n) {
    std::string text;
    for (uint64_t i = 0; i < n; ++i)
        text += cat(">r", num(i), "\nA\n");
    return text;
}

void truncate_file(const std::string& path, off_t size) {
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

// Whether process pid is blocked in a write to descriptor fd.
bool blocked_in_write(int pid, int fd) {
    const std::string call = read_file(cat("/proc/", num(static_cast<uint64_t>(pid)), "/syscall"));
    return call.starts_with(cat(num(SYS_write), " 0x", num(static_cast<uint64_t>(fd)), " "));
}

// Fills the pipe whose write end is fd until a write would block, through a descriptor of its
// own so that the program sharing fd keeps blocking writes. Whole pages, so that no later
// short write finds room in a page that is already there.
void fill_pipe(int fd) {
    const int own = open(cat("/proc/self/fd/", num(static_cast<uint64_t>(fd))).c_str(),
                         O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(own, 0);
    const std::string page(page_size(), '-');
    while (write(own, page.data(), page.size()) > 0) {
    }
    EXPECT_EQ(errno, EAGAIN);
    close(own);
}

std::string read_all(int fd) {
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

// Truncated once qrix has built its index and before it sorts it: it still has to sort the
// index, look every line up and copy every record, all from the view. The order is certain:
// the list is a FIFO that holds qrix until the test has filled qrix's standard output, a pipe,
// so that qrix blocks on the message that tells the size of its index until the test reads
// again, which it does only after the cut.
TEST(Truncated, InputWhileIndexIsSortedAndSearched) {
    constexpr uint64_t records = 1 << 18;
    scratch_dir dir;
    std::string list;
    for (uint64_t i = records; i-- > 0;)
        list += cat("r", num(i), "\n");
    write_file(dir / "in.fa", short_records(records));
    ASSERT_EQ(mkfifo((dir / "ids.txt").c_str(), 0644), 0);
    signal(SIGPIPE, SIG_IGN);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const int pid =
        start_program(QRIX_PATH, {"in.fa", "ids.txt", "t.txt", "f.fa"}, dir.path, out[1]);
    const int list_fd = open((dir / "ids.txt").c_str(), O_WRONLY | O_CLOEXEC);
    std::string banner_read(banner.size(), '\0');
    // qrix prints its banner before it opens the list, and waits for the list's end.
    EXPECT_EQ(read(out[0], banner_read.data(), banner_read.size()),
              static_cast<ssize_t>(banner.size()));
    EXPECT_EQ(banner_read, banner);
    fill_pipe(out[1]);
    close(out[1]);
    EXPECT_EQ(write(list_fd, list.data(), list.size()), static_cast<ssize_t>(list.size()));
    close(list_fd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!blocked_in_write(pid, STDOUT_FILENO) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(blocked_in_write(pid, STDOUT_FILENO)) << "qrix never blocked on its output";
    truncate_file(dir / "in.fa", 0);
    const std::string after_fill = read_all(out[0]);
    close(out[0]);
    const size_t filler = std::min(after_fill.find_first_not_of('-'), after_fill.size());
    const run_result r = wait_for_program(pid, dir.path, after_fill.substr(filler));
    EXPECT_EQ(r.out, cat("There were ", num(records), " records in the fasta.\n", input_changed));
    EXPECT_EQ(r.err, "qrix: 'in.fa': the file changed while it was read\n");
    EXPECT_EQ(r.status, 2);
}

// Runs qrix (or `program`) with `output` a FIFO that the test reads: the program can then run
// ahead of the reader only by its buffers, and `action` runs when the first bytes arrive, long
// before it is done with the input.
run_result run_with_action(const scratch_dir& dir, const std::vector<std::string>& args,
                           const std::string& output, const std::function<void()>& action,
                           std::string* got, const char* program = QRIX_PATH) {
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(mkfifo((dir / output).c_str(), 0644), 0);
    std::atomic<bool> over{false};
    run_result r;
    std::thread run([&] {
        r = run_program(program, args, dir.path);
        over = true;
    });
    drain_fifo(dir / output, *got, over, action);
    run.join();
    std::filesystem::remove(dir / output);
    return r;
}

// As run_with_action, with `truncated` cut to `cut` bytes when the first bytes arrive.
run_result run_throttled(const scratch_dir& dir, const std::vector<std::string>& args,
                         const std::string& output, const std::string& truncated, std::string* got,
                         size_t cut = 0) {
    return run_with_action(
        dir, args, output, [&] { truncate_file(dir / truncated, static_cast<off_t>(cut)); }, got);
}

TEST(Truncated, InputWhileTableIsWritten) {
    scratch_dir dir;
    write_file(dir / "in.fa", short_records(1 << 20));
    std::string got;
    const run_result r = run_throttled(dir, {"in.fa", "t.fifo"}, "t.fifo", "in.fa", &got);
    EXPECT_EQ(r.out, banner + input_changed);
    EXPECT_EQ(r.status, 2);
    EXPECT_LT(got.size(), table_reference(short_records(1 << 20)).table.size());
}

// 200 copies of a 1 MiB record, far beyond the filtered stream's buffers.
void write_repeated_big_record(const scratch_dir& dir) {
    write_file(dir / "in.fa", cat(">big\n", std::string(1 << 20, 'G'), "\n>small\nC\n"));
    std::string list;
    for (int i = 0; i < 200; ++i)
        list += "big\tcopy\n";
    write_file(dir / "ids.txt", list);
}

TEST(Truncated, InputWhileRecordsAreCopied) {
    scratch_dir dir;
    write_repeated_big_record(dir);
    std::string got;
    const run_result r =
        run_throttled(dir, {"in.fa", "ids.txt", "t.txt", "f.fifo"}, "f.fifo", "in.fa", &got);
    EXPECT_EQ(r.out, cat(banner, "There were 2 records in the fasta.\n", input_changed));
    EXPECT_EQ(r.status, 2);
    EXPECT_LT(got.size(), 200u << 20);
}

// The list's view is private, but its pages still come from the file.
TEST(Truncated, ListWhileRecordsAreCopied) {
    scratch_dir dir;
    write_repeated_big_record(dir);
    std::string got;
    const run_result r =
        run_throttled(dir, {"in.fa", "ids.txt", "t.txt", "f.fifo"}, "f.fifo", "ids.txt", &got);
    EXPECT_EQ(r.out, cat(banner, "There were 2 records in the fasta.\n", input_changed));
    EXPECT_EQ(r.status, 2);
    EXPECT_LT(got.size(), 200u << 20);
}

// Cut inside a page, the input shows zero bytes from its new end to the end of that page;
// only reads beyond that page fault. A record that runs on past the cut is still caught when
// it is copied once more.
TEST(Truncated, InputCutInsideACopiedRecord) {
    scratch_dir dir;
    write_file(dir / "in.fa", cat(">rec\n", std::string(3 * page_size(), 'G'), "\n>small\nC\n"));
    std::string list;
    for (int i = 0; i < 8000; ++i)
        list += "rec\n";
    write_file(dir / "ids.txt", list);
    std::string got;
    const run_result r = run_throttled(dir, {"in.fa", "ids.txt", "t.txt", "f.fifo"}, "f.fifo",
                                       "in.fa", &got, page_size() + 5);
    EXPECT_EQ(r.out, cat(banner, "There were 2 records in the fasta.\n", input_changed));
    EXPECT_EQ(r.status, 2);
}

// Cut at the start of a record inside a page, the table walk meets a zero byte where the next
// marker was and stops there, as in a file that holds one; the run must still notice that
// its input shrank.
TEST(Truncated, InputCutInsideAPageAtARecord) {
    scratch_dir dir;
    const std::string input = short_records(1 << 20);
    write_file(dir / "in.fa", input);
    const size_t cut = input.find(">r450000\n");
    ASSERT_NE(cut % page_size(), 0u);
    std::string got;
    const run_result r = run_throttled(dir, {"in.fa", "t.fifo"}, "t.fifo", "in.fa", &got, cut);
    EXPECT_EQ(r.out, banner + input_changed);
    EXPECT_EQ(r.status, 2);
}

// ---- Inputs rewritten in place while qrix has them viewed: the size stays, the bytes and the
// modification time change. The kernel stamps a write from a coarse clock, so the file is
// first given a time long past, which no write can leave in place.

void set_old_time(const std::string& path) {
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
}

// ---- parvel joins a regular file straight from a mapping of it: a file cut short under the
// mapping ends the run as a failed read, and so does one that gains bytes, which are joined
// after the mapped ones all the same.

std::string wrapped_records(const char* name, uint64_t n) {
    std::string text;
    for (uint64_t i = 0; i < n; ++i)
        text += cat(">", name, num(i), "\nACGT\nAC\n");
    return text;
}

TEST(Truncated, ParvelInputWhileItIsJoined) {
    scratch_dir dir;
    const std::string input = wrapped_records("r", 1 << 20);
    write_file(dir / "in.fa", input);
    std::string got;
    const run_result r = run_with_action(
        dir, {"in.fa", "out.fifo"}, "out.fifo", [&] { truncate_file(dir / "in.fa", 0); }, &got,
        PARVEL_PATH);
    EXPECT_EQ(r.out, could_not_read);
    EXPECT_EQ(r.status, 2);
    const std::string whole = parvel_reference(input);
    EXPECT_LT(got.size(), whole.size());
    EXPECT_EQ(first_difference(got, whole.substr(0, got.size())), "");
}

TEST(Grown, ParvelInputIsJoinedThroughWhatItGainedAndReported) {
    scratch_dir dir;
    const std::string input = wrapped_records("r", 1 << 20), gained = wrapped_records("s", 1000);
    write_file(dir / "in.fa", input);
    std::string got;
    const run_result r = run_with_action(
        dir, {"in.fa", "out.fifo"}, "out.fifo",
        [&] {
            const int fd = open((dir / "in.fa").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, gained.data(), gained.size()), static_cast<ssize_t>(gained.size()));
            close(fd);
        },
        &got, PARVEL_PATH);
    EXPECT_EQ(r.out, could_not_read);
    EXPECT_EQ(r.err, "parvel: 'in.fa': the file changed while it was read\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(first_difference(got, parvel_reference(input + gained)), "");
}

// The same bytes with every `from` turned into `to`, written over the file in place.
void rewrite_in_place(const std::string& path, char from, char to) {
    std::string bytes = read_file(path);
    std::replace(bytes.begin(), bytes.end(), from, to);
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Every row produced before the change was noticed still reaches the table.
TEST(Rewritten, InputWhileTableIsWritten) {
    scratch_dir dir;
    const std::string input = short_records(1 << 20);
    write_file(dir / "in.fa", input);
    set_old_time(dir / "in.fa");
    std::string got;
    const run_result r = run_with_action(
        dir, {"in.fa", "t.fifo"}, "t.fifo", [&] { rewrite_in_place(dir / "in.fa", 'A', 'C'); },
        &got);
    EXPECT_EQ(r.out, banner + input_changed);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(first_difference(got, table_reference(input).table), "");
}

TEST(Rewritten, ListWhileRecordsAreCopied) {
    scratch_dir dir;
    write_repeated_big_record(dir);
    set_old_time(dir / "ids.txt");
    std::string got;
    const run_result r = run_with_action(
        dir, {"in.fa", "ids.txt", "t.txt", "f.fifo"}, "f.fifo",
        [&] { rewrite_in_place(dir / "ids.txt", 'y', 'Y'); }, &got);
    EXPECT_EQ(r.out, cat(banner, "There were 2 records in the fasta.\n", input_changed));
    EXPECT_EQ(r.status, 2);
    std::string rows;
    for (int i = 0; i < 200; ++i)
        rows += cat("big\t", num(1 << 20), "\n");
    EXPECT_EQ(first_difference(read_file(dir / "t.txt"), rows), "");
    EXPECT_EQ(got.size(), 200 * ((1u << 20) + 6));
}

// A new mode or a new link changes the file's change time, not its bytes: the run goes on.
TEST(Rewritten, ModeChangeDoesNotEndTheRun) {
    scratch_dir dir;
    const std::string input = short_records(1 << 20);
    write_file(dir / "in.fa", input);
    set_old_time(dir / "in.fa");
    std::string got;
    const run_result r = run_with_action(
        dir, {"in.fa", "t.fifo"}, "t.fifo",
        [&] {
            ASSERT_EQ(chmod((dir / "in.fa").c_str(), 0600), 0);
            ASSERT_EQ(link((dir / "in.fa").c_str(), (dir / "link.fa").c_str()), 0);
        },
        &got);
    EXPECT_EQ(r.out, cat(banner, "Considered ", num(1 << 20), " records\nDone.\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(first_difference(got, table_reference(input).table), "");
}

} // namespace

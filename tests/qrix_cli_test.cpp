// qrix's command line end to end: argument counts, the order in which files are opened and
// what that leaves behind, outputs that name an input, inputs that are not regular files, and
// outputs that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "messages.h"
#include "run_program.h"

namespace {

// The fixture every case starts from.
const std::string input = ">a\tone\nACGT\n>b\nGG\n";
// The reverse of the order in the input, so that the filter outputs show whether records follow
// the list or the FASTA.
const std::string ids = "b\na\n";
// Longer than any output, so that an output that is not emptied shows.
const std::string old = std::string(200, 'o') + "\n";

// What both modes make of the fixture.
const std::string table = "a\tone\t4\nb\t2\n";
// Also the expected output when the same bytes arrive by standard input, whether from a file or a
// pipe.
const std::string table_done = "Considered 2 records\nDone.\n";
// Filter mode follows the list's order, b before a, and its rows hold only the ID and the length:
// a's row is "a", tab, "4", without the "one" that table mode keeps from the header.
const std::string filter_table = "b\t2\na\t4\n";
// The records are expected whole, with a's description still in its header, but in the list's
// order.
const std::string filter_fasta = ">b\nGG\n>a\tone\nACGT\n";
// Kept apart from the "Done." line because a run that counts its records and then fails to write
// prints these two lines followed by not_written instead.
const std::string filter_counts =
    "There were 2 records in the fasta.\nConsidered 2 records (2 written, 0 skipped)\n";
// What a filter run prints after the banner when both outputs were written.
const std::string filter_done = filter_counts + "Done.\n";

// Input for a table far larger than the fixture's. With one row per record, such as "r0", tab,
// "8", the digits of the numbers take 488,890 bytes and the other four characters of each row
// 400,000, so the table comes to 888,890 bytes.
std::string many_records() {
    std::string text;
    // The running number keeps the IDs distinct; every sequence is 8 bases long.
    for (int i = 0; i < 100000; ++i)
        text += cat(">r", std::to_string(i), "\nACGTACGT\n");
    return text;
}

// The two link kinds let a case reach one file under two names, which comparing the spelling of
// the arguments could not detect.
enum class kind { file, folder, symlink, hardlink };

// One entry of the scratch folder before the run. Nodes are made in list order, so the target of a
// hard link must stand before the link; a symlink may be made before its target exists.
struct node {
    kind k;
    std::string path;
    std::string bytes; // a file's contents, or the path a link points at
};

// One run of the program: the folder before it, the arguments, and what must be seen afterwards.
// The name does double duty as the test's name and as the key into diagnostics, so it must be
// unique and hold only letters, digits and underscores.
struct cli_case {
    const char* name;
    std::vector<node> before;
    std::vector<std::string> args;
    std::string out; // standard output after the banner
    int status;
    // The files the run creates or changes, with their contents afterwards; every other
    // entry of the folder must be exactly as before.
    std::map<std::string, std::string> changed;
    // The fields from here on have defaults, so a row that needs no special standard input ends at
    // changed. Rows are filled by position: a piped row must still give an empty string here
    // before its true and its bytes.
    std::string stdin_path = ""; // relative to the folder; "" for /dev/null
    // When true, stdin_path is ignored. Together with empty stdin_bytes this means a pipe that
    // ends at once, which is a different input from /dev/null.
    bool piped = false;          // standard input is a pipe fed with stdin_bytes
    std::string stdin_bytes = "";
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// cli_case. Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const cli_case& c, std::ostream* os) {
    *os << c.name;
}

// The nodes copy the strings above during static initialization, which runs in order of definition
// within a source file, so input, ids and old have to be defined before them.
const node in_fa{kind::file, "in.fa", input};
const node ids_txt{kind::file, "ids.txt", ids};
// Old contents under the name of an output. A case that expects t.txt to be empty or to hold just
// the new table fails if any of the 201 old bytes remain.
const node old_table{kind::file, "t.txt", old};
const node old_filtered{kind::file, "f.fa", old};
// A folder has no contents of its own here: make_nodes does not look at bytes for this kind.
const node folder{kind::folder, "dir", ""};

// Table mode takes the input, then the table.
const std::vector<std::string> table_args{"in.fa", "t.txt"};
// Filter mode takes the input, the list, the table and the filtered FASTA, in that order. The
// names match those of the nodes above, so that a case chooses which files exist just by listing
// nodes.
const std::vector<std::string> filter_args{"in.fa", "ids.txt", "t.txt", "f.fa"};
// For runs in which both outputs are opened, and so created or emptied, but nothing is written to
// them: either the run fails later on an input or the list finds no record.
const std::map<std::string, std::string> both_empty{{"t.txt", ""}, {"f.fa", ""}};

// Status 1 goes with a wrong argument count or a malformatted input, status 2 with files that
// cannot be opened, read or written. An empty changed map is a claim too: the run must neither
// create nor alter anything in the folder. A case that expects text on standard error also needs
// an entry in diagnostics.
const cli_case cli_cases[] = {
    // Argument counts other than 2 and 4.
    {"no_arguments", {in_fa}, {}, qrix_usage, 1, {}},
    {"one_argument", {in_fa}, {"in.fa"}, qrix_usage, 1, {}},
    {"three_arguments_leave_files_untouched",
     {in_fa, ids_txt, old_table},
     {"in.fa", "ids.txt", "t.txt"},
     qrix_usage,
     1,
     {}},
    {"three_arguments_create_nothing",
     {in_fa, ids_txt},
     {"in.fa", "ids.txt", "t.txt"},
     qrix_usage,
     1,
     {}},
    {"three_arguments_input_missing", {}, {"missing.fa", "ids.txt", "t.txt"}, qrix_usage, 1, {}},
    {"five_arguments",
     {in_fa, ids_txt, old_table},
     {"in.fa", "ids.txt", "t.txt", "f.fa", "extra"},
     qrix_usage,
     1,
     {}},
    {"six_arguments",
     {in_fa, ids_txt},
     {"in.fa", "ids.txt", "t", "f", "x", "y"},
     qrix_usage,
     1,
     {}},

    // The plain runs, as the baseline of everything below.
    {"table_mode", {in_fa}, table_args, table_done, 0, {{"t.txt", table}}},
    {"table_mode_empties_old_table",
     {in_fa, old_table},
     table_args,
     table_done,
     0,
     {{"t.txt", table}}},
    {"filter_mode",
     {in_fa, ids_txt},
     filter_args,
     filter_done,
     0,
     {{"t.txt", filter_table}, {"f.fa", filter_fasta}}},
    {"filter_mode_empties_old_outputs",
     {in_fa, ids_txt, old_table, old_filtered},
     filter_args,
     filter_done,
     0,
     {{"t.txt", filter_table}, {"f.fa", filter_fasta}}},

    // Files that cannot be opened: outputs are opened before anything is tested.
    {"input_missing", {}, table_args, check_filenames, 2, {{"t.txt", ""}}},
    {"input_missing_empties_old_table",
     {old_table},
     table_args,
     check_filenames,
     2,
     {{"t.txt", ""}}},
    {"table_folder_missing", {in_fa}, {"in.fa", "nodir/t.txt"}, check_filenames, 2, {}},
    {"input_and_table_folder_missing", {}, {"in.fa", "nodir/t.txt"}, check_filenames, 2, {}},
    {"table_is_a_folder", {in_fa, folder}, {"in.fa", "dir"}, check_filenames, 2, {}},
    {"filter_input_missing", {ids_txt}, filter_args, check_filenames, 2, both_empty},
    {"filter_input_and_list_missing", {}, filter_args, check_filenames, 2, both_empty},
    {"filter_input_missing_empties_old_outputs",
     {ids_txt, old_table, old_filtered},
     filter_args,
     check_filenames,
     2,
     both_empty},
    {"filter_table_folder_missing",
     {in_fa, ids_txt},
     {"in.fa", "ids.txt", "nodir/t.txt", "f.fa"},
     check_filenames,
     2,
     {{"f.fa", ""}}},
    {"filtered_folder_missing",
     {in_fa, ids_txt},
     {"in.fa", "ids.txt", "t.txt", "nodir/f.fa"},
     check_filenames,
     2,
     {{"t.txt", ""}}},
    {"filtered_folder_missing_before_list_missing",
     {in_fa},
     {"in.fa", "ids.txt", "t.txt", "nodir/f.fa"},
     check_filenames,
     2,
     {{"t.txt", ""}}},
    {"list_missing", {in_fa}, filter_args, list_error, 2, both_empty},
    {"list_missing_empties_old_outputs",
     {in_fa, old_table, old_filtered},
     filter_args,
     list_error,
     2,
     both_empty},

    // Inputs that are not regular files.
    {"input_is_a_folder", {folder}, {"dir", "t.txt"}, check_filenames, 2, {{"t.txt", ""}}},
    {"filter_input_is_a_folder",
     {folder, ids_txt},
     {"dir", "ids.txt", "t.txt", "f.fa"},
     check_filenames,
     2,
     both_empty},
    {"list_is_a_folder",
     {in_fa, folder},
     {"in.fa", "dir", "t.txt", "f.fa"},
     list_error,
     2,
     both_empty},
    {"input_from_stdin_file",
     {in_fa},
     {"/dev/stdin", "t.txt"},
     table_done,
     0,
     {{"t.txt", table}},
     "in.fa"},
    {"input_from_stdin_null",
     {},
     {"/dev/stdin", "t.txt"},
     "Considered 0 records\nDone.\n",
     0,
     {{"t.txt", ""}}},
    {"input_and_table_null",
     {},
     {"/dev/null", "/dev/null"},
     "Considered 0 records\nDone.\n",
     0,
     {}},
    {"list_from_stdin_file",
     {in_fa, ids_txt},
     {"in.fa", "/dev/stdin", "t.txt", "f.fa"},
     filter_done,
     0,
     {{"t.txt", filter_table}, {"f.fa", filter_fasta}},
     "ids.txt"},
    {"input_from_pipe",
     {},
     {"/dev/stdin", "t.txt"},
     table_done,
     0,
     {{"t.txt", table}},
     "",
     true,
     input},
    {"input_from_pipe_as_fd",
     {},
     {"/dev/fd/0", "t.txt"},
     table_done,
     0,
     {{"t.txt", table}},
     "",
     true,
     input},
    {"empty_input_from_pipe",
     {},
     {"/dev/stdin", "t.txt"},
     "Considered 0 records\nDone.\n",
     0,
     {{"t.txt", ""}},
     "",
     true,
     ""},
    {"filter_input_from_pipe",
     {ids_txt},
     {"/dev/stdin", "ids.txt", "t.txt", "f.fa"},
     filter_done,
     0,
     {{"t.txt", filter_table}, {"f.fa", filter_fasta}},
     "",
     true,
     input},
    {"list_from_pipe_without_last_lf",
     {in_fa},
     {"in.fa", "/dev/stdin", "t.txt", "f.fa"},
     filter_done,
     0,
     {{"t.txt", filter_table}, {"f.fa", filter_fasta}},
     "",
     true,
     "b\na"},
    {"list_from_empty_pipe",
     {in_fa},
     {"in.fa", "/dev/stdin", "t.txt", "f.fa"},
     "There were 2 records in the fasta.\nConsidered 0 records (0 written, 0 skipped)\nDone.\n",
     0,
     both_empty,
     "",
     true,
     ""},

    // An output that is an input is left exactly as it was.
    {"table_is_input", {in_fa}, {"in.fa", "in.fa"}, check_filenames, 2, {}},
    {"table_is_input_other_spelling", {in_fa}, {"in.fa", "./in.fa"}, check_filenames, 2, {}},
    {"table_is_input_via_symlink",
     {in_fa, {kind::symlink, "link", "in.fa"}},
     {"in.fa", "link"},
     check_filenames,
     2,
     {}},
    {"table_is_input_via_hard_link",
     {in_fa, {kind::hardlink, "hard", "in.fa"}},
     {"in.fa", "hard"},
     check_filenames,
     2,
     {}},
    {"input_via_symlink_is_table",
     {in_fa, {kind::symlink, "link", "in.fa"}},
     {"link", "in.fa"},
     check_filenames,
     2,
     {}},
    {"table_is_input_read_as_stdin",
     {in_fa},
     {"/dev/stdin", "in.fa"},
     check_filenames,
     2,
     {},
     "in.fa"},
    {"filter_table_is_input",
     {in_fa, ids_txt},
     {"in.fa", "ids.txt", "in.fa", "f.fa"},
     check_filenames,
     2,
     {{"f.fa", ""}}},
    {"filter_table_is_list",
     {in_fa, ids_txt},
     {"in.fa", "ids.txt", "ids.txt", "f.fa"},
     check_filenames,
     2,
     {{"f.fa", ""}}},
    {"filter_table_is_list_via_hard_link",
     {in_fa, ids_txt, {kind::hardlink, "hard", "ids.txt"}},
     {"in.fa", "ids.txt", "hard", "f.fa"},
     check_filenames,
     2,
     {{"f.fa", ""}}},
    {"filtered_is_input",
     {in_fa, ids_txt, old_table},
     {"in.fa", "ids.txt", "t.txt", "in.fa"},
     check_filenames,
     2,
     {{"t.txt", ""}}},
    {"filtered_is_list_via_symlink",
     {in_fa, ids_txt, old_table, {kind::symlink, "link", "ids.txt"}},
     {"in.fa", "ids.txt", "t.txt", "link"},
     check_filenames,
     2,
     {{"t.txt", ""}}},
    {"filtered_is_input_via_hard_link_list_missing",
     {in_fa, {kind::hardlink, "hard", "in.fa"}},
     {"in.fa", "ids.txt", "t.txt", "hard"},
     check_filenames,
     2,
     {{"t.txt", ""}}},
    // Reading the input as the list is no danger to either.
    {"list_is_input",
     {in_fa},
     {"in.fa", "in.fa", "t.txt", "f.fa"},
     "There were 2 records in the fasta.\nConsidered 4 records (0 written, 4 skipped)\nDone.\n",
     0,
     both_empty},

    // Outputs that cannot be written.
    {"table_to_full_device",
     {in_fa},
     {"in.fa", "/dev/full"},
     "Considered 2 records\n" + not_written,
     2,
     {}},
    {"nothing_to_write_to_full_device",
     {{kind::file, "in.fa", ""}},
     {"in.fa", "/dev/full"},
     "Considered 0 records\nDone.\n",
     0,
     {}},
    {"malformatted_to_full_device",
     {{kind::file, "in.fa", input + ">c"}},
     {"in.fa", "/dev/full"},
     malformatted,
     1,
     {}},
    {"filter_table_to_full_device",
     {in_fa, ids_txt},
     {"in.fa", "ids.txt", "/dev/full", "f.fa"},
     filter_counts + not_written,
     2,
     {{"f.fa", filter_fasta}}},
    {"filtered_to_full_device",
     {in_fa, ids_txt},
     {"in.fa", "ids.txt", "t.txt", "/dev/full"},
     filter_counts + not_written,
     2,
     {{"t.txt", filter_table}}},
    {"filter_nothing_to_write_to_full_device",
     {in_fa, {kind::file, "ids.txt", "zzz\n"}},
     {"in.fa", "ids.txt", "/dev/full", "/dev/full"},
     "There were 2 records in the fasta.\nConsidered 1 records (0 written, 1 skipped)\nDone.\n",
     0,
     {}},
};

// Fills the folder in the order of the list. The filesystem calls used here throw on failure, so a
// fixture that cannot be made ends the test instead of giving a misleading comparison.
void make_nodes(const scratch_dir& dir, const std::vector<node>& nodes) {
    namespace fs = std::filesystem;
    for (const node& n : nodes) {
        switch (n.k) {
        case kind::file:
            write_file(dir / n.path, n.bytes);
            break;
        case kind::folder:
            fs::create_directory(dir / n.path);
            break;
        case kind::symlink:
            // The target is stored as given, and a relative one is resolved from the folder that
            // holds the link: "in.fa" beside "link" names the scratch folder's own file, so it is
            // not joined with dir.
            fs::create_symlink(n.bytes, dir / n.path);
            break;
        case kind::hardlink:
            // Unlike a symlink's target, this path is resolved now, against the test's own working
            // directory, so it has to be joined with dir, and the file must already exist.
            fs::create_hard_link(dir / n.bytes, dir / n.path);
            break;
        }
    }
}

// The diagnostic line each failing case adds on standard error, by case name; every other
// case writes nothing there.
const std::map<std::string, std::string> diagnostics = {
    {"no_arguments", "qrix: usage: 2 or 4 file names are expected, 0 given\n"},
    {"one_argument", "qrix: usage: 2 or 4 file names are expected, 1 given\n"},
    {"three_arguments_leave_files_untouched",
     "qrix: usage: 2 or 4 file names are expected, 3 given\n"},
    {"three_arguments_create_nothing", "qrix: usage: 2 or 4 file names are expected, 3 given\n"},
    {"three_arguments_input_missing", "qrix: usage: 2 or 4 file names are expected, 3 given\n"},
    {"five_arguments", "qrix: usage: 2 or 4 file names are expected, 5 given\n"},
    {"six_arguments", "qrix: usage: 2 or 4 file names are expected, 6 given\n"},
    {"input_missing", "qrix: cannot open input 'in.fa': No such file or directory\n"},
    {"input_missing_empties_old_table",
     "qrix: cannot open input 'in.fa': No such file or directory\n"},
    {"table_folder_missing", "qrix: cannot open table 'nodir/t.txt': No such file or directory\n"},
    {"input_and_table_folder_missing",
     "qrix: cannot open input 'in.fa': No such file or directory\n"},
    {"table_is_a_folder", "qrix: cannot open table 'dir': Is a directory\n"},
    {"filter_input_missing", "qrix: cannot open input 'in.fa': No such file or directory\n"},
    {"filter_input_and_list_missing",
     "qrix: cannot open input 'in.fa': No such file or directory\n"},
    {"filter_input_missing_empties_old_outputs",
     "qrix: cannot open input 'in.fa': No such file or directory\n"},
    {"filter_table_folder_missing",
     "qrix: cannot open table 'nodir/t.txt': No such file or directory\n"},
    {"filtered_folder_missing",
     "qrix: cannot open filtered FASTA 'nodir/f.fa': No such file or directory\n"},
    {"filtered_folder_missing_before_list_missing",
     "qrix: cannot open filtered FASTA 'nodir/f.fa': No such file or directory\n"},
    {"list_missing", "qrix: cannot open list 'ids.txt': No such file or directory\n"},
    // The input as its own list: its header lines begin with the marker.
    {"list_is_input",
     "qrix: 2 of 4 skipped list lines begin with '>'; list lines hold the IDs without it\n"},
    {"list_missing_empties_old_outputs",
     "qrix: cannot open list 'ids.txt': No such file or directory\n"},
    {"input_is_a_folder", "qrix: cannot read input 'dir': Is a directory\n"},
    {"filter_input_is_a_folder", "qrix: cannot read input 'dir': Is a directory\n"},
    {"list_is_a_folder", "qrix: cannot read list 'dir': Is a directory\n"},
    {"table_is_input", "qrix: cannot open table 'in.fa': it is one of the inputs\n"},
    {"table_is_input_other_spelling",
     "qrix: cannot open table './in.fa': it is one of the inputs\n"},
    {"table_is_input_via_symlink", "qrix: cannot open table 'link': it is one of the inputs\n"},
    {"table_is_input_via_hard_link", "qrix: cannot open table 'hard': it is one of the inputs\n"},
    {"input_via_symlink_is_table", "qrix: cannot open table 'in.fa': it is one of the inputs\n"},
    {"table_is_input_read_as_stdin", "qrix: cannot open table 'in.fa': it is one of the inputs\n"},
    {"filter_table_is_input", "qrix: cannot open table 'in.fa': it is one of the inputs\n"},
    {"filter_table_is_list", "qrix: cannot open table 'ids.txt': it is one of the inputs\n"},
    {"filter_table_is_list_via_hard_link",
     "qrix: cannot open table 'hard': it is one of the inputs\n"},
    {"filtered_is_input", "qrix: cannot open filtered FASTA 'in.fa': it is one of the inputs\n"},
    {"filtered_is_list_via_symlink",
     "qrix: cannot open filtered FASTA 'link': it is one of the inputs\n"},
    {"filtered_is_input_via_hard_link_list_missing",
     "qrix: cannot open filtered FASTA 'hard': it is one of the inputs\n"},
    {"table_to_full_device", "qrix: cannot write table '/dev/full': No space left on device\n"},
    {"large_table_to_full_device",
     "qrix: cannot write table '/dev/full': No space left on device\n"},
    {"malformatted_to_full_device", "qrix: 'in.fa': the file ends inside a header line\n"},
    {"filter_table_to_full_device",
     "qrix: cannot write table '/dev/full': No space left on device\n"},
    {"filtered_to_full_device",
     "qrix: cannot write filtered FASTA '/dev/full': No space left on device\n"},
};

// Runs one case in a folder of its own and checks both output streams, the status and the whole
// folder.
void expect_cli_run(const cli_case& c) {
    scratch_dir dir;
    make_nodes(dir, c.before);
    // Taken after the nodes are made and before the run, so that it holds each untouched entry
    // without the case having to list it.
    std::map<std::string, std::string> expected = folder_contents(dir.path);
    // Replaces the contents of entries that change and adds those that are created. For
    // filtered_is_input, in.fa and ids.txt stay as recorded while t.txt goes from the old text to
    // empty.
    for (const auto& [path, bytes] : c.changed)
        expected[path] = bytes;

    const run_result r = c.piped ? run_program_piped(QRIX_PATH, c.args, dir.path, c.stdin_bytes)
                                 : run_program(QRIX_PATH, c.args, dir.path, c.stdin_path);
    // The banner is expected in every case, usage errors included, so the cases leave it out of
    // their out field.
    EXPECT_EQ(r.out, banner + c.out);
    EXPECT_EQ(r.status, c.status);
    const auto diagnostic = diagnostics.find(c.name);
    // A case without an entry must leave standard error empty, so a name misspelt in diagnostics
    // makes its case fail rather than pass unchecked.
    EXPECT_EQ(r.err, diagnostic != diagnostics.end() ? diagnostic->second : "");
    // Comparing the difference with an empty string, rather than the two maps with each other,
    // makes a failure print just what differs. Files that were created without being listed in
    // changed count as well.
    EXPECT_EQ(folder_difference(folder_contents(dir.path), expected), "");
}

// Needs no state: expect_cli_run makes a new folder for each case.
class Cli : public ::testing::TestWithParam<cli_case> {};

TEST_P(Cli, MessagesStatusAndFiles) {
    expect_cli_run(GetParam());
}

// A failed write that happens while the table is written, not only when it is closed.
TEST(CliLarge, LargeTableToFullDevice) {
    // Stands outside cli_cases so that the big input is built only when this test runs, not at
    // program start. Its name still has to match its entry in diagnostics. The record count is
    // still reported, but not_written takes the place of "Done.".
    expect_cli_run({"large_table_to_full_device",
                    {{kind::file, "in.fa", many_records()}},
                    {"in.fa", "/dev/full"},
                    "Considered 100000 records\n" + not_written,
                    2,
                    {}});
}

// Names each test after its case, as in Cases/Cli.MessagesStatusAndFiles/no_arguments, where
// GoogleTest would otherwise number them. It rejects duplicate names and names with characters
// other than letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Cli, ::testing::ValuesIn(cli_cases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// Inputs and lists that come through a pipe are read whole and then handled exactly as the
// same bytes in a regular file, whatever their size against the reading buffer.
struct pipe_case {
    // Becomes the last part of the test's name, under the same rules as a cli_case's name.
    const char* name;
    size_t size; // of the input and of the list; 0 for the small fixture
};

// Shows the name instead of raw bytes, as for cli_case.
void PrintTo(const pipe_case& c, std::ostream* os) {
    *os << c.name;
}

// Gives a FASTA of exactly size bytes, which must be at least 6 to hold the last header. For 100
// bytes: r0 to r6 take 9 bytes each, 63 in all, the last header makes it 69, and 31 bases fill the
// rest.
std::string records_of_size(size_t size) {
    std::string text;
    // The 40 bytes held back leave room for the record that crosses the limit, at most 14 bytes at
    // the sizes used here, and for the 6 bytes of the last header. So the subtraction below cannot
    // wrap around, and the last sequence is never empty.
    for (int i = 0; text.size() + 40 < size; ++i)
        text += cat(">r", std::to_string(i), "\nACGT\n");
    text += ">last\n";
    text += std::string(size - text.size(), 'G'); // the last line without its LF
    return text;
}

// IDs of the records above, one a line, then a last line without LF that finds r1.
std::string list_of_size(size_t size) {
    // Also exactly size bytes long, with at least 3 needed for the last ID and its tab. For 100
    // bytes: r0 to r9 take 30, r10 to r17 take 32, the last ID and tab 3, and 35 letters fill the
    // rest. Input of the same size stops at r6, so some IDs find no record.
    std::string text;
    for (int i = 0; text.size() + 40 < size; ++i)
        text += cat("r", std::to_string(i), "\n");
    // The tab separates the ID from the filler; without it the last line would be one long ID that
    // matches nothing. As r1 is also listed near the top, the list names it twice.
    text += "r1\t";
    text += std::string(size - text.size(), 'x');
    return text;
}

// 1,048,576 bytes; the sizes below step over this boundary one byte at a time.
const size_t mib = 1 << 20;

// Built in the tests, so that only they pay for the fixtures' size.
std::string pipe_input(const pipe_case& c) {
    // A size of 0 selects the fixture and does not mean empty input; cli_cases covers the empty
    // pipe.
    return c.size == 0 ? input : records_of_size(c.size);
}
std::string pipe_list(const pipe_case& c) {
    // The list has the same size as the input of the same case, so whichever of the two is piped
    // crosses the same boundaries.
    return c.size == 0 ? ids : list_of_size(c.size);
}

// Apart from the fixture, these inputs and lists all end without an LF, so the end of the data
// falls inside a line at each size.
const pipe_case pipe_cases[] = {
    {"small", 0},
    {"small_without_last_lf", 100},
    {"page", page_size()},
    {"page_plus_one", page_size() + 1},
    {"mib_minus_3", mib - 3},
    {"mib_minus_2", mib - 2},
    {"mib_minus_1", mib - 1},
    {"mib", mib},
    {"mib_plus_1", mib + 1},
    {"three_mib", 3 * mib + 7},
};

// What two runs are compared by: the program's result and the files it left, without the inputs.
struct outcome {
    run_result run;
    std::map<std::string, std::string> files;
};

// A null piped means that no pipe is used; otherwise the string it points to is fed to standard
// input. Either way the run gets its own folder, so two runs cannot see each other's outputs.
outcome run_in_fresh_folder(const std::vector<node>& nodes, const std::vector<std::string>& args,
                            const std::string* piped) {
    scratch_dir dir;
    make_nodes(dir, nodes);
    outcome o{piped != nullptr ? run_program_piped(QRIX_PATH, args, dir.path, *piped)
                               : run_program(QRIX_PATH, args, dir.path),
              {}};
    // The files can be collected only now that the run is over, so the outcome starts with an
    // empty map.
    o.files = folder_contents(dir.path);
    // The piped run lacks the file that the other run reads by name, so the inputs would show up
    // as a difference. Erasing a name that is not there does nothing. That inputs stay unchanged
    // is checked by expect_cli_run.
    o.files.erase("in.fa");
    o.files.erase("ids.txt");
    return o;
}

void expect_same(const outcome& from_pipe, const outcome& from_file) {
    // Two runs that fail in the same way would agree with each other, so success is required
    // first.
    EXPECT_EQ(from_pipe.run.status, 0);
    EXPECT_EQ(from_pipe.run.status, from_file.run.status);
    EXPECT_EQ(from_pipe.run.out, from_file.run.out);
    EXPECT_EQ(folder_difference(from_pipe.files, from_file.files), "");
}

class Pipe : public ::testing::TestWithParam<pipe_case> {};

// Table mode reads just one input, so the piped run starts from an empty folder.
TEST_P(Pipe, TableModeInputAsFromFile) {
    const std::string bytes = pipe_input(GetParam());
    const node in{kind::file, "in.fa", bytes};
    // The order in which the two argument runs are evaluated is unspecified, which does not matter
    // because they share no folder.
    expect_same(run_in_fresh_folder({}, {"/dev/stdin", "t.txt"}, &bytes),
                run_in_fresh_folder({in}, {"in.fa", "t.txt"}, nullptr));
}

// Only the way the input arrives differs: the list is a regular file in both runs.
TEST_P(Pipe, FilterModeInputAsFromFile) {
    const std::string bytes = pipe_input(GetParam());
    const node in{kind::file, "in.fa", bytes}, list{kind::file, "ids.txt", pipe_list(GetParam())};
    const outcome from_file = run_in_fresh_folder({in, list}, filter_args, nullptr);
    // Makes sure that the list really finds records, as two empty outputs would compare equal and
    // prove nothing. If f.fa was not created at all, at() throws and the test fails.
    EXPECT_NE(from_file.files.at("f.fa"), "");
    expect_same(run_in_fresh_folder({list}, {"/dev/stdin", "ids.txt", "t.txt", "f.fa"}, &bytes),
                from_file);
}

// The reverse of the test above: here the list comes through the pipe and the input is a regular
// file in both runs.
TEST_P(Pipe, FilterModeListAsFromFile) {
    const std::string bytes = pipe_list(GetParam());
    const node in{kind::file, "in.fa", pipe_input(GetParam())}, list{kind::file, "ids.txt", bytes};
    expect_same(run_in_fresh_folder({in}, {"in.fa", "/dev/stdin", "t.txt", "f.fa"}, &bytes),
                run_in_fresh_folder({in, list}, filter_args, nullptr));
}

// Ten sizes for three tests make 30 runs of the comparison, each named after its size.
INSTANTIATE_TEST_SUITE_P(Sizes, Pipe, ::testing::ValuesIn(pipe_cases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

} // namespace

// Texts and the linear form the linearizer is to give them at its own piece size: wrapped
// FASTA and its irregular forms. The engine's tests and the program's tests run the same
// table, so that the two cannot drift apart.
#pragma once
#include <string>

namespace reference {

using std::string_literals::operator""s; // texts hold zero bytes

struct linearizer_case {
    const char* name;
    std::string in;
    std::string out;
};

inline const linearizer_case linearizer_cases[] = {
    {"joined", ">h1\nAC\nGT\n>h2\nTT\n", ">h1\nACGT\n>h2\nTT\n"},
    {"empty_lines_vanish", ">h\n\nAC\n\n\nGT\n\n", ">h\nACGT\n"},
    {"two_headers", ">a\n>b\nAC\n", ">a\n\n>b\nAC\n"},
    {"header_last_with_lf", ">a\nAC\n>b\n", ">a\nAC\n>b\n\n"},
    {"header_last_without_lf", ">a\nAC\n>b", ">a\nAC\n>b\n"},
    {"sequence_last_without_lf", ">a\nAC\nGT", ">a\nACGT\n"},
    {"crlf_kept", ">a\r\nAC\r\nGT\r\n>b\r\nT\r\n", ">a\r\nAC\rGT\r\n>b\r\nT\r\n"},
    {"first_line_not_header", "junk\nAC\nGT\n>a\nT\n", "junk\nACGT\n>a\nT\n"},
    {"sequence_line_with_marker", ">a\nAC\n>GT\nTT\n", ">a\nAC\n>GT\nTT\n"},
    {"marker_inside_sequence", ">a\nA>C\nG\n", ">a\nA>CG\n"},
    {"zero_in_header", ">a\0x\nAC\n>b\nGT\n"s, ">aAC\n>b\nGT\n"},
    {"zero_in_first_line", "ju\0nk\nAC\n"s, "juAC\n"},
    {"zero_in_sequence", ">a\nA\0C\nGT\n"s, ">a\nAGT\n"},
    {"zero_in_later_header", ">a\nAC\n>b\0z\nGT\n"s, ">a\nAC\n>bGT\n"},
    {"zero_starts_line", ">a\nAC\n\0>b\nGT\n"s, ">a\nACGT\n"},
    {"empty", "", ""},
    {"only_lf", "\n", "\n\n"},
    {"only_zero", "\0"s, "\n"},
    {"only_marker", ">", ">\n"},
    {"no_header_at_all", "AC\nGT\nTT", "AC\nGTTT\n"},
};

} // namespace reference

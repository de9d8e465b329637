// The whole chain on one wrapped FASTA file: parvel makes it linear, then qrix writes the
// table of every record, and the filtered FASTA with its table for a list of IDs.
#include <gtest/gtest.h>

#include <string>

#include "run_program.h"

namespace {

// Holds the awkward shapes together: a tab in a header, a blank line inside a record, a record
// with no sequence, an ID that begins another (seq1, seq10), and a last line without an LF.
const std::string wrapped = ">sp|P1|ALPHA\tAlpha protein\n"
                            "MKTAYIAK\n"
                            "QRQISF\n"
                            "\n"
                            ">seq1\n"
                            "ACGT\n"
                            "ACG\n"
                            ">seq10\n"
                            "TTTT\n"
                            ">empty\n"
                            ">last\n"
                            "GGCC\n"
                            "A";

// The blank line vanishes, the empty record keeps an empty sequence line so that each record takes
// two lines, and the last line gains its LF.
const std::string linear = ">sp|P1|ALPHA\tAlpha protein\nMKTAYIAKQRQISF\n"
                           ">seq1\nACGTACG\n"
                           ">seq10\nTTTT\n"
                           ">empty\n\n"
                           ">last\nGGCCA\n";

TEST(Chain, WrappedFastaThroughBothModes) {
    const std::string dir = make_scratch_dir();
    write_file(dir + "/in.fasta", wrapped);
    // Six lines, out of file order: missing and seq match no whole ID, though seq begins two of
    // them, and the text after the tab plays no part in the match.
    write_file(dir + "/ids.txt", "seq10\nempty\nmissing\nseq1\nsp|P1|ALPHA\textra\nseq");

    const run_result lin = run_program(PARVEL_PATH, {"in.fasta", "in.lin.fasta"}, dir);
    EXPECT_EQ(lin.status, 0);
    EXPECT_EQ(lin.out, "");
    EXPECT_EQ(read_file(dir + "/in.lin.fasta"), linear);

    const run_result table = run_program(QRIX_PATH, {"in.lin.fasta", "table.txt"}, dir);
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(table.out, "This is Quenrix (qrix) v0.91\nConsidered 5 records\nDone.\n");
    // Lengths count residues across the joined lines: 8 + 6 = 14 for the first record.
    EXPECT_EQ(read_file(dir + "/table.txt"), "sp|P1|ALPHA\tAlpha protein\t14\n"
                                             "seq1\t7\n"
                                             "seq10\t4\n"
                                             "empty\t0\n"
                                             "last\t5\n");

    const run_result filter =
        run_program(QRIX_PATH, {"in.lin.fasta", "ids.txt", "filt.txt", "filt.fasta"}, dir);
    EXPECT_EQ(filter.status, 0);
    // The 6 considered are lines of the list, not FASTA records: 4 found and 2 without a match.
    EXPECT_EQ(filter.out, "This is Quenrix (qrix) v0.91\n"
                          "There were 5 records in the fasta.\n"
                          "Considered 6 records (4 written, 2 skipped)\n"
                          "Done.\n");
    // Rows follow the list's order and carry the ID without its description.
    EXPECT_EQ(read_file(dir + "/filt.txt"), "seq10\t4\n"
                                            "empty\t0\n"
                                            "seq1\t7\n"
                                            "sp|P1|ALPHA\t14\n");
    // Headers come whole from the FASTA, so the list's "extra" appears nowhere.
    EXPECT_EQ(read_file(dir + "/filt.fasta"), ">seq10\nTTTT\n"
                                              ">empty\n\n"
                                              ">seq1\nACGTACG\n"
                                              ">sp|P1|ALPHA\tAlpha protein\nMKTAYIAKQRQISF\n");
    remove_tree(dir);
}

} // namespace

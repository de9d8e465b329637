// The README's recipes for users coming from other tools, run as the README gives them.
#include <gtest/gtest.h>

#include <string>

#include "run_program.h"

namespace {

// First-word IDs: spaces after the marker are dropped, then the first space becomes a TAB.
TEST(Recipe, FirstWordIds) {
    scratch_dir dir;
    write_file(dir / "in.fa",
               "> BAHG_VITSP desc A\nMKV\nLL\n>chr1 desc\nAC\n>x\nG\n>  two d\nT\n>\nA\n");
    write_file(dir / "ids.txt", "BAHG_VITSP\nchr1\nx\ntwo\n\n");
    const std::string script =
        cat("set -o pipefail; sed -E '/^>/{s/^> +/>/;s/ /\\t/}' in.fa | ", PARVEL_PATH,
            " /dev/stdin in.lin.fa && ", QRIX_PATH, " in.lin.fa ids.txt hits.txt hits.fa");
    const run_result r = run_program("/bin/bash", {"-c", script}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(dir / "hits.fa"),
              ">BAHG_VITSP\tdesc A\nMKVLL\n>chr1\tdesc\nAC\n>x\nG\n>two\td\nT\n>\nA\n");
    EXPECT_EQ(read_file(dir / "hits.txt"), "BAHG_VITSP\t5\nchr1\t2\nx\t1\ntwo\t1\n\t1\n");
}

} // namespace

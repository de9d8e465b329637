// qrix: writes the table of a linear FASTA file's records, or copies the records that an ID
// list names into a filtered FASTA with a table of their IDs and lengths.
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include "base/bus_error.h"
#include "base/diagnostic.h"
#include "base/progress_meter.h"
#include "base/standard_streams.h"
#include "messages.h"
#include "qrix_run.h"

int main(int argc, char** argv) {
    using namespace qrix;
    // Arrays of a mebibyte or more are mapped each on its own, at a fixed threshold: one that is
    // freed goes back to the system at once, so that the memory the run holds stays what its
    // arrays count. A threshold that rose with the arrays freed would put the next ones on the
    // heap, whose holes between live blocks stay held.
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    base::open_closed_standard_descriptors();
    base::hold_broken_pipes();
    base::set_program_name("qrix");
    base::progress_start();
    const bool filter = argc == 5;
    if ((argc == 3 || filter) &&
        base::standard_output_is_one_of(argv + (filter ? 3 : 2), filter ? 2 : 1))
        base::send_messages_to_standard_error();
    base::catch_bus_errors(describe(outcome::input_changed).text, 2);
    say("This is Quenrix (qrix) v0.91");
    if (argc != 3 && !filter) {
        record_usage(argc);
        return report(outcome::usage);
    }
    return report(run(filter, argv));
}

// qrix: writes the table of a linear FASTA file's records, or copies the records that an ID
// list names into a filtered FASTA with a table of their IDs and lengths.
#include "base/bus_error.h"
#include "base/diagnostic.h"
#include "base/progress_meter.h"
#include "base/standard_streams.h"
#include "messages.h"
#include "qrix_run.h"

int main(int argc, char** argv) {
    using namespace qrix;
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

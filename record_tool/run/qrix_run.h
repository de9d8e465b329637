// A run of qrix: everything between the command line and the outcome's message.
#pragma once

#include "messages.h"

namespace qrix {

// Opens every file of a run (argv[1..4] in filter mode, argv[1..2] in table mode), reads the
// input once and writes the outputs; everything it holds is released when it returns, and the
// outputs hand what they gathered to their files on every path out.
[[nodiscard]] outcome run(bool filter, char** argv);

// The usage line's diagnostic: how many file names were given.
void record_usage(int argc);

} // namespace qrix

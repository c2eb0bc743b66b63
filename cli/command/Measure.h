#pragma once

#include "command/Options.h"

// --measure: each input through the whole chain it would take (the processing, --level,
// --loudness), its figures and what would be done, without writing any audio.
namespace cli
{

// Measures options.inputs (files, and folders searched for the formats elocita reads); prints a
// table, writes the JSON array of --report, and returns the exit code.
int runMeasure (const Options& options, bool terminal);

} // namespace cli

// A busy 60-second General MIDI piece for the sequencer's benchmarks: five instruments and drums in
// format 1 at 120 beats per minute, about 26 notes a second.
#pragma once

#include <string>

#include "tests/sequencer/SeqTestSupport.h"

namespace seqbench {

seqtest::Bytes sixtySecondPiece();

} // namespace seqbench

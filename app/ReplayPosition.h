#pragma once
#include <cstdint>

namespace skyhop {

// Where a card replay stands, from the replay request's start and end (seconds, as the card list
// gives them) and a replayed frame's timestamp (milliseconds).
//
// A frame's timestamp is on the module's clock, the clock of the record's start and end, so the
// position is timestamp / 1000 - start. A timestamp below start that lies nearer the record's own
// span (0 to total) than its start is taken as counted from the record's beginning instead.
// Either way the position is held within 0..total, whatever the module sends.

// end - start; 0 when end is not after start (a record of no length).
int32_t replay_total_seconds(uint32_t start, uint32_t end);
// Whole seconds into the record of a frame stamped `timestamp_ms`, 0..replay_total_seconds.
int32_t replay_position_seconds(uint64_t timestamp_ms, uint32_t start, uint32_t end);
// The start (card seconds) of a request that goes on with the replay of start..end from where a
// frame stamped `timestamp_ms` stands: start plus its position, so start..end at the most.
uint32_t replay_resume_start(uint64_t timestamp_ms, uint32_t start, uint32_t end);

}  // namespace skyhop

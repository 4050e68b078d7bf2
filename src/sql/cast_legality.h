// The legality rule of CAST, which the validator checks before any value is
// converted: every text or binary type may be cast to any type; numbers to
// text, binary, numbers, BIT and single-field intervals; BIT to text,
// binary, numbers and BIT; dates and times to text, binary, their own kind
// and timestamps; timestamps to text, binary and timestamps.
#pragma once

// 1 when the validator allows CAST from source to target SQL type, else 0.
int can_cast_types(int source, int target);

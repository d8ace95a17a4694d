#pragma once
// Numbers as text, the same whatever the process locale: the statistics file and the session
// reports both write them this way.
#include <cstdint>
#include <string>

namespace quennix {

// Plain decimal, with "-" for negatives.
void AppendDecimal(std::string& out, uint64_t value);
void AppendDecimal(std::string& out, int64_t value);

// Fixed notation with exactly `decimals` digits after the point (none and no point for 0),
// rounded as fixed-point formatting rounds. NaN and infinities are written as 0.
void AppendFixed(std::string& out, double value, int decimals);

}  // namespace quennix

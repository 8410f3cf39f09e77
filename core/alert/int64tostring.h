#pragma once

#include <cstdint>
#include <string>

// The decimal text of a 64-bit value, with a leading '-' for negatives.
std::string Int64ToString(int64_t value);

// Test data that no two seeds share and no short period repeats: a transfer
// that drops, doubles or reorders a block cannot compare equal by chance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using TBytes = std::vector<uint8_t>;

TBytes PatternBytes(size_t Count, uint32_t Seed = 1);

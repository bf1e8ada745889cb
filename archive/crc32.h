// CRC-32 (ISO 3309 / IEEE 802.3, reflected, polynomial 0xEDB88320) as RAR uses it.
#pragma once

#include <cstddef>
#include <cstdint>

// The byte table; valid from program start (crc32_build_table only refills it).
extern uint32_t crc32_table[256];

// Fills crc32_table.
void crc32_build_table();

// Runs the CRC register over size bytes and returns the new register. No initial value and no
// final inversion: start from 0xFFFFFFFF and complement the result for a finished CRC.
// Incremental: feed a buffer in pieces by passing each result to the next call.
uint32_t crc32_add(uint32_t crc, const void* data, size_t size);

// The finished CRC-32 of one buffer: ~crc32_add(0xFFFFFFFF, data, size).
uint32_t crc32_of(const void* data, size_t size);

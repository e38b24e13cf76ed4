// CRC-32 (the polynomial of zip and PNG, reflected, 0xEDB88320) of the files an install
// writes: for change detection and for the administrator, who can check a file with any
// standard tool; not for security.
#pragma once
#include <stddef.h>

// The running CRC after n more bytes; start with 0. Table-driven, eight bytes a step.
unsigned Crc32Update(unsigned crc, const void* data, size_t n);

// Status codes shared by the filter, the kernels and hosts.
// Every operation returns a 32-bit status; 1 is success and callers test for exactly 1.
#pragma once
#include <stdint.h>

#define STATUS_SUCCESS 1
#define STATUS_NO_MEMORY (-1)
// Raster kernel: a file that could not be opened, positioned or read.
#define STATUS_FILE_ERROR (-2)
#define STATUS_INVALID_FORMAT (-9)
#define STATUS_INVALID_PARAMETER (-13)

#define FORMAT_NAPLPS 181

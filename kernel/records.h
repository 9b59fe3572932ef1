// Byte offsets of the host records the filter reads and writes. Hosts build
// these records as zero-filled byte arrays of at least the sizes given.
#pragma once

// InfoRequest, passed to fltInfo.
#define INFO_REQUEST_SIZE 1224
#define INFO_FILE_NAME 0         /* ptr: UTF-16 name */
#define INFO_FILE_HANDLE 12      /* u64: raster kernel file handle */
#define INFO_FILE_INFO 20        /* ptr: FileInfoRecord */
#define INFO_CACHE_SLOT 28       /* ptr: CacheSlot or null */
#define INFO_RESOLUTION 56       /* ptr: resolution record */
#define INFO_VECTOR_HANDLE 88    /* ptr: host VectorHandle or null */
#define INFO_WIDTH 1200          /* i32 */
#define INFO_HEIGHT 1204         /* i32 */
#define INFO_SIZING_MODE 1208    /* u32 */
#define INFO_BITS_PER_PIXEL 1212 /* i32 */
#define INFO_SET_OPTION 1216     /* u32: 1 asks for vecSetOption */
#define INFO_OPTION_VALUE 1220   /* u32 */

// FileInfoRecord, filled by fltInfo.
#define FILE_INFO_SIZE 2280
#define FILE_INFO_FORMAT 4
#define FILE_INFO_WIDTH 1032
#define FILE_INFO_HEIGHT 1036
#define FILE_INFO_BPP 1040
#define FILE_INFO_IMAGE_SIZE 1052  /* u64 */
#define FILE_INFO_ROW_ORDER 1100   /* u32: 1, rows are delivered top line first */
#define FILE_INFO_COLOR_ORDER 1104 /* u32: 1, colour bytes run blue, green, red */
#define FILE_INFO_XRES 1116
#define FILE_INFO_YRES 1120
// The vector block closes the record: a flag that it is there, its size
// word, the document's corners and a last word of -1.
#define FILE_INFO_HAS_VECTOR_BLOCK 2212  /* u32: 1 */
#define FILE_INFO_VECTOR_BLOCK_SIZE 2216 /* u32: the bytes from this word to the record's end, 64 */
#define FILE_INFO_MIN_CORNER 2220        /* VectorPoint */
#define FILE_INFO_MAX_CORNER 2248        /* VectorPoint */
#define FILE_INFO_VECTOR_LAST 2276       /* i32: -1 */

#define FILE_INFO_ROWS_TOP_FIRST 1
#define FILE_INFO_COLORS_BGR 1
#define FILE_INFO_VECTOR_BLOCK_BYTES (FILE_INFO_SIZE - FILE_INFO_VECTOR_BLOCK_SIZE)
#define FILE_INFO_VECTOR_LAST_VALUE (-1)

// CacheSlot: the CachedDocument pointer at byte 12.
#define CACHE_SLOT_SIZE 24
#define CACHE_SLOT_DOCUMENT 12

// Resolution record: horizontal at byte 4, vertical at byte 8.
#define RESOLUTION_SIZE 12
#define RESOLUTION_X 4
#define RESOLUTION_Y 8

// LoadRequest, passed to fltLoad.
#define LOAD_REQUEST_SIZE 2440
#define LOAD_FILE_NAME 0
#define LOAD_BITMAP 8          /* ptr: host BitmapHandle */
#define LOAD_CALLBACK 20       /* ptr: RowCallback */
#define LOAD_USER 28           /* u64 */
#define LOAD_WIDTH 64          /* i32 */
#define LOAD_HEIGHT 68         /* i32 */
#define LOAD_FIRST_ARG 72      /* u64: the callback's first argument */
#define LOAD_CACHE_SLOT 80     /* ptr */
#define LOAD_PAINT_FLAG 112    /* u32 */
#define LOAD_VECTOR_HANDLE 116 /* ptr */
#define LOAD_MODE 2088         /* u32: 0 raster, 1 vector */
#define LOAD_RESOLUTION 2104   /* ptr */
#define LOAD_SET_OPTION 2428   /* u32: nonzero asks for vecSetOption */
#define LOAD_OPTION_VALUE 2432 /* u32 */

#define LOAD_MODE_RASTER 0
#define LOAD_MODE_VECTOR 1

// Row callback flag bits.
#define ROW_FLAGS_ALWAYS 3
#define ROW_FLAG_FIRST 4
#define ROW_FLAG_LAST 8

// The longest stream the filter reads (1 GiB): it is read whole into one
// allocation, and the raster kernel grants none above 1 GiB. A longer stream
// is refused with STATUS_INVALID_FORMAT before anything is read.
#define STREAM_MAX_BYTES 0x40000000ull

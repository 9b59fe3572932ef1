// Placeholder until the exports are written.
#include "nap.h"
extern "C" {
int32_t fltInfo(void* /*infoRequest*/) { return STATUS_INVALID_PARAMETER; }
int32_t fltLoad(void* /*loadRequest*/) { return STATUS_INVALID_PARAMETER; }
int32_t fltFreeData(void* /*cachedDocument*/, int32_t /*keep*/) { return STATUS_SUCCESS; }
}

// Placeholder until the driver is written.
#include "NAPParser.h"
int32_t decodeStream(KrnFile /*fileHandle*/, DecoderState* /*state*/) { return STATUS_SUCCESS; }
void fillDefaultLayerRecord(unsigned char /*record*/[LAYER_RECORD_SIZE]) {}

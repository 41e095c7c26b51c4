// Definitions of the exporter's module state, each with its initial value.
#include "export/export_state.h"

WORD ExportedCount = 0;
WORD SkippedCount = 0;
DHANDLE ConversionControls = 0;

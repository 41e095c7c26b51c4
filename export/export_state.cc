// Definitions of the exporter's module state, each with its initial value.
#include "export/export_state.h"

DWORD ExportedCount = 0;
DWORD SkippedCount = 0;
DHANDLE ConversionControls = 0;

// Definitions of the importer's module state, each with its initial value.
#include "import/import_state.h"

DWORD TemporaryFileNumber = 0;
FILE* TemporaryReadStream = nullptr;

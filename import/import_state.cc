// Definitions of the importer's module state, each with its initial value.
#include "import/import_state.h"

FILE* TemporaryReadStream = nullptr;

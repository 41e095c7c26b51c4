// Definitions of the module state declared in filter_state.h, each with its initial value.
#include "host/filter_state.h"

HOSTMESSAGEPROC HostMessageProc = nullptr;
ConverterSessionRecord ConverterSessionState = {nullptr, nullptr, nullptr};
MIMECONVERTCDPARTSPROC ConvertCdParts = nullptr;
char MessageBuffer[MessageBufferSize] = {0};

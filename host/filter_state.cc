// Definitions of the module state declared in filter_state.h, each with its initial value.
#include "host/filter_state.h"

HOSTMESSAGEPROC HostMessageProc = nullptr;
ConverterSessionRecord ConverterSessionState = {nullptr, nullptr, nullptr};
MIMECONVERTCDPARTSPROC ConvertCdParts = nullptr;
DWORD TemporaryFileNumber = 0;
char MessageBuffer[MessageBufferSize] = {0};

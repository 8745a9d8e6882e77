// There is no full client on a native host: the pipe never opens.
#include "app/ClientPipe.h"
#include "platform/LastError.h"

bool CPipeRequest::Transact(const char*) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

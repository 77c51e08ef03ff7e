// The kernel's event calls, answered by the process's event table.
#include "EventTable.h"

namespace {
// One value per thread, so a failure in one thread does not overwrite the code another is about to
// read.
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    return wincompat::kernel::EventTable::instance().create(manualReset, initialState, name);
}

// The access mask and the inherit flag are ignored; only the name counts.
HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) { return wincompat::kernel::EventTable::instance().open(name); }
BOOL SetEvent(HANDLE event) { return wincompat::kernel::EventTable::instance().set(event); }
BOOL ResetEvent(HANDLE event) { return wincompat::kernel::EventTable::instance().reset(event); }
BOOL PulseEvent(HANDLE event) { return wincompat::kernel::EventTable::instance().pulse(event); }
// Handles are looked up in the event table alone; a value not found there gives
// ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE handle) { return wincompat::kernel::EventTable::instance().close(handle); }

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    // The handle is passed as a list of one, so a satisfied wait has index 0 and returns
    // WAIT_OBJECT_0.
    return wincompat::kernel::EventTable::instance().wait(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    return wincompat::kernel::EventTable::instance().wait(count, handles, waitAll, milliseconds);
}

/* The run-time library of a payload that needs none (tools/make-medium
   --no-runtime-library puts it into Application/ as mingwm10.dll). setup.exe copies
   mingwm10.dll beside the payload with every install and deletes it at uninstall; it
   never loads it. This library exports nothing and runs no code when loaded. */
#include <windows.h>

BOOL WINAPI DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

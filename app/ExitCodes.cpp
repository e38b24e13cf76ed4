/*
 * Maps each of the four exit codes in the shared table to the short English phrase the log writes
 * for it.
 */
#include "app/ExitCodes.h"

const WCHAR* DescribeExitCode(int nExitCode)
{
    switch (nExitCode) {
    case SETUP_EXIT_OK: return L"done";
    case SETUP_EXIT_USER_CANCELLED: return L"cancelled by the user before the work ran";
    case SETUP_EXIT_INSTALL_FAILED: return L"failed";
    case SETUP_EXIT_ALREADY_RUNNING: return L"another setup is running";
    default: return L"";
    }
}

// Process exit codes, one table for every run mode: the standard codes that deployment
// tools already act on (1618: try again later).
#pragma once
#include <windows.h>

enum {
    SETUP_EXIT_OK = 0,                   // the install or uninstall is complete
    SETUP_EXIT_USER_CANCELLED = 1602,    // the wizard was closed before the work ran
    SETUP_EXIT_INSTALL_FAILED = 1603,    // the install or uninstall failed, the configuration
                                         // was refused, or the wizard could not be shown
    SETUP_EXIT_ALREADY_RUNNING = 1618,   // another instance holds the "Corvisk" mutex
};

// The meaning of an exit code in words, for the log.
const WCHAR* DescribeExitCode(int nExitCode);

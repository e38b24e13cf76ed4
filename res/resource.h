// Resource ids of setup.exe and of the language modules.
#pragma once

#define IDD_SETUP_DIALOG 102
#define IDI_SETUP 128
#define IDB_BACKGROUND 130
#define IDB_BUTTON_NORMAL 131
#define IDB_BUTTON_PRESSED 132
#define IDB_BUTTON_HOVER 133
#define IDB_CLOSE_NORMAL 134
#define IDB_CLOSE_HOVER 135
#define IDB_CLOSE_DISABLED 136
#define IDB_CHECK_OFF 142
#define IDB_CHECK_ON 143
// The skin's colour file (RT_RCDATA, skin/SkinColours.h): absent from the build, which
// paints today's colours; tools/make-medium adds a vendor's colours.txt.
#define IDR_SKIN_COLOURS 150

#define IDC_START_BUTTON 1000
#define IDC_HEADLINE 1001
#define IDC_DESCRIPTION 1002
#define IDC_PROGRESS 1003
#define IDC_CLOSE_BUTTON 1004
#define IDC_TITLE 1005
#define IDC_LAUNCH_CHECK 1008

// String table of every language module (and of setup.exe, in Traditional Chinese).
#define IDS_INSTALL 1
#define IDS_CANCEL 2
#define IDS_FINISH 3
#define IDS_INSTALL_READY_DESCRIPTION 4
#define IDS_INSTALL_READY_HEADLINE 5
#define IDS_INSTALL_RUNNING_DESCRIPTION 6
#define IDS_INSTALL_DONE_HEADLINE 7
#define IDS_END_DESCRIPTION 8
#define IDS_INSTALL_FAILED_HEADLINE 9
#define IDS_REMOVE 10
#define IDS_UNINSTALL_READY_HEADLINE 11
#define IDS_UNINSTALL_READY_DESCRIPTION 12
#define IDS_UNINSTALL_RUNNING_DESCRIPTION 13
#define IDS_UNINSTALL_FAILED_HEADLINE 14
#define IDS_UNINSTALL_DONE_HEADLINE 15
#define IDS_INSTALL_RUNNING_HEADLINE 16
#define IDS_UNINSTALL_RUNNING_HEADLINE 17
#define IDS_RESTART_NOW 18
#define IDS_RESTART_LATER 19
#define IDS_LAUNCH_NOW 20
// A downgrade refused: the description of the failed install page.
#define IDS_INSTALL_NEWER_INSTALLED 30
// The undo after Cancel, the question about a program in use, and the install page's
// facts: version, folder, size, and what the install will do to an earlier version.
#define IDS_INSTALL_UNDOING_HEADLINE 21
#define IDS_INSTALL_UNDOING_DESCRIPTION 22
#define IDS_INUSE_QUESTION 23
#define IDS_FACT_VERSION 24
#define IDS_FACT_FOLDER 25
#define IDS_FACT_SIZE 26
#define IDS_FACT_UPGRADE 27
#define IDS_FACT_REINSTALL 28

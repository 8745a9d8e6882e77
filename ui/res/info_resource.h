// Dialog and control ids of the exit wipe (1102, 1110), Properties (1103)
// and About (100) dialogs. Plain defines for the compiler and the resource
// compiler.
#pragma once

#define IDD_ABOUT 100
#define IDD_CONFIRM_WIPE 1102
#define IDD_PROPERTIES 1103
#define IDD_ADD_WIPE 1110

// The icon of both wipe dialogs (the program's resources carry it).
#define IDI_SECURE_ERASE 153
// The program's icon, shown by About.
#define IDI_PROGRAM 128

// Confirm wipe (1102) and add to the wipe (1110).
#define IDC_WIPE_REMEMBER 1005
#define IDC_WIPE_WARNING 1010
#define IDC_WIPE_ICON 1011
#define IDC_WIPE_TEXT 1012
#define IDC_AW_LIST 1105
#define IDC_AW_ADD_FILES 1106
#define IDC_AW_ADD_FOLDER 1107
#define IDC_AW_REMOVE 1108

// Properties (1103).
#define IDC_PROP_READONLY 1005
#define IDC_PROP_HIDDEN 1006
#define IDC_PROP_SYSTEM 1007
#define IDC_PROP_ARCHIVE 1008
#define IDC_PROP_ICON 1011
#define IDC_PROP_NAME 1012
#define IDC_PROP_TYPE 1013
#define IDC_PROP_LOCATION 1014
#define IDC_PROP_SIZE 1015
#define IDC_PROP_MODIFIED 1016

// About (100).
#define IDC_ABOUT_TEXT 1003
#define IDC_ABOUT_ICON 1004

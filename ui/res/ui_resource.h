// Resource and command ids of the explorer window (menus, toolbar,
// accelerators, dialogs, bitmaps, icons). Plain defines so that both the
// compiler and the resource compiler read this file.
#pragma once

#define IDR_MAINFRAME 128
#define IDR_CONTEXTMENU 207
#define IDB_TOOLBAR_DISABLED 219
#define IDB_BANNER_PASSWORD 224
#define IDB_BANNER_NEWPASSWORD 226
#define IDI_READONLY_PANE 231
#define IDI_FULLACCESS_PANE 232

#define IDD_NEWPASSWORD 1004
#define IDD_KEYRECOVERY 1030
#define IDD_ACCESSDENIED 1031
#define IDD_PASSWORD 1104
#define IDD_STOP 1105

// Controls.
#define IDC_PW_EDIT 1000
// IDC_NP_NOTE and IDC_STP_STOP share 1001, and IDC_KR_TEXT and IDC_AD_TEXT1 share 1054. A control
// id only has to be unique within its own dialog, so the two ids of each pair must never be placed
// in the same dialog.
#define IDC_NP_NOTE 1001
#define IDC_PW_INCORRECT 1007
#define IDC_NP_EDIT1 1011
#define IDC_NP_EDIT2 1012
#define IDC_NP_POLICY 1017
#define IDC_KR_TEXT 1054
#define IDC_AD_TEXT1 1054
#define IDC_AD_TEXT2 1055
#define IDC_KR_CHALLENGE 1073
#define IDC_KR_RESPONSE 1074
#define IDC_AD_RECOVERY 1075
#define IDC_KR_COPY 1076
// The Stop link in dialog IDD_STOP. CStopDlg matches STN_CLICKED and WM_CTLCOLORSTATIC against
// this id.
#define IDC_STP_STOP 1001

#define IDC_TREE 10001
#define IDC_LIST 10002

// Commands.
#define ID_UP 32776
#define ID_EXTRACT 32777
#define ID_SELECT_ALL 32783
#define ID_RESTORE_WARNINGS 32784
#define ID_PROPERTIES 32785
#define ID_ADD_FILES 32786
#define ID_ADD_FOLDER 32789
#define ID_DELETE 32790
#define ID_CTRL_M 32791
#define ID_RENAME 32792
#define ID_NEW_FILE 32794
#define ID_NEW_FOLDER 32795
#define ID_CHANGE_PASSWORD 32797
#define ID_CHANGE_RO_PASSWORD 32798
#define ID_DEFAULT_ENCRYPTION 32799
#define ID_EDIT_COPY 57634
#define ID_EDIT_CUT 57635
#define ID_EDIT_PASTE 57637
#define ID_EDIT_UNDO 57643
#define ID_FILE_OPEN 57601
#define ID_APP_ABOUT 57664
#define ID_APP_EXIT 57665
#define ID_NEXT_PANE 57680
#define ID_PREV_PANE 57681
#define ID_VIEW_REFRESH 59395
#define ID_VIEWS 32800

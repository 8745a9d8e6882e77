// Dialog and control ids of the file-operation dialogs.
#pragma once

#define IDD_CONFIRM_DELETE 1100
#define IDD_CONFIRM_SPECIAL 1106
#define IDD_CONFIRM_OVERWRITE 1107

// Buttons (also the dialogs' results; Cancel is IDCANCEL, 2).
#define IDC_CONFIRM_YES 1108
#define IDC_CONFIRM_YES_ALL 1109
#define IDC_CONFIRM_NO 1110
#define IDC_CONFIRM_NO_ALL 1111

// Texts, icons and details.
#define IDC_OPS_TEXT1 1120
#define IDC_OPS_TEXT2 1121
#define IDC_OPS_TEXT3 1122
#define IDC_OPS_ICON1 1123
#define IDC_OPS_NAME1 1124
#define IDC_OPS_DETAILS1 1125
#define IDC_OPS_ICON2 1126
#define IDC_OPS_NAME2 1127
#define IDC_OPS_DETAILS2 1128
#define IDC_OPS_QICON 1129

#include "ui/UiServices.h"

#include <cstdarg>
#include <cstdio>
#include <map>

#include "platform/Utf.h"

UiServices& GetUiServices() {
  static UiServices services;
  return services;
}

namespace {

// English texts of the keys the window uses, for runs without the
// application's string table (tests, early start-up).
const std::map<std::u16string, std::u16string>& BuiltinTexts() {
  static const std::map<std::u16string, std::u16string> table = {
      {u"$IDR_MAINFRAME", u"QVF Explorer"},
      {u"$IDS_READY", u"Ready"},
      {u"$ID_PANE_1", u"000,000,000 KB"},
      {u"$ID_PANE_2", u"Stop operation"},
      {u"$IDS_FA_PANE", u"Full Access"},
      {u"$IDS_RO_PANE", u"Read Only"},
      {u"$IDS_FILE", u"File"},
      {u"$IDS_FOLDER", u"File Folder"},
      {u"$IDS_STATUS_ITEMS", u"%d object(s) selected"},
      {u"$IDS_LVHDR_NAME", u"Name"},
      {u"$IDS_LVHDR_TYPE", u"Type"},
      {u"$IDS_LVHDR_SIZE", u"Size"},
      {u"$IDS_LVHDR_MODIFIED", u"Modified"},
      {u"$IDS_TBEXTRACT", u"Extract"},
      {u"$IDS_TBADDFILES", u"Add Files"},
      {u"$IDS_TBADDFOLDER", u"Add Folder"},
      {u"$IDS_TBDELETE", u"Delete"},
      {u"$IDS_TBCHANGEPASSWORD", u"Change Password"},
      {u"$IDS_TBCHANGE_RO_PASSWORD", u"Change Read-Only Password"},
      {u"$IDS_NEWFOLDER", u"New Folder"},
      {u"$IDS_NEWFILE", u"New File"},
      {u"$IDMT_File_Menu", u"&File"},
      {u"$IDMT_Edit_Menu", u"&Edit"},
      {u"$IDMT_View_Menu", u"&View"},
      {u"$IDMT_Help_Menu", u"&Help"},
      {u"$IDMT_New", u"&New"},
      {u"$IDMT_Open", u"&Open\tEnter"},
      {u"$IDMT_Extract", u"E&xtract...\tCtrl+E"},
      {u"$IDMT_Add_Files", u"Add &Files...\tIns"},
      {u"$IDMT_Add_Folder", u"Add F&older...\tAlt+Ins"},
      {u"$IDMT_Folder", u"&Folder"},
      {u"$IDMT_File", u"F&ile"},
      {u"$IDMT_Rename", u"&Rename\tF2"},
      {u"$IDMT_Delete", u"&Delete\tDel"},
      {u"$IDMT_Properties", u"P&roperties\tAlt+Enter"},
      {u"$IDMT_Change_Full_Access_Password", u"Change &Password..."},
      {u"$IDMT_Change_Read_Only_Password", u"Change Read-Only Pass&word..."},
      {u"$IDMT_USE_DEFAULT_ENCRYPTION", u"Use Default &Encryption"},
      {u"$IDMT_Exit", u"E&xit"},
      {u"$IDMT_Copy_to_Clipboard", u"&Copy\tCtrl+C"},
      {u"$IDMT_Paste_from_Clipboard", u"&Paste\tCtrl+V"},
      {u"$IDMT_Select_All", u"Select &All\tCtrl+A"},
      {u"$IDMT_Restore_All_Warnings", u"Restore All &Warnings"},
      {u"$IDMT_Refresh", u"&Refresh\tF5"},
      {u"$IDMT_About", u"&About QVF Explorer..."},
      {u"$ID_PW_ICPW", u"Incorrect Password!"},
      {u"$ID_PW_PEYCPW", u"&Please enter your current QVF Password:"},
      {u"$ID_PW_U", u"&Unlock"},
      {u"$CANCEL", u"Cancel"},
      {u"$OK", u"OK"},
      {u"$CLOSE", u"Close"},
      {u"$ID_NP_CAPTION", u"Change Password"},
      {u"$ID_NP_NP", u"New password"},
      {u"$ID_NP_PSANPW", u"Please specify a password that will be used to access the encrypted media"},
      {u"$ID_NP_NP2", u"New &password:"},
      {u"$ID_NP_CF", u"&Confirm:"},
      {u"$ID_NP_PN", u"Policy &Note..."},
      {u"$ID_KR_CAPTION", u"Key Recovery"},
      {u"$ID_KR_INFORMATION", u"Information"},
      {u"$ID_KR_TGATTM", u"To gain access to the media, read the challenge to your help desk and type in the response."},
      {u"$ID_KR_CHLNGE", u"Challenge:"},
      {u"$ID_KR_PTOP", u"Response:"},
      {u"$ID_KR_CTC", u"&Copy to clipboard"},
      {u"$ID_AD_CAPTION", u"Access Denied"},
      {u"$ID_AD_ADTTD", u"Access Denied to this device"},
      {u"$ID_AD_YWNNTB", u"You will not be able to access the encrypted media."},
      {u"$ID_AD_IIP", u"If you forgot your password, key recovery lets your help desk restore access."},
      {u"$ID_AD_KR", u"&Key recovery..."},
      {u"$ID_STP_STOP", u"Stop"},
      {u"$IDS_ERR_BAD_QVF", u"The encrypted media file appears to be damaged and is unreadable."},
      {u"$IDS_ERR_DECRYPT", u"An error occured whilst decrypting media."},
      {u"$IDS_ERR_UNKNOWN", u"An internal error occured whislt opening an encrypted device."},
      {u"$IDS_ERR_PASSWORD_ATTEMPT_EXCEED",
       u"The incorrect password count has been exceeded; further access to QVF media will be blocked temporarily."},
      {u"$IDS_ERR_FILESYSTEM",
       u"File system on the encrypted media appears to be damaged. Please insert the encrypted media into a "
       u"computer with Ardentis Obrisk Enterprise Client and check it for errors."},
      {u"$IDS_ERR_WIN32FILESYSTEM", u"Unable to open MS Windows File System - Internal Error."},
      {u"$IDS_PASSWORD_CHANGED", u"Password has been successfully changed"},
      {u"$IDS_ERR_CHANGEPWD", u"An error occured whilst changing password."},
      {u"$IDS_ERR_PWDPOLICY", u"The password does not meet the criteria defined by Ardentis Obrisk Administrator."},
      {u"$IDS_ERR_DIFFPWD", u"Please ensure that both passwords are identical."},
      {u"$IDS_ERR_EMPTYPWD", u"Please enter a password."},
      {u"$IDS_KEYREC_PWDSET",
       u"Password has been successfully reset.\nPlease start the program again to use your new password."},
      {u"$IDS_READ_ONLY_MEDIA", u"The encrypted media is read only."},
      {u"$IDMH_Open", u"Open the selected item"},
      {u"$IDMH_Extract", u"Copy the selected items to a folder of this computer"},
      {u"$IDMH_Add_Files", u"Copy files of this computer into the current folder"},
      {u"$IDMH_Add_Folder", u"Copy a folder of this computer into the current folder"},
      {u"$IDMH_Folder", u"Create a new folder"},
      {u"$IDMH_File", u"Create a new empty file"},
      {u"$IDMH_Rename", u"Rename the selected item"},
      {u"$IDMH_Delete", u"Delete the selected items"},
      {u"$IDMH_Properties", u"Show the properties of the selected item"},
      {u"$IDMH_Change_Full_Access_Password", u"Change the full-access password of the media"},
      {u"$IDMH_Change_Read_Only_Password", u"Change the read-only password of the media"},
      {u"$IDMH_USE_DEFAULT_ENCRYPTION", u"Use the default encryption mode"},
      {u"$IDMH_Exit", u"Close the program"},
      {u"$IDMH_Copy_to_Clipboard", u"Copy the selected items to the clipboard"},
      {u"$IDMH_Paste_from_Clipboard", u"Copy the files on the clipboard into the current folder"},
      {u"$IDMH_Select_All", u"Select all items of the current folder"},
      {u"$IDMH_Restore_All_Warnings", u"Ask again the questions answered with Remember my choice"},
      {u"$IDMH_Refresh", u"Read the folders again"},
      {u"$IDMH_About", u"Show the program's version"},
      {u"$IDMH_Up", u"Go to the parent folder"},
      {u"$IDS_ERR_POLICY_FORBIDDEN",
       u"This device was not configured for standalone access and can only be used in the Ardentis Obrisk network."},
      {u"$IDS_QVF_AUTO_ONLY",
       u"Encrypted media is locked and since remote help was not configured by your administrator you can only "
       u"access your data from inside your corporate network."},
      {u"$IDS_QVF_USELESS",
       u"Encrypted media is locked and since remote help and automatic data access was not configured by your "
       u"administrator the encrypted data isn't accessible anymore."},
      {u"$IDS_FA_PASSWORD_EQUAL", u"Full Access password cannot be identical to Read Only password."},
      {u"$IDS_RO_PASSWORD_EQUAL", u"Read Only password cannot be identical to Full Access password."},
      {u"$IDS_RO_PASSWORD_CANNOT_CHANGE", u"You don't have the permissions to change Read Only password."},
      {u"$IDS_ERR_PASSWORD_LOCKED",
       u"The incorrect password count has been exceeded; further access to QVF media has been permamnently "
       u"blocked. Use challenge-response key recovery with your help desk to regain access."},
  };
  return table;
}

}  // namespace

std::u16string UiText(const std::u16string& key) {
  if (key.empty() || key[0] != u'$') return key;
  if (GetUiServices().text) return GetUiServices().text(key);
  auto it = BuiltinTexts().find(key);
  if (it != BuiltinTexts().end()) return it->second;
  return u"! Missing translation text '" + key;
}

void UiLog(const char* format, ...) {
  if (!GetUiServices().log) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  GetUiServices().log(line);
}

std::u16string UiFormat(const std::u16string& format, const std::u16string& value) {
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != u'%') continue;
    char16_t c = format[i + 1];
    if (c == u'd' || c == u'i' || c == u'u' || c == u's') return format.substr(0, i) + value + format.substr(i + 2);
    if (c == u'%') ++i;
  }
  return format;
}

std::u16string UiFormatInt(const std::u16string& format, long long value) {
  return UiFormat(format, Utf8ToUtf16(std::to_string(value)));
}

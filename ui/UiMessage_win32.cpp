/*
 * Forwards a modal message to the application module's message box, which takes the same arguments
 * in another order.
 */
#include "ui/UiMessage.h"

#include "app/AppModule.h"

int UiMessage(HWND owner, const std::u16string& key, UINT flags, bool withErrorText) {
  return QxApp().MessageBox(key, owner, withErrorText, flags);
}

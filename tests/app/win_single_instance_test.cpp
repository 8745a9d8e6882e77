// The single-instance mutex as two starts see it, and the search for the
// instance that holds it.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "app/SingleInstance.h"

TEST(SingleInstance, OwnerTimeoutAbandonAndSearch) {
  bool other = true;
  HANDLE ownerDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE owned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The first start owns the mutex on its thread, and ends without releasing it.
  std::thread first([&] {
    bool o = true;
    EXPECT_EQ(QxCheckSingleInstance(&o), S_OK);
    EXPECT_FALSE(o);
    SetEvent(owned);
    WaitForSingleObject(ownerDone, INFINITE);
  });
  WaitForSingleObject(owned, INFINITE);
  // A second start sees it running after its 250 ms wait.
  const DWORD t0 = GetTickCount();
  EXPECT_EQ(QxCheckSingleInstance(&other), S_OK);
  EXPECT_TRUE(other);
  EXPECT_GE(GetTickCount() - t0, 200u);
  // No other process runs this image: the running instance cannot be found.
  EXPECT_EQ(QxFindOtherInstance(), 0u);
  SetEvent(ownerDone);
  first.join();
  // The owner's thread ended without releasing: the next start takes over.
  EXPECT_EQ(QxCheckSingleInstance(&other), S_OK);
  EXPECT_FALSE(other);
  QxReleaseSingleInstance();
  CloseHandle(ownerDone);
  CloseHandle(owned);
}

TEST(SingleInstance, BringsAVisibleWindowOfTheProcessForward) {
  EXPECT_FALSE(QxBringProcessForward(GetCurrentProcessId()));  // no window yet
  HWND w = CreateWindowW(L"STATIC", L"instance", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr, nullptr, nullptr,
                         nullptr);
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_TRUE(QxBringProcessForward(GetCurrentProcessId()));
  EXPECT_FALSE(IsIconic(w));
  DestroyWindow(w);
}

// The system locations against real Windows (Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include "utilities/system/locations.h"

namespace {

using namespace kelvo::utilities::system;

TEST(Locations, SystemFolderHoldsRundll32) {
  const std::wstring folder = GetSystemFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(GetFileAttributesW((folder + L"\\rundll32.exe").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Locations, ProgramFilesFolderExists) {
  const std::wstring folder = GetProgramFilesFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Locations, EnvironmentValueOfAnyLength) {
  const std::wstring longValue(5000, L'v');
  ASSERT_TRUE(SetEnvironmentVariableW(L"LORNAVESK_TEST_VALUE", longValue.c_str()));
  EXPECT_EQ(GetEnvironmentValue(L"LORNAVESK_TEST_VALUE"), longValue);
  ASSERT_TRUE(SetEnvironmentVariableW(L"LORNAVESK_TEST_VALUE", nullptr));
  EXPECT_EQ(GetEnvironmentValue(L"LORNAVESK_TEST_VALUE"), L"");
}

TEST(Locations, NativeArchitectureOfA64BitWine) {
  // Wine here runs on x86_64, so both the 64-bit and the 32-bit build see native x64.
  EXPECT_TRUE(IsNative64BitWindows());
  EXPECT_EQ(GetSoftwareRootKey(), L"SOFTWARE\\Wow6432Node\\");
}

}  // namespace

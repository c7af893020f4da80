// The platform calls of the run's log, on real files and processes (Wine).
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "utilities/platform/platform.h"

namespace kelvo::testing {
namespace {

namespace os = kelvo::utilities::platform;

std::string ReadAll(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

os::Handle CreateLog(const std::wstring& path, std::uint32_t disposition) {
  return os::DefaultPlatform().CreateFileW(
      path, os::kGenericWrite, os::kFileShareRead | os::kFileShareDelete, disposition,
      os::kFileAttributeNormal | os::kFileFlagOpenReparsePoint);
}

TEST(LogPlatform, CreateNewWritesFlushesAndNeverOpensATakenName) {
  os::Platform& platform = os::DefaultPlatform();
  TempFolder temp;
  const std::wstring path = temp.Path() + L"\\run.log";

  os::UniqueHandle file(CreateLog(path, os::kCreateNew));
  ASSERT_NE(file.Get(), os::kInvalidHandle);
  std::uint32_t written = 0;
  EXPECT_TRUE(platform.WriteFile(file.Get(), "\xEF\xBB\xBFline one\r\n", written));
  EXPECT_EQ(written, 13U);
  EXPECT_TRUE(platform.WriteFile(file.Get(), "line two\r\n", written));
  EXPECT_TRUE(platform.FlushFileBuffers(file.Get()));
  file.Reset();
  EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBFline one\r\nline two\r\n");

  // A taken name, file or folder, is refused as existing and left as it was.
  EXPECT_EQ(CreateLog(path, os::kCreateNew), os::kInvalidHandle);
  EXPECT_EQ(platform.GetLastError(), os::kErrorFileExists);
  EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBFline one\r\nline two\r\n");
  ASSERT_TRUE(CreateDirectoryW((temp.Path() + L"\\folder.log").c_str(), nullptr));
  EXPECT_EQ(CreateLog(temp.Path() + L"\\folder.log", os::kCreateNew), os::kInvalidHandle);
  const std::uint32_t error = platform.GetLastError();
  EXPECT_TRUE(error == os::kErrorFileExists || error == os::kErrorAlreadyExists) << error;

  // CREATE_ALWAYS replaces the content.
  os::UniqueHandle again(CreateLog(path, os::kCreateAlways));
  ASSERT_NE(again.Get(), os::kInvalidHandle);
  EXPECT_TRUE(platform.WriteFile(again.Get(), "new", written));
  again.Reset();
  EXPECT_EQ(ReadAll(path), "new");
}

TEST(LogPlatform, TemporaryFolderTimeAndMessages) {
  os::Platform& platform = os::DefaultPlatform();
  std::vector<wchar_t> buffer(os::kMaxPath + 1, L'\0');
  const std::uint32_t n = platform.GetTempPathW(buffer);
  ASSERT_GT(n, 0U);
  ASSERT_LT(n, buffer.size());
  const std::wstring folder(buffer.data(), n);
  EXPECT_EQ(folder.back(), L'\\');
  EXPECT_TRUE(PathExists(folder));
  std::vector<wchar_t> tiny(2, L'\0');
  EXPECT_EQ(platform.GetTempPathW(tiny), n + 1);  // the size needed, with the NUL

  const os::LocalTime time = platform.GetLocalTime();
  EXPECT_GE(time.month, 1);
  EXPECT_LE(time.month, 12);
  EXPECT_GE(time.day, 1);
  EXPECT_LE(time.day, 31);
  EXPECT_LE(time.hour, 23);

  EXPECT_NE(platform.FormatMessageW(os::kErrorAccessDenied).find(L"ccess"), std::wstring::npos);
  EXPECT_EQ(platform.FormatMessageW(0x2000FFFF), L"");  // no such message
}

TEST(LogPlatform, ExitCodeOfAProcessThatEnded) {
  os::Platform& platform = os::DefaultPlatform();
  const std::wstring line = L"cmd.exe /c exit 7";
  std::vector<wchar_t> commandLine(line.begin(), line.end());
  commandLine.push_back(L'\0');
  os::ProcessInformation information;
  ASSERT_TRUE(platform.CreateProcessW(os::ProcessStart{}, commandLine, information));
  os::UniqueHandle process(information.process);
  os::UniqueHandle thread(information.thread);
  ASSERT_EQ(platform.WaitForSingleObject(process.Get(), INFINITE), os::kWaitObject0);
  std::uint32_t exitCode = 0;
  EXPECT_TRUE(platform.GetExitCodeProcess(process.Get(), exitCode));
  EXPECT_EQ(exitCode, 7U);
}

}  // namespace
}  // namespace kelvo::testing

// The platform calls of the run's log, on real files and processes (Wine).
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "utilities/log/run_log.h"
#include "utilities/platform/machine.h"

namespace kelvo::testing {
namespace {

namespace os = kelvo::utilities::platform;

// Reads in binary mode, so the byte order mark and CRLF come back unchanged; a missing file gives
// an empty string.
std::string ReadAll(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Opens for writing while others may read or delete but not write; kFileFlagOpenReparsePoint makes
// a link at the name be opened itself rather than followed.
os::UniqueFile CreateLog(const std::wstring& path, std::uint32_t disposition) {
  return os::DefaultMachine().files.CreateFileW(
      path, os::kGenericWrite, os::kFileShareRead | os::kFileShareDelete, disposition,
      os::kFileAttributeNormal | os::kFileFlagOpenReparsePoint);
}

TEST(LogPlatform, CreateNewWritesFlushesAndNeverOpensATakenName) {
  os::Files& files = os::DefaultMachine().files;
  TempFolder temp;
  const std::wstring path = temp.Path() + L"\\run.log";

  os::UniqueFile file = CreateLog(path, os::kCreateNew);
  ASSERT_NE(file.Get(), os::kInvalidHandle);
  std::uint32_t written = 0;
  // The UTF-8 byte order mark is 3 bytes and "line one\r\n" is 10, so 13 bytes are written.
  EXPECT_TRUE(files.WriteFile(file.Get(), "\xEF\xBB\xBFline one\r\n", written));
  EXPECT_EQ(written, 13U);
  EXPECT_TRUE(files.WriteFile(file.Get(), "line two\r\n", written));
  EXPECT_TRUE(files.FlushFileBuffers(file.Get()));
  // Reset closes the handle, so the content can be read back through another stream.
  file.Reset();
  EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBFline one\r\nline two\r\n");

  // A taken name, file or folder, is refused as existing and left as it was.
  EXPECT_EQ(CreateLog(path, os::kCreateNew).Get(), os::kInvalidHandle);
  // kCreateNew on a taken name fails with kErrorFileExists, and the file keeps its content.
  EXPECT_EQ(files.GetLastError(), os::kErrorFileExists);
  EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBFline one\r\nline two\r\n");
  ASSERT_TRUE(CreateDirectoryW((temp.Path() + L"\\folder.log").c_str(), nullptr));
  EXPECT_EQ(CreateLog(temp.Path() + L"\\folder.log", os::kCreateNew).Get(), os::kInvalidHandle);
  const std::uint32_t error = files.GetLastError();
  // For a folder at the name either error code is accepted.
  EXPECT_TRUE(error == os::kErrorFileExists || error == os::kErrorAlreadyExists) << error;

  // CREATE_ALWAYS replaces the content.
  os::UniqueFile again = CreateLog(path, os::kCreateAlways);
  ASSERT_NE(again.Get(), os::kInvalidHandle);
  EXPECT_TRUE(files.WriteFile(again.Get(), "new", written));
  again.Reset();
  EXPECT_EQ(ReadAll(path), "new");
}

// The named log's calls on real files: the number of names and the cut through a handle, and the
// log itself written into a file of one name only (new or replaced), never into a second name.
TEST(LogPlatform, NamedLogGoesOnlyIntoAFileOfOneName) {
  os::Files& files = os::DefaultMachine().files;
  TempFolder temp;
  const std::wstring path = temp.Path() + L"\\run.log";
  // The older content is longer than what the log writes, so bytes left over from it would show if
  // the file were not cut first.
  ASSERT_TRUE(WriteFile(path, "an older log, longer than the new one"));
  {
    os::UniqueFile file = files.CreateFileW(path, os::kGenericWrite, os::kFileShareRead,
                                            os::kOpenExisting, os::kFileAttributeNormal);
    ASSERT_TRUE(file.Valid());
    os::ByHandleFileInformation information;
    ASSERT_TRUE(files.GetFileInformationByHandle(file.Get(), information));
    // A plain file has one name.
    EXPECT_EQ(information.numberOfLinks, 1U);
    // Just after opening, the position is 0, so SetEndOfFile cuts the file to zero bytes through
    // the handle without reopening the name.
    EXPECT_TRUE(files.SetEndOfFile(file.Get()));
  }
  EXPECT_EQ(ReadAll(path), "");

  const std::wstring other = temp.Path() + L"\\other.dat";
  ASSERT_TRUE(WriteFile(other, "precious"));
  const std::wstring second = temp.Path() + L"\\second.log";
  // second.log becomes a second name of other.dat, so both share one content and the link count is
  // 2.
  ASSERT_TRUE(CreateHardLinkW(second.c_str(), other.c_str(), nullptr));
  {
    os::UniqueFile file = files.CreateFileW(second, os::kGenericWrite, os::kFileShareRead,
                                            os::kOpenExisting, os::kFileAttributeNormal);
    ASSERT_TRUE(file.Valid());
    os::ByHandleFileInformation information;
    ASSERT_TRUE(files.GetFileInformationByHandle(file.Get(), information));
    EXPECT_EQ(information.numberOfLinks, 2U);
  }

  // The log is opened on the existing one-name file, on a new name and on the linked name; only
  // the linked name is refused, so Active is false just for it.
  for (const std::wstring& named : {path, temp.Path() + L"\\new.log", second}) {
    utilities::log::RunLog log;
    log.Start();
    log.Open(named);
    EXPECT_EQ(utilities::log::Active(), named != second);
    log.Finish(0);
  }
  EXPECT_NE(ReadAll(path).find("exit code 0\r\n"), std::string::npos);
  EXPECT_NE(ReadAll(temp.Path() + L"\\new.log").find("exit code 0\r\n"), std::string::npos);
  // Neither name of the linked file was written: both still hold their original content.
  EXPECT_EQ(ReadAll(second), "precious");
  EXPECT_EQ(ReadAll(other), "precious");
}

TEST(LogPlatform, TemporaryFolderTimeAndMessages) {
  const os::Machine& windows = os::DefaultMachine();
  const std::wstring folder = windows.system.GetTempPathW();
  ASSERT_FALSE(folder.empty());
  // The temporary folder comes back with a trailing backslash.
  EXPECT_EQ(folder.back(), L'\\');
  EXPECT_TRUE(PathExists(folder));

  const os::LocalTime time = windows.clock.GetLocalTime();
  EXPECT_GE(time.month, 1);
  EXPECT_LE(time.month, 12);
  EXPECT_GE(time.day, 1);
  EXPECT_LE(time.day, 31);
  EXPECT_LE(time.hour, 23);

  // Only "ccess" is looked for, so the message matches whether it starts with "Access" or
  // "access".
  EXPECT_NE(windows.system.FormatMessageW(os::kErrorAccessDenied).find(L"ccess"),
            std::wstring::npos);
  // An undefined message number gives an empty string rather than an error.
  EXPECT_EQ(windows.system.FormatMessageW(0x2000FFFF), L"");  // no such message
}

TEST(LogPlatform, ExitCodeOfAProcessThatEnded) {
  os::Processes& processes = os::DefaultMachine().processes;
  os::ProcessInformation information;
  // cmd sets its exit code to 7; after an unbounded wait on the process handle, GetExitCodeProcess
  // must report that 7.
  ASSERT_TRUE(processes.CreateProcessW(os::ProcessStart{}, L"cmd.exe /c exit 7", information));
  ASSERT_TRUE(information.thread.Valid());
  const os::Handle process = information.process.Get();
  ASSERT_EQ(processes.WaitForSingleObject(process, INFINITE), os::kWaitObject0);
  std::uint32_t exitCode = 0;
  EXPECT_TRUE(processes.GetExitCodeProcess(process, exitCode));
  EXPECT_EQ(exitCode, 7U);
}

}  // namespace
}  // namespace kelvo::testing

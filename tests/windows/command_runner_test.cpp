// The command runner with real processes (Wine).
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "utilities/process/command_runner.h"
#include "utilities/system/locations.h"

namespace kelvo::testing {
namespace {

using utilities::process::RunCommand;
using utilities::process::RunCommandAndWait;
using utilities::process::RunEnd;
using utilities::process::ToNarrow;

// The folder of the running test program: its module path, cut at the last backslash or slash. The
// test library is copied from here.
std::wstring OwnFolder() {
  wchar_t path[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  std::wstring folder(path);
  return folder.substr(0, folder.find_last_of(L"\\/"));
}

std::string ReadAll(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CommandRunner, ReturnsOnlyAfterTheProcessHasEnded) {
  TempFolder temp;
  const std::wstring library = temp.Path() + L"\\toolbar_uninstall.dll";
  // The library is copied beside the delay file that the test writes and the log that it reads,
  // all in the temp folder.
  ASSERT_TRUE(
      CopyFileW((OwnFolder() + L"\\toolbar_uninstall.dll").c_str(), library.c_str(), FALSE));
  ASSERT_TRUE(WriteFile(temp.Path() + L"\\toolbar_uninstall.delay", "700"));

  // The command is the program, then ';', then its arguments, the form that each test here gives
  // the runner. The library path is quoted for rundll32.
  const std::wstring command = utilities::system::GetSystemFolder() + L"\\rundll32.exe;\"" +
                               library + L"\",DLLOnUninstallEraseAll";
  const ULONGLONG start = GetTickCount64();
  EXPECT_TRUE(RunCommandAndWait(ToNarrow(command)));
  const ULONGLONG elapsed = GetTickCount64() - start;

  const std::string log = ReadAll(temp.Path() + L"\\toolbar_uninstall.log");
  EXPECT_NE(log.find("called"), std::string::npos) << log;
  EXPECT_NE(log.find("done"), std::string::npos) << log;  // finished before we returned
  // At least the 700 ms written to the delay file must have passed, which shows that the wait
  // covered the whole run.
  EXPECT_GE(elapsed, 700u);
}

// A limit reached while the library runs: the runner returns, and the library's process, left
// running, finishes its work on its own.
TEST(CommandRunner, AProcessStillRunningAtTheLimitIsLeftToFinish) {
  TempFolder temp;
  const std::wstring library = temp.Path() + L"\\toolbar_uninstall.dll";
  ASSERT_TRUE(
      CopyFileW((OwnFolder() + L"\\toolbar_uninstall.dll").c_str(), library.c_str(), FALSE));
  ASSERT_TRUE(WriteFile(temp.Path() + L"\\toolbar_uninstall.delay", "3000"));

  const std::wstring command = utilities::system::GetSystemFolder() + L"\\rundll32.exe;\"" +
                               library + L"\",DLLOnUninstallEraseAll";
  // A 200 ms limit is far under the 3000 ms delay, so the runner must give up while the process
  // still runs.
  EXPECT_EQ(RunCommand(ToNarrow(command), 200), RunEnd::kStillRunning);
  EXPECT_EQ(ReadAll(temp.Path() + L"\\toolbar_uninstall.log").find("done"), std::string::npos);

  std::string log;
  // Polls every 100 ms, at most 300 times (about 30 s), until the process that was left running
  // writes "done".
  for (int i = 0; i < 300 && log.find("done") == std::string::npos; ++i) {
    Sleep(100);
    log = ReadAll(temp.Path() + L"\\toolbar_uninstall.log");
  }
  EXPECT_NE(log.find("done"), std::string::npos) << log;
  Sleep(500);  // the host process ends after the entry returns; the folder goes after it
}

TEST(CommandRunner, AMissingProgramGivesFalse) {
  TempFolder temp;
  // A path with no program behind it must give false.
  EXPECT_FALSE(RunCommandAndWait(ToNarrow(temp.Path() + L"\\missing.exe;argument")));
}

}  // namespace
}  // namespace kelvo::testing

// The library check and the staging on real files (Wine).
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/staging.h"
#include "temp_folder.h"
#include "utilities/platform/machine.h"
#include "utilities/system/library_check.h"

namespace kelvo::testing {
namespace {

namespace os = kelvo::utilities::platform;
using utilities::system::CheckLibrary;
using utilities::system::LibraryVerdict;

// The export name passed to most checks below; a library is runnable only when it exports a
// function by this name, as the DllMain check further down shows.
const std::string kEntry = "DLLOnUninstallEraseAll";

// Full path of the running test program: the buffer starts at 32768 wide characters, the longest
// extended path, and is cut to the length GetModuleFileNameW returns, so a failed call gives an
// empty path.
std::wstring OwnPath() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// Folder of the running program without its trailing separator, e.g. "C:\tests\run.exe" gives
// "C:\tests"; the libraries and programs checked below are looked for here.
std::wstring OwnFolder() {
  const std::wstring path = OwnPath();
  return path.substr(0, path.find_last_of(L"\\/"));
}

// Reads a file whole in 4096-byte chunks; a file that cannot be opened gives an empty string, the
// same as an empty file.
std::string ReadAll(const std::wstring& path) {
  std::string bytes;
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[4096];
  DWORD read = 0;
  // The loop ends on a failed read or on a read of zero bytes, which is end of file for this
  // synchronous handle.
  while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) != FALSE && read > 0) {
    bytes.append(buffer, read);
  }
  CloseHandle(file);
  return bytes;
}

// The machine of this process, and the other one: AMD64 unless this process is AMD64, then I386,
// so the two always differ.
const std::uint16_t kOwnMachine = os::DefaultMachine().processes.ProcessMachine();
const std::uint16_t kOtherMachine = kOwnMachine == os::kImageFileMachineAmd64
                                        ? os::kImageFileMachineI386
                                        : os::kImageFileMachineAmd64;

TEST(LibraryCheck, TheBuiltUninstallLibraryIsRunnable) {
  EXPECT_EQ(CheckLibrary(OwnFolder() + L"\\toolbar_uninstall.dll", kOwnMachine, kEntry),
            LibraryVerdict::kRunnable);
  // ...by its own machine's rundll32 only.
  EXPECT_EQ(CheckLibrary(OwnFolder() + L"\\toolbar_uninstall.dll", kOtherMachine, kEntry),
            LibraryVerdict::kWrongMachine);
  // Machine and file are both right here, so the refusal comes from the export lookup alone.
  EXPECT_EQ(CheckLibrary(OwnFolder() + L"\\toolbar_uninstall.dll", kOwnMachine, "DllMain"),
            LibraryVerdict::kNoSuchExport);
}

TEST(LibraryCheck, TheSameLibraryBuiltForTheOtherMachineIsRefused) {
  // A build of the same library for the other machine, in a sibling folder named other_machine;
  // its verdicts mirror those of the own build.
  const std::wstring other = OwnFolder() + L"\\..\\other_machine\\toolbar_uninstall.dll";
  EXPECT_EQ(CheckLibrary(other, kOwnMachine, kEntry), LibraryVerdict::kWrongMachine);
  EXPECT_EQ(CheckLibrary(other, kOtherMachine, kEntry), LibraryVerdict::kRunnable);
}

TEST(LibraryCheck, ProgramsAreNotLibraries) {
  // Programs are valid images, so they are refused as kNotDll rather than kNotPe.
  EXPECT_EQ(CheckLibrary(OwnPath(), kOwnMachine, kEntry), LibraryVerdict::kNotDll);
  EXPECT_EQ(CheckLibrary(OwnFolder() + L"\\lornavesk_cleanup.exe", kOwnMachine, kEntry),
            LibraryVerdict::kNotDll);
}

TEST(LibraryCheck, MissingTextAndFoldersAreTold) {
  TempFolder temp;
  EXPECT_EQ(CheckLibrary(temp.Path() + L"\\none.dll", kOwnMachine, kEntry),
            LibraryVerdict::kMissing);
  // A missing parent folder gives the same kMissing as a missing file.
  EXPECT_EQ(CheckLibrary(temp.Path() + L"\\no folder\\none.dll", kOwnMachine, kEntry),
            LibraryVerdict::kMissing);
  ASSERT_TRUE(WriteFile(temp.Path() + L"\\text.dll", "not a library\r\n"));
  // Text fails as an image and gets kNotPe; so does an empty file below.
  EXPECT_EQ(CheckLibrary(temp.Path() + L"\\text.dll", kOwnMachine, kEntry), LibraryVerdict::kNotPe);
  ASSERT_TRUE(WriteFile(temp.Path() + L"\\empty.dll", ""));
  EXPECT_EQ(CheckLibrary(temp.Path() + L"\\empty.dll", kOwnMachine, kEntry),
            LibraryVerdict::kNotPe);
  // The folder path exists but cannot be read as a file, which gives kUnreadable.
  EXPECT_EQ(CheckLibrary(temp.Path(), kOwnMachine, kEntry), LibraryVerdict::kUnreadable);
}

TEST(LibraryCheck, ACutCopyIsNotRunnableAndTheFileIsLetGo) {
  TempFolder temp;
  const std::string whole = ReadAll(OwnFolder() + L"\\toolbar_uninstall.dll");
  // The source must be well over 1024 bytes, so that the prefix written next is surely a cut copy.
  ASSERT_GT(whole.size(), 4096u);
  const std::wstring cut = temp.Path() + L"\\cut.dll";
  ASSERT_TRUE(WriteFile(cut, whole.substr(0, 1024)));
  // Only some refusal is required; which verdict a truncated image gets is left open.
  EXPECT_NE(CheckLibrary(cut, kOwnMachine, kEntry), LibraryVerdict::kRunnable);
  // No handle stays open: the file can be deleted at once.
  EXPECT_NE(DeleteFileW(cut.c_str()), FALSE);
}

TEST(Staging, CopiesWholeOnceAndNeverReplaces) {
  TempFolder temp;
  const std::wstring source = OwnFolder() + L"\\toolbar_uninstall.dll";
  // The doubled backslash leaves an empty path component, yet the listing below expects the staged
  // file directly in the temporary folder.
  const std::wstring staged = temp.Path() + L"\\\\toolbar_uninstall.dll";
  const driver::StagingResult first = driver::StageLibrary(source, staged);
  EXPECT_EQ(first.outcome, driver::StagingOutcome::kCopied);
  EXPECT_EQ(ReadAll(staged), ReadAll(source));
  // A second staging to the same target reports kAlreadyPresent and does not copy again.
  EXPECT_EQ(driver::StageLibrary(source, staged).outcome, driver::StagingOutcome::kAlreadyPresent);

  // Only the staged library is left: no temporary file.
  WIN32_FIND_DATAW found = {};
  // Lists the folder to show that nothing besides the staged library remains.
  HANDLE find = FindFirstFileW((temp.Path() + L"\\*").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::vector<std::wstring> names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &found) != FALSE);
  FindClose(find);
  EXPECT_EQ(names, std::vector<std::wstring>{L"toolbar_uninstall.dll"});
}

TEST(Staging, AFailedCopyLeavesNothing) {
  TempFolder temp;
  const std::wstring staged = temp.Path() + L"\\\\toolbar_uninstall.dll";
  const driver::StagingResult result =
      driver::StageLibrary(temp.Path() + L"\\no such library.dll", staged);
  EXPECT_EQ(result.outcome, driver::StagingOutcome::kCopyFailed);
  EXPECT_EQ(result.error, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(PathExists(staged));
  // The temporary name checked here is the target plus "." plus this process id plus ".tmp".
  EXPECT_FALSE(PathExists(staged + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp"));
}

TEST(Staging, TheMoveNeverReplacesAFileThatIsThere) {
  TempFolder temp;
  ASSERT_TRUE(WriteFile(temp.Path() + L"\\new.dll", "new"));
  ASSERT_TRUE(WriteFile(temp.Path() + L"\\staged.dll", "staged meanwhile"));
  os::Files& windows = os::DefaultMachine().files;
  // Flags 0 means no replacing, so a move onto an existing name fails with ERROR_ALREADY_EXISTS
  // and the existing content stays as it was.
  EXPECT_FALSE(windows.MoveFileExW(temp.Path() + L"\\new.dll", temp.Path() + L"\\staged.dll", 0));
  EXPECT_EQ(windows.GetLastError(), static_cast<std::uint32_t>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(ReadAll(temp.Path() + L"\\staged.dll"), "staged meanwhile");
}

}  // namespace
}  // namespace kelvo::testing

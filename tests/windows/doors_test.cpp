// The doors' own work against real Windows (Wine): the calls whose buffer grows inside the door
// give what kernel32 gives, whatever the length; the owners close what they own exactly once.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/all_users_lock.h"
#include "driver/redirection_guard.h"
#include "temp_folder.h"
#include "utilities/platform/machine.h"

namespace kelvo::testing {
namespace {

namespace os = kelvo::utilities::platform;

// `length` units of text that shows where a cut falls: no two neighbouring units alike.
std::wstring Pattern(std::size_t length) {
  std::wstring text(length, L'\0');
  for (std::size_t i = 0; i < length; ++i) {
    text[i] = static_cast<wchar_t>(L'a' + i % 26);
  }
  return text;
}

std::string ReadAll(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets an environment variable for the test's life, then puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name) {
    std::vector<wchar_t> buffer(32768, L'\0');
    const DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n > 0 && n < buffer.size()) {
      previous_ = std::wstring(buffer.data(), n);
    }
    SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  ~ScopedVariable() {
    SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> previous_;
};

// Values around the door's first buffer of 2048 units: one that fits with its NUL, one of
// exactly the buffer's size (its NUL does not fit), one just past it, and long ones.
class EnvironmentLength : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EnvironmentLength, TheWholeValueComesBack) {
  const std::wstring value = Pattern(GetParam());
  const ScopedVariable variable(L"LORNAVESK_DOOR_VALUE", value);
  EXPECT_EQ(os::DefaultMachine().system.GetEnvironmentVariableW(L"LORNAVESK_DOOR_VALUE"), value);
}

INSTANTIATE_TEST_SUITE_P(System, EnvironmentLength,
                         ::testing::Values(1, 2047, 2048, 2049, 4097, 32766));

TEST(SystemDoor, AnAbsentVariableIsEmptyText) {
  const ScopedVariable variable(L"LORNAVESK_DOOR_VALUE", std::nullopt);
  EXPECT_EQ(os::DefaultMachine().system.GetEnvironmentVariableW(L"LORNAVESK_DOOR_VALUE"), L"");
}

// What kernel32 gives for the temporary folder, read with a buffer that anything fits in.
std::wstring KernelTempPath() {
  std::vector<wchar_t> buffer(32768, L'\0');
  const DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  return n > 0 && n < buffer.size() ? std::wstring(buffer.data(), n) : std::wstring();
}

// The folder comes from TMP: a short one with and without its final "\", and ones around and
// past MAX_PATH, which some systems give whole and others refuse.
class TempPathFromTmp : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TempPathFromTmp, GivesWhatKernel32Gives) {
  const std::wstring tmp = L"C:\\" + Pattern(GetParam());
  const ScopedVariable variable(L"TMP", tmp);
  const std::wstring expected = KernelTempPath();
  EXPECT_EQ(os::DefaultMachine().system.GetTempPathW(), expected);
  if (GetParam() < 200) {
    EXPECT_EQ(expected, tmp + L"\\");
  }
}

INSTANTIATE_TEST_SUITE_P(System, TempPathFromTmp, ::testing::Values(5, 250, 255, 256, 257, 400));

TEST(SystemDoor, TempPathWithItsFinalBackslashAsItStands) {
  const ScopedVariable variable(L"TMP", std::wstring(L"C:\\windows\\temp\\"));
  EXPECT_EQ(os::DefaultMachine().system.GetTempPathW(), L"C:\\windows\\temp\\");
}

TEST(SystemDoor, SpecialFolderThroughTheShellsEntry) {
  const os::Machine& windows = os::DefaultMachine();
  os::UniqueModule shell32 = windows.processes.LoadLibraryExW(L"shell32.dll", 0);
  ASSERT_TRUE(shell32.Valid());
  const os::Procedure entry =
      windows.processes.GetProcAddress(shell32.Get(), "SHGetSpecialFolderPathW");
  ASSERT_NE(entry, 0u);
  const std::optional<std::wstring> system =
      windows.system.CallSHGetSpecialFolderPathW(entry, os::kCsidlSystem, false);
  ASSERT_TRUE(system.has_value());
  EXPECT_EQ(*system, windows.processes.GetSystemDirectoryW());
  EXPECT_EQ(windows.system.CallSHGetSpecialFolderPathW(entry, 0x7777, false), std::nullopt);
}

TEST(ProcessesDoor, ModuleFileNameIsThisProgramsPath) {
  std::vector<wchar_t> buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  ASSERT_GT(n, 0u);
  const std::wstring path = os::DefaultMachine().processes.GetModuleFileNameW();
  EXPECT_EQ(path, std::wstring(buffer.data(), n));
  EXPECT_EQ(path.substr(path.find_last_of(L"\\/") + 1), L"windows_tests.exe");
}

TEST(ProcessesDoor, SystemDirectoryIsKernel32s) {
  std::vector<wchar_t> buffer(32768, L'\0');
  const UINT n = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  ASSERT_GT(n, 0u);
  EXPECT_EQ(os::DefaultMachine().processes.GetSystemDirectoryW(), std::wstring(buffer.data(), n));
}

// A command line longer than MAX_PATH reaches the process whole: cmd writes its tail to a file.
TEST(ProcessesDoor, ALongCommandLineArrivesWhole) {
  TempFolder temp;
  const std::wstring out = temp.Path() + L"\\echo.txt";
  const std::wstring text = Pattern(600);
  const std::wstring line = L"cmd.exe /c echo " + text + L">\"" + out + L"\"";
  ASSERT_GT(line.size(), static_cast<std::size_t>(MAX_PATH));
  os::Processes& processes = os::DefaultMachine().processes;
  os::ProcessInformation information;
  ASSERT_TRUE(processes.CreateProcessW(os::ProcessStart{}, line, information));
  ASSERT_EQ(processes.WaitForSingleObject(information.process.Get(), INFINITE), os::kWaitObject0);
  std::uint32_t exitCode = 1;
  EXPECT_TRUE(processes.GetExitCodeProcess(information.process.Get(), exitCode));
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(ReadAll(out), std::string(text.begin(), text.end()) + "\r\n");
}

// The ID of a started process is the one that Windows gives it, and opens the same process.
TEST(ProcessesDoor, AStartedProcessHasItsId) {
  os::Processes& processes = os::DefaultMachine().processes;
  os::ProcessInformation information;
  ASSERT_TRUE(processes.CreateProcessW(os::ProcessStart{}, L"cmd.exe /c exit 7", information));
  const std::uint32_t id = processes.GetProcessId(information.process.Get());
  EXPECT_NE(id, 0u);
  HANDLE opened = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(WaitForSingleObject(opened, INFINITE), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeProcess(opened, &exitCode));
  EXPECT_EQ(exitCode, 7u);
  CloseHandle(opened);
  EXPECT_EQ(processes.GetProcessId(0), 0u);
}

TEST(ProcessesDoor, AProgramThatIsNotThereStartsNothing) {
  os::Processes& processes = os::DefaultMachine().processes;
  os::ProcessInformation information;
  EXPECT_FALSE(
      processes.CreateProcessW(os::ProcessStart{}, L"C:\\no\\such\\program.exe", information));
  EXPECT_NE(processes.GetLastError(), 0u);
  EXPECT_FALSE(information.process.Valid());
  EXPECT_FALSE(information.thread.Valid());
}

// GetPrivateProfileStringW into a buffer of a given size: a value that does not fit is cut to
// one unit less than the buffer; an absent key gives the fallback.
struct ProfileCase {
  const char* name;
  const wchar_t* key;
  std::size_t valueLength;  // of the key's value in the file
  std::uint32_t bufferUnits;
  std::size_t expectedLength;  // of the value's start that comes back
};

class ProfileString : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileString, CutsWhatDoesNotFit) {
  const ProfileCase& c = GetParam();
  TempFolder temp;
  const std::wstring file = temp.Path() + L"\\profiles.ini";
  const std::wstring value = Pattern(c.valueLength);
  ASSERT_TRUE(WriteFile(file, "[Profile0]\r\nPath=" + std::string(value.begin(), value.end()) +
                                  "\r\nIsRelative=1\r\n"));
  EXPECT_EQ(os::DefaultMachine().files.GetPrivateProfileStringW(L"Profile0", c.key, L"fallback",
                                                                c.bufferUnits, file),
            value.substr(0, c.expectedLength));
}

INSTANTIATE_TEST_SUITE_P(Files, ProfileString,
                         ::testing::Values(ProfileCase{"short", L"Path", 20, 260, 20},
                                           ProfileCase{"fits_with_its_nul", L"Path", 259, 260, 259},
                                           ProfileCase{"one_too_long", L"Path", 260, 260, 259},
                                           ProfileCase{"long", L"Path", 1000, 260, 259},
                                           ProfileCase{"small_buffer", L"Path", 20, 8, 7}),
                         [](const ::testing::TestParamInfo<ProfileCase>& c) {
                           return c.param.name;
                         });

TEST(FilesDoor, AnAbsentKeyGivesTheFallback) {
  TempFolder temp;
  const std::wstring file = temp.Path() + L"\\profiles.ini";
  ASSERT_TRUE(WriteFile(file, "[Profile0]\r\nPath=x\r\n"));
  os::Files& files = os::DefaultMachine().files;
  EXPECT_EQ(files.GetPrivateProfileStringW(L"Profile0", L"IsRelative", L"fallback", 260, file),
            L"fallback");
  EXPECT_EQ(files.GetPrivateProfileStringW(L"Profile0", L"IsRelative", L"", 260, file), L"");
}

static_assert(os::kSecuritySqosPresent == SECURITY_SQOS_PRESENT);
static_assert(os::kSecurityIdentification == SECURITY_IDENTIFICATION);

// The impersonation level that the server of a named pipe gets of a client that opened the pipe
// through the door with `flags`; nullopt when a step fails.
std::optional<SECURITY_IMPERSONATION_LEVEL> PipeServersLevel(std::uint32_t flags) {
  const std::wstring name =
      L"\\\\.\\pipe\\lornavesk_door_" + std::to_wstring(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   64, 64, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<SECURITY_IMPERSONATION_LEVEL> level;
  {
    os::Files& files = os::DefaultMachine().files;
    const os::UniqueFile client =
        files.CreateFileW(name, os::kGenericRead | os::kGenericWrite, 0, os::kOpenExisting, flags);
    std::uint32_t written = 0;
    char byte = 0;
    DWORD read = 0;
    // The server acts as its client only once it has read from it.
    if (client.Valid() && files.WriteFile(client.Get(), "x", written) &&
        ReadFile(server, &byte, 1, &read, nullptr) && ImpersonateNamedPipeClient(server)) {
      HANDLE token = nullptr;
      if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        SECURITY_IMPERSONATION_LEVEL found = SecurityAnonymous;
        DWORD size = 0;
        if (GetTokenInformation(token, TokenImpersonationLevel, &found, sizeof found, &size)) {
          level = found;
        }
        CloseHandle(token);
      }
      RevertToSelf();
    }
  }
  CloseHandle(server);
  return level;
}

// Whether the test runs under Wine, whose ntdll says its version.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(FilesDoor, CreateFileWPassesTheSecurityQualityOfService) {
  // Without it, the server may act as the client; with it, only identify the client.
  EXPECT_EQ(PipeServersLevel(0), SecurityImpersonation);
  const std::optional<SECURITY_IMPERSONATION_LEVEL> identified =
      PipeServersLevel(os::kSecuritySqosPresent | os::kSecurityIdentification);
  ASSERT_TRUE(identified.has_value());
  if (UnderWine()) {
    // Wine (8 and 10) gives a pipe's server the impersonation level whatever the client asked.
    GTEST_SKIP() << "Wine gave the level " << *identified << "; Windows gives identification";
  }
  EXPECT_EQ(*identified, SecurityIdentification);
}

// Whether a file is open, told by asking for it with no sharing at all.
bool OpenedElsewhere(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  CloseHandle(file);
  return false;
}

// A named mutex: taken by one holder at a time, let go by ReleaseMutex, and abandoned when its
// holder ends holding it; the next wait takes it with WAIT_ABANDONED.
DWORD WINAPI TakeAndEnd(void* name) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, static_cast<const wchar_t*>(name));
  WaitForSingleObject(mutex, INFINITE);
  CloseHandle(mutex);
  return 0;  // ends holding it
}

DWORD WINAPI TryToTake(void* name) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, static_cast<const wchar_t*>(name));
  const DWORD waited = WaitForSingleObject(mutex, 50);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(mutex);
  CloseHandle(mutex);
  return waited;
}

DWORD InThread(LPTHREAD_START_ROUTINE routine, const std::wstring& name) {
  HANDLE thread = CreateThread(nullptr, 0, routine, const_cast<wchar_t*>(name.c_str()), 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  return code;
}

TEST(ProcessesDoor, ANamedMutexIsHeldByOneAtATimeAndAbandonedByAHolderThatEnds) {
  os::Processes& processes = os::DefaultMachine().processes;
  const std::wstring name =
      L"Global\\lornavesk_doors_test_" + std::to_wstring(GetCurrentProcessId());
  os::UniqueHandle mutex = processes.CreateMutexExW(
      name, L"D:P(A;;0x100001;;;SY)(A;;0x100001;;;BA)", os::kSynchronize | os::kMutexModifyState);
  ASSERT_TRUE(mutex.Valid());
  EXPECT_EQ(processes.WaitForSingleObject(mutex.Get(), 1000), os::kWaitObject0);
  EXPECT_EQ(InThread(TryToTake, name), os::kWaitTimeout);
  EXPECT_TRUE(processes.ReleaseMutex(mutex.Get()));
  EXPECT_FALSE(processes.ReleaseMutex(mutex.Get()));  // no longer held
  EXPECT_EQ(InThread(TryToTake, name), os::kWaitObject0);
  InThread(TakeAndEnd, name);
  EXPECT_EQ(processes.WaitForSingleObject(mutex.Get(), 1000), os::kWaitAbandoned);
  EXPECT_TRUE(processes.ReleaseMutex(mutex.Get()));
}

// The security descriptor of a named mutex, read through a handle of its own that asks for
// READ_CONTROL only (which the owner has): its DACL in the definition language.
std::wstring MutexDacl(const std::wstring& name) {
  HANDLE reader = OpenMutexW(READ_CONTROL, FALSE, name.c_str());
  if (reader == nullptr) return L"(not opened, error " + std::to_wstring(GetLastError()) + L")";
  std::vector<unsigned char> buffer(4096);
  DWORD needed = 0;
  std::wstring text = L"(not read)";
  if (GetKernelObjectSecurity(reader, DACL_SECURITY_INFORMATION, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &needed)) {
    LPWSTR converted = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            buffer.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &converted, nullptr)) {
      text = converted;
      LocalFree(converted);
    }
  }
  CloseHandle(reader);
  return text;
}

// A mutex that a test makes first under `name`, with the descriptor `sddl`, or an event.
class Squatter {
 public:
  Squatter(const std::wstring& name, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                         nullptr);
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
    handle_ = CreateMutexExW(&attributes, name.c_str(), 0, SYNCHRONIZE);
    LocalFree(descriptor);
  }
  explicit Squatter(const std::wstring& name)
      : handle_(CreateEventW(nullptr, FALSE, FALSE, name.c_str())) {}
  ~Squatter() { CloseHandle(handle_); }
  Squatter(const Squatter&) = delete;
  Squatter& operator=(const Squatter&) = delete;
  bool Made() const { return handle_ != nullptr; }

 private:
  HANDLE handle_;
};

// Only SYSTEM and Administrators, and nobody else: a list that refuses this process's account
// (under Wine a member of Administrators) is one that names another account alone.
constexpr wchar_t kRefusingUs[] = L"D:P(A;;GA;;;S-1-5-21-1-2-3-4)";

// The every-user mutex as the program makes it: the handle serves the wait and the release, but
// asks for nothing more (it cannot read the descriptor), and the descriptor reads back as given.
TEST(ProcessesDoor, TheEveryUserMutexIsMadeWithItsDescriptorAndAsksForWaitAndReleaseOnly) {
  os::Processes& processes = os::DefaultMachine().processes;
  const std::wstring name =
      L"Global\\lornavesk_doors_descriptor_" + std::to_wstring(GetCurrentProcessId());
  os::UniqueHandle mutex = processes.CreateMutexExW(name, driver::kAllUsersMutexDescriptor,
                                                    driver::kAllUsersMutexAccess);
  ASSERT_TRUE(mutex.Valid());
  EXPECT_EQ(processes.WaitForSingleObject(mutex.Get(), 1000), os::kWaitObject0);
  EXPECT_TRUE(processes.ReleaseMutex(mutex.Get()));
  std::vector<unsigned char> buffer(4096);
  DWORD needed = 0;
  EXPECT_FALSE(GetKernelObjectSecurity(reinterpret_cast<HANDLE>(mutex.Get()),
                                       DACL_SECURITY_INFORMATION, buffer.data(),
                                       static_cast<DWORD>(buffer.size()), &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(MutexDacl(name), L"D:P(A;;0x100001;;;SY)(A;;0x100001;;;BA)");
  // A second opener, as another run, shares it.
  os::UniqueHandle second = processes.CreateMutexExW(name, driver::kAllUsersMutexDescriptor,
                                                     driver::kAllUsersMutexAccess);
  ASSERT_TRUE(second.Valid());
  EXPECT_EQ(processes.WaitForSingleObject(second.Get(), 1000), os::kWaitObject0);
  EXPECT_TRUE(processes.ReleaseMutex(second.Get()));
}

// A name that another account made first: a mutex whose list refuses us is ERROR_ACCESS_DENIED
// (Wine checks the list as the name is opened), an event is ERROR_INVALID_HANDLE; and a
// descriptor that cannot be read makes nothing.
TEST(ProcessesDoor, AMutexNameMadeFirstByAnotherIsRefused) {
  os::Processes& processes = os::DefaultMachine().processes;
  const std::wstring base =
      L"Global\\lornavesk_doors_squat_" + std::to_wstring(GetCurrentProcessId());
  {
    const Squatter squatter(base + L"_mutex", kRefusingUs);
    ASSERT_TRUE(squatter.Made());
    const os::UniqueHandle mutex = processes.CreateMutexExW(
        base + L"_mutex", driver::kAllUsersMutexDescriptor, driver::kAllUsersMutexAccess);
    EXPECT_FALSE(mutex.Valid());
    EXPECT_EQ(processes.GetLastError(), os::kErrorAccessDenied);
  }
  {
    const Squatter squatter(base + L"_event");
    ASSERT_TRUE(squatter.Made());
    const os::UniqueHandle mutex = processes.CreateMutexExW(
        base + L"_event", driver::kAllUsersMutexDescriptor, driver::kAllUsersMutexAccess);
    EXPECT_FALSE(mutex.Valid());
    EXPECT_EQ(processes.GetLastError(), os::kErrorInvalidHandle);
  }
  const os::UniqueHandle bad =
      processes.CreateMutexExW(base + L"_bad", L"D:(nonsense)", driver::kAllUsersMutexAccess);
  EXPECT_FALSE(bad.Valid());
  EXPECT_NE(processes.GetLastError(), 0u);
}

// The every-user lock on the real name, made first with a list that refuses us: not had, with
// ERROR_ACCESS_DENIED, so every user is counted as left. Then, the name free, it is had.
TEST(AllUsersLock, ANameMadeFirstWithAListThatRefusesUsFailsSafe) {
  {
    const Squatter squatter(driver::kAllUsersMutex, kRefusingUs);
    ASSERT_TRUE(squatter.Made());
    const driver::AllUsersLock lock;
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(lock.Error(), os::kErrorAccessDenied);
  }
  const driver::AllUsersLock lock;
  EXPECT_TRUE(lock.Held());
  EXPECT_EQ(MutexDacl(driver::kAllUsersMutex), L"D:P(A;;0x100001;;;SY)(A;;0x100001;;;BA)");
}

// RedirectionGuard through the door: the answer of SetProcessMitigationPolicy (looked up in
// kernel32) for ProcessRedirectionTrustPolicy, as a direct call gives it. Wine 8 and Wine 10
// have the entry as a stub that answers TRUE and changes nothing, so this proves the call's
// shape only.
TEST(SystemDoor, RedirectionGuardAsKernel32Answers) {
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  const auto direct = reinterpret_cast<BOOL(WINAPI*)(int, PVOID, SIZE_T)>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "SetProcessMitigationPolicy")));
  ASSERT_NE(direct, nullptr);
  DWORD flags = 1;
  const bool expected = direct(16, &flags, sizeof(flags)) != FALSE;
  os::Processes& processes = os::DefaultMachine().processes;
  const os::Procedure entry = processes.GetProcAddress(processes.GetModuleHandleW(L"kernel32.dll"),
                                                       "SetProcessMitigationPolicy");
  EXPECT_EQ(os::DefaultMachine().system.CallSetProcessMitigationPolicy(
                entry, os::kProcessRedirectionTrustPolicy, os::kEnforceRedirectionTrust),
            expected);
  EXPECT_EQ(driver::TurnOnRedirectionGuard(), expected);
  std::cout << "SetProcessMitigationPolicy(ProcessRedirectionTrustPolicy) answers "
            << (expected ? "TRUE" : "FALSE") << "\n";
}

// Whether the privilege `name` is enabled in this process's token.
bool PrivilegeEnabled(const wchar_t* name) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  PRIVILEGE_SET set = {};
  set.PrivilegeCount = 1;
  LookupPrivilegeValueW(nullptr, name, &set.Privilege[0].Luid);
  BOOL enabled = FALSE;
  PrivilegeCheck(token, &set, &enabled);
  CloseHandle(token);
  return enabled != FALSE;
}

TEST(RegistryDoor, APrivilegeIsEnabledAndDisabledAgain) {
  os::Registry& registry = os::DefaultMachine().registry;
  for (const wchar_t* name : {L"SeBackupPrivilege", L"SeRestorePrivilege"}) {
    ASSERT_EQ(registry.EnablePrivilege(name), 0u);
    EXPECT_TRUE(PrivilegeEnabled(name));
    EXPECT_EQ(registry.DisablePrivilege(name), 0u);
    EXPECT_FALSE(PrivilegeEnabled(name));
  }
  EXPECT_NE(registry.DisablePrivilege(L"SeNoSuchPrivilege"), 0u);
}

TEST(Owners, AMovedFileIsClosedOnceByItsLastOwner) {
  TempFolder temp;
  const std::wstring first = temp.Path() + L"\\first.txt";
  const std::wstring second = temp.Path() + L"\\second.txt";
  ASSERT_TRUE(WriteFile(first, "1"));
  ASSERT_TRUE(WriteFile(second, "2"));
  os::Files& files = os::DefaultMachine().files;
  const auto open = [&](const std::wstring& path) {
    return files.CreateFileW(path, os::kGenericRead, os::kFileShareRead, os::kOpenExisting, 0);
  };

  os::UniqueFile owner = open(first);
  ASSERT_TRUE(owner.Valid());
  const os::Handle handle = owner.Get();
  os::UniqueFile moved(std::move(owner));
  EXPECT_FALSE(owner.Valid());
  EXPECT_EQ(moved.Get(), handle);
  owner.Reset();  // owns nothing: closes nothing
  EXPECT_TRUE(OpenedElsewhere(first));

  // Taking another file closes the one that it had.
  os::UniqueFile other = open(second);
  ASSERT_TRUE(other.Valid());
  moved = std::move(other);
  EXPECT_FALSE(OpenedElsewhere(first));
  EXPECT_TRUE(OpenedElsewhere(second));

  moved.Reset();
  EXPECT_FALSE(OpenedElsewhere(second));
  EXPECT_FALSE(moved.Valid());
}

TEST(Owners, AFailedOpenOwnsNothing) {
  os::Files& files = os::DefaultMachine().files;
  const os::UniqueFile none = files.CreateFileW(L"C:\\no\\such\\file.txt", os::kGenericRead,
                                                os::kFileShareRead, os::kOpenExisting, 0);
  EXPECT_FALSE(none.Valid());
  EXPECT_EQ(none.Get(), os::kInvalidHandle);
  EXPECT_EQ(files.GetLastError(), os::kErrorPathNotFound);
}

std::wstring OwnFolder() {
  const std::wstring path = os::DefaultMachine().processes.GetModuleFileNameW();
  return path.substr(0, path.find_last_of(L"\\/"));
}

TEST(Owners, ALoadedLibraryIsFreedWithItsOwner) {
  const std::wstring library = OwnFolder() + L"\\toolbar_uninstall.dll";
  os::Processes& processes = os::DefaultMachine().processes;
  ASSERT_EQ(processes.GetModuleHandleW(library), 0u);
  {
    const os::UniqueModule loaded =
        processes.LoadLibraryExW(library, os::kLoadWithAlteredSearchPath);
    ASSERT_TRUE(loaded.Valid());
    EXPECT_EQ(processes.GetModuleHandleW(library), loaded.Get());
    EXPECT_NE(processes.GetProcAddress(loaded.Get(), "DLLOnUninstallEraseAll"), 0u);
  }
  EXPECT_EQ(processes.GetModuleHandleW(library), 0u);

  const os::UniqueModule missing =
      processes.LoadLibraryExW(OwnFolder() + L"\\no_such_library.dll", 0);
  EXPECT_FALSE(missing.Valid());
  EXPECT_EQ(processes.GetLastError(), static_cast<std::uint32_t>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
}  // namespace kelvo::testing

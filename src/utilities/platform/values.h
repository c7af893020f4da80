// The values and records that Windows defines, as the program uses them: handle values, error
// codes, flags and the few fields of Windows' records that it reads. Shared by every door to
// Windows (files.h, registry.h, processes.h, system.h, clock_console.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvo::utilities::platform {

// Opaque handle values, as Windows hands them out.
using Handle = std::uintptr_t;
using RegKey = std::uintptr_t;
using Module = std::uintptr_t;
using Procedure = std::uintptr_t;

inline constexpr Handle kInvalidHandle = ~Handle{0};  // INVALID_HANDLE_VALUE
inline constexpr Handle kNullHandle = 0;

// Predefined registry roots, with the values that Windows gives them.
inline constexpr RegKey kHkeyCurrentUser = 0x80000001;
inline constexpr RegKey kHkeyLocalMachine = 0x80000002;
inline constexpr RegKey kHkeyUsers = 0x80000003;

// Registry value types.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegLink = 6;

// RegOpenKeyExW's option that opens a registry link as itself, and the value that holds where a
// link leads (of type REG_LINK).
inline constexpr std::uint32_t kRegOptionOpenLink = 0x8;
inline constexpr wchar_t kSymbolicLinkValue[] = L"SymbolicLinkValue";

// Registry access rights and views.
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeyWow64_64Key = 0x0100;
inline constexpr std::uint32_t kKeyWow64_32Key = 0x0200;

// Error codes.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNoMoreFiles = 18;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorInvalidDrive = 15;
inline constexpr std::uint32_t kErrorNotReady = 21;
inline constexpr std::uint32_t kErrorBadNetPath = 53;
inline constexpr std::uint32_t kErrorBadNetName = 67;
inline constexpr std::uint32_t kErrorBadPathname = 161;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorDirNotEmpty = 145;
inline constexpr std::uint32_t kErrorInvalidName = 123;
inline constexpr std::uint32_t kErrorFilenameExcedRange = 206;
inline constexpr std::uint32_t kErrorDirectory = 267;
inline constexpr std::uint32_t kErrorEnvVarNotFound = 203;
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
inline constexpr std::uint32_t kErrorNotAllAssigned = 1300;
inline constexpr std::uint32_t kErrorPrivilegeNotHeld = 1314;
inline constexpr std::uint32_t kErrorBadDb = 1009;
inline constexpr std::uint32_t kErrorKeyDeleted = 1018;
inline constexpr std::uint32_t kErrorTimeout = 1460;

// Wait results.
inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitAbandoned = 0x80;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;

// Access rights of a mutex: SYNCHRONIZE (above) to wait on it, MUTEX_MODIFY_STATE to release it.
inline constexpr std::uint32_t kMutexModifyState = 0x0001;

// SetProcessMitigationPolicy: ProcessRedirectionTrustPolicy (RedirectionGuard), and its
// structure's EnforceRedirectionTrust flag.
inline constexpr std::uint32_t kProcessRedirectionTrustPolicy = 16;
inline constexpr std::uint32_t kEnforceRedirectionTrust = 0x1;

// File attributes.
inline constexpr std::uint32_t kFileAttributeReadonly = 0x01;
inline constexpr std::uint32_t kFileAttributeHidden = 0x02;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeArchive = 0x20;
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;

inline constexpr std::uint32_t kErrorInvalidFunction = 1;
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;

// NTSTATUS values.
inline constexpr std::int32_t kStatusSuccess = 0;
inline constexpr std::int32_t kStatusInvalidHandle = static_cast<std::int32_t>(0xC0000008);
inline constexpr std::int32_t kStatusAccessDenied = static_cast<std::int32_t>(0xC0000022);
inline constexpr std::int32_t kStatusObjectNameInvalid = static_cast<std::int32_t>(0xC0000033);
inline constexpr std::int32_t kStatusObjectNameNotFound = static_cast<std::int32_t>(0xC0000034);
inline constexpr std::int32_t kStatusObjectPathNotFound = static_cast<std::int32_t>(0xC000003A);
inline constexpr std::int32_t kStatusSharingViolation = static_cast<std::int32_t>(0xC0000043);
inline constexpr std::int32_t kStatusDeletePending = static_cast<std::int32_t>(0xC0000056);
inline constexpr std::int32_t kStatusFileIsADirectory = static_cast<std::int32_t>(0xC00000BA);
inline constexpr std::int32_t kStatusNotADirectory = static_cast<std::int32_t>(0xC0000103);
inline constexpr std::int32_t kStatusCannotDelete = static_cast<std::int32_t>(0xC0000121);

// Access rights, sharing, creation and open options of CreateFileW and NtOpenFile.
inline constexpr std::uint32_t kFileListDirectory = 0x0001;
inline constexpr std::uint32_t kGenericRead = 0x80000000;
inline constexpr std::uint32_t kFileReadAttributes = 0x0080;
inline constexpr std::uint32_t kFileWriteAttributes = 0x0100;
inline constexpr std::uint32_t kDelete = 0x00010000;
inline constexpr std::uint32_t kSynchronize = 0x00100000;
inline constexpr std::uint32_t kFileShareRead = 0x1;
inline constexpr std::uint32_t kFileShareWrite = 0x2;
inline constexpr std::uint32_t kFileShareDelete = 0x4;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kFileFlagBackupSemantics = 0x02000000;
inline constexpr std::uint32_t kFileFlagOpenReparsePoint = 0x00200000;
inline constexpr std::uint32_t kFileDirectoryFile = 0x00000001;
inline constexpr std::uint32_t kFileSynchronousIoNonalert = 0x00000020;
inline constexpr std::uint32_t kFileNonDirectoryFile = 0x00000040;
inline constexpr std::uint32_t kFileDeleteOnClose = 0x00001000;
inline constexpr std::uint32_t kFileOpenForBackupIntent = 0x00004000;
inline constexpr std::uint32_t kFileOpenReparsePoint = 0x00200000;
inline constexpr std::uint32_t kObjCaseInsensitive = 0x40;
// CreateFileW's security quality of service: SECURITY_SQOS_PRESENT with the level
// SECURITY_IDENTIFICATION, so that a named pipe's server may learn who opened it but not act as
// that account.
inline constexpr std::uint32_t kSecuritySqosPresent = 0x00100000;
inline constexpr std::uint32_t kSecurityIdentification = 0x00010000;

// FILE_DISPOSITION_INFO_EX flags.
inline constexpr std::uint32_t kFileDispositionFlagDelete = 0x1;
inline constexpr std::uint32_t kFileDispositionFlagPosixSemantics = 0x2;
inline constexpr std::uint32_t kFileDispositionFlagIgnoreReadonlyAttribute = 0x10;

// FILE_ATTRIBUTE_NORMAL: the value that sets "no attribute" on a file.
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;

// LoadLibraryExW flags and the SetDefaultDllDirectories flag.
inline constexpr std::uint32_t kLoadWithAlteredSearchPath = 0x00000008;
inline constexpr std::uint32_t kLoadLibrarySearchSystem32 = 0x00000800;

// Shell folder identifiers.
inline constexpr int kCsidlSystem = 0x25;
inline constexpr int kCsidlProgramFiles = 0x26;
inline constexpr int kCsidlProgramFilesX86 = 0x2A;

inline constexpr std::uint16_t kProcessorArchitectureAmd64 = 9;

// IMAGE_FILE_MACHINE_* values of a PE file's header.
inline constexpr std::uint16_t kImageFileMachineI386 = 0x014C;
inline constexpr std::uint16_t kImageFileMachineAmd64 = 0x8664;

// CreateFileW for the run's log: write access and the creation dispositions.
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kCreateNew = 1;
inline constexpr std::uint32_t kCreateAlways = 2;

// A path buffer's usual size.
inline constexpr std::size_t kMaxPath = 260;

// The fields of BY_HANDLE_FILE_INFORMATION that the program reads: the attributes, the file's
// index on its volume and its number of names (hard links).
struct ByHandleFileInformation {
  std::uint32_t attributes = 0;
  std::uint64_t fileIndex = 0;
  std::uint32_t numberOfLinks = 1;  // the file's names (hard links)
};

// One entry of a FILE_ID_BOTH_DIR_INFO listing: the fields that the program reads.
struct DirectoryEntry {
  std::uint32_t attributes = 0;
  std::uint64_t fileId = 0;
  std::wstring name;
};

// What CreateProcessW is given besides the command line. The application name, both security
// attributes, the environment and the current directory are always null, and STARTUPINFOW is
// always zeroed with only `cb` set.
struct ProcessStart {
  bool inheritHandles = false;
  std::uint32_t creationFlags = 0;
};

// The fields of SYSTEMTIME that the program reads.
struct LocalTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
};

}  // namespace kelvo::utilities::platform

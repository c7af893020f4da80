// The door to files and folders on real Windows.
// Beside each call: what the program relies on, what Windows documents, what Wine 8 and Wine 10
// do, the tests that show it (H host test, W Windows test under Wine 10, E end-to-end row under
// Wine 10, E8 the same row under Wine 8), and what no test under Wine can show ("docs alone").
#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "utilities/platform/windows_doors.h"
#include "utilities/platform/windows_handles.h"

namespace kelvo::utilities::platform::windows {
namespace {

using NtOpenFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                            PIO_STATUS_BLOCK, ULONG, ULONG);

// ntdll's NtOpenFile, looked up once.
NtOpenFileFunction NtOpenFileEntry() {
  static const NtOpenFileFunction entry = NtdllEntry<NtOpenFileFunction>("NtOpenFile");
  return entry;
}

// FileDispositionInfoEx and its record, which the headers give only for Windows 10 targets; the
// program runs on Vista and later, where older systems refuse the class.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileDispositionInfoEx =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct FileDispositionInfoExRecord {
  DWORD Flags;
};

using NtQueryInformationFileFunction = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                        FILE_INFORMATION_CLASS);
constexpr FILE_INFORMATION_CLASS kFileInternalInformation = static_cast<FILE_INFORMATION_CLASS>(6);

// ntdll's NtQueryInformationFile, looked up once.
NtQueryInformationFileFunction NtQueryInformationFileEntry() {
  static const NtQueryInformationFileFunction entry =
      NtdllEntry<NtQueryInformationFileFunction>("NtQueryInformationFile");
  return entry;
}

constexpr NTSTATUS kStatusProcedureNotFound = static_cast<NTSTATUS>(0xC000007A);
constexpr NTSTATUS kStatusNameTooLong = static_cast<NTSTATUS>(0xC0000106);

}  // namespace

// The error of the failed call, read at once (thread-local, set by the failing call; Wine alike).
// H FakeMachineTest.TheDoorsWriteOneLogAndShareTheLastError.
std::uint32_t WindowsFiles::GetLastError() { return ::GetLastError(); }

// The staging copies to "<staged>.<pid>.tmp", not fail-if-exists: a whole copy, or a failure
// that may leave a partial file, which the staging deletes. Windows copies data and attributes
// and says nothing of what a failed copy leaves; Wine leaves a partial file on a full volume.
// W Staging.CopiesWholeOnceAndNeverReplaces, Staging.AFailedCopyLeavesNothing; H StagingTest.*;
// E full_product_volume (needs root to mount a tmpfs, else SKIPPED),
// two_runs_at_once_stage_and_run. Docs alone: a full NTFS volume; a scanner opening the fresh copy.
bool WindowsFiles::CopyFileW(const std::wstring& existing, const std::wstring& target,
                             bool failIfExists) {
  return ::CopyFileW(existing.c_str(), target.c_str(), failIfExists ? TRUE : FALSE) != FALSE;
}

// Flags 0: a rename on one volume that fails with ERROR_ALREADY_EXISTS or ERROR_FILE_EXISTS when
// the staged name exists (documented without MOVEFILE_REPLACE_EXISTING; needs delete access to the
// source). Wine alike. W Staging.TheMoveNeverReplacesAFileThatIsThere;
// H StagingTest.ALibraryStagedMeanwhileByAnotherRunIsKept; E two_runs_at_once_stage_and_run.
// Docs alone: a scanner holding the fresh copy without delete sharing makes the move fail; the
// copy then counts as failed and the library is not run.
bool WindowsFiles::MoveFileExW(const std::wstring& existing, const std::wstring& target,
                               std::uint32_t flags) {
  return ::MoveFileExW(existing.c_str(), target.c_str(), flags) != FALSE;
}

// Removes the staging's temporary copy; a failure is ignored. Classic disposition, POSIX by
// default on NTFS in later Windows 10 releases (from which one is uncertain); Wine 8 classic,
// Wine 10 POSIX. W Staging.AFailedCopyLeavesNothing;
// H StagingFailureTest.LeavesNothingUnderTheStagedName. Docs alone: the default disposition.
bool WindowsFiles::DeleteFileW(const std::wstring& path) {
  return ::DeleteFileW(path.c_str()) != FALSE;
}

// An absolute path with ".", "..", "/" and doubled separators resolved, at any length (for the
// \\?\ form): lexical, no existence test, up to 32,767 units. Wine alike.
// H TreeTest.TakesTheComposedFormWithDoubledAndForwardSeparators;
// W DirectoryTree.RemovesATreeDeeperThanMaxPath; E tree_past_max_path (and every E row passes a
// path with a doubled separator). Docs alone: that doubled separators collapse (not documented).
std::wstring WindowsFiles::GetFullPathNameW(const std::wstring& path) {
  std::vector<wchar_t> buffer(kMaxPath, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) {
      return std::wstring();
    }
    if (n < buffer.size()) {
      return std::wstring(buffer.data(), n);
    }
    buffer.assign(n + 1, L'\0');
  }
}

// Only when profiles.ini cannot be read through a handle: the value cut to the buffer, the
// fallback for a missing key. Windows reads a file without a byte-order mark in the ANSI code
// page; Wine reads like Windows (uncertain in detail). W ProfileString.CutsWhatDoesNotFit,
// FilesDoor.AnAbsentKeyGivesTheFallback, IniFileTest.AnswersAsGetPrivateProfileStringW (our
// parser against Wine's); H
// FirefoxFallbackTest.AProfileListThatCannotBeReadGoesToTheProfileFunctions. Docs alone: Windows'
// own parsing rules (duplicates, quotes, blanks), which our parser copies.
std::wstring WindowsFiles::GetPrivateProfileStringW(const std::wstring& section,
                                                    const std::wstring& key,
                                                    const std::wstring& fallback,
                                                    std::uint32_t bufferUnits,
                                                    const std::wstring& file) {
  if (bufferUnits == 0) {
    return std::wstring();
  }
  std::vector<wchar_t> buffer(bufferUnits, L'\0');
  ::GetPrivateProfileStringW(section.c_str(), key.c_str(), fallback.c_str(), buffer.data(),
                             static_cast<DWORD>(buffer.size()), file.c_str());
  // The value is the text up to the first NUL, whatever was written.
  buffer.back() = L'\0';
  return std::wstring(buffer.data());
}

// Every use relies on documented behaviour; what each adds:
// - The log: CREATE_NEW fails on any name that exists (file, folder or link) with
//   ERROR_FILE_EXISTS or ERROR_ALREADY_EXISTS; FILE_FLAG_OPEN_REPARSE_POINT never follows the
//   final name; CREATE_ALWAYS replaces. Wine shows a Unix symbolic link as its target.
//   W LogPlatform.CreateNewWritesFlushesAndNeverOpensATakenName;
//   H RunLogTest.LogAloneMovesPastTakenNamesAndNeverThroughALink,
//   RunLogTest.ReplacesAFileThatIsThere; E log_alone_in_the_temporary_folder, log_to_a_named_file,
//   unwritable_log_path. Docs alone: a link at the log's name.
// - profiles.ini and the staged library: OPEN_EXISTING for reading; profiles.ini with
//   SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, so a named pipe at that name may only
//   identify the caller (W FilesDoor.CreateFileWPassesTheSecurityQualityOfService: its pipe check
//   runs on Windows only, Wine ignores the level); ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND for
//   a missing file; a folder refused. W IniFileRead.AMissingFileAndAFolderAreToldApart,
//   LibraryCheck.MissingTextAndFoldersAreTold.
// - The walk's starting folder: FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, so a
//   link or junction there is opened as itself (with SeBackupPrivilege or SeRestorePrivilege
//   enabled, backup semantics also pass over the file's access list; the program enables them
//   only around a hive's load and unload). Wine opens a Unix symbolic link as its target.
//   W DirectoryTree.AMissingFolderOrAFileGivesFalse;
//   H TreeLinkTest.RemovesLinksAsLinksAndNeverWhatTheyPointAt.
//   Docs alone: a junction or symbolic link as the starting folder.
// - Another user's root and targets (OpenBelowRoot): the root with FILE_READ_ATTRIBUTES and backup
//   semantics, links followed; the target by its whole \\?\ path. See GetFinalPathNameByHandleW.
UniqueFile WindowsFiles::CreateFileW(const std::wstring& path, std::uint32_t access,
                                     std::uint32_t share, std::uint32_t creationDisposition,
                                     std::uint32_t flagsAndAttributes) {
  return UniqueFile(
      *this, FromFileHandle(::CreateFileW(path.c_str(), access, share, nullptr, creationDisposition,
                                          flagsAndAttributes, nullptr)));
}

// Looked up in ntdll. A name opened relative to its folder's handle, never following a link
// (FILE_OPEN_REPARSE_POINT); FILE_NON_DIRECTORY_FILE refuses a folder (STATUS_FILE_IS_A_DIRECTORY),
// FILE_DIRECTORY_FILE a file (STATUS_NOT_A_DIRECTORY); FILE_DELETE_ON_CLOSE is refused on a
// read-only file (STATUS_CANNOT_DELETE); an exclusive open of a held file gives
// STATUS_SHARING_VIOLATION; a file that another program deleted and holds gives
// STATUS_DELETE_PENDING; the file goes as the delete-on-close handle closes. The call and its flags
// are documented for drivers; the statuses are Windows' usual ones.
// Wine 10 gives the same statuses (W). Under Wine 8 and 10 a Unix symbolic link to a file is
// opened as its target even with FILE_OPEN_REPARSE_POINT, and deleting through that handle
// unlinks the target's path (no Windows program can make such a link under Wine; on Windows a
// file link is a reparse point that FILE_OPEN_REPARSE_POINT opens itself), so "a file swapped for
// a link outside the tree keeps that file whole" is a host test only.
// W DeleteOnClose.GoesAsItsHandleClosesOrIsRefusedAndStays (writable, read_only,
// held_sharing_delete, folder), DirectoryTree.*; H
// TreeTest.OpensListsAndDeletesThroughHandlesWithTheseArguments, TreeSwapTest.*,
// TreeSwapSweepTest.*; E read_only_files_at_every_depth,
// locked_file_stays_with_its_folders_and_the_rest_goes, racing_swaps_leave_the_canary_folder_whole.
// Docs alone: FILE_DELETE_ON_CLOSE while an on-access scanner holds the file (a scanner may open
// it as our handle closes; its deletion then goes pending under the classic disposition and the
// folder's deletion fails "not empty", which the walk waits for, 4.5 s at most); whether
// delete-on-close follows the POSIX default on NTFS; links and junctions; backup intent passing
// over access lists while either privilege is enabled (never during a walk).
std::int32_t WindowsFiles::NtOpenFile(UniqueFile& opened, std::uint32_t access, Handle root,
                                      const std::wstring& name, std::uint32_t objectAttributes,
                                      std::uint32_t share, std::uint32_t openOptions) {
  const NtOpenFileFunction entry = NtOpenFileEntry();
  if (entry == nullptr) {
    return kStatusProcedureNotFound;
  }
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  if (bytes > 0xFFFE) {
    return kStatusNameTooLong;  // a UNICODE_STRING holds at most 32767 units
  }
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = static_cast<USHORT>(bytes);
  text.MaximumLength = static_cast<USHORT>(bytes);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, objectAttributes, ToHandle(root), nullptr);
  IO_STATUS_BLOCK status = {};
  HANDLE handle = nullptr;
  const NTSTATUS result = entry(&handle, access, &attributes, &status, share, openOptions);
  if (result >= 0) {
    opened = UniqueFile(*this, FromHandle(handle));
  }
  return result;
}

// The starting folder's attributes, of the link itself when it is one (documented; also reads
// the volume's serial number, which is slow); a file's count of names (nNumberOfLinks), read
// before read-only would be cleared and before a named log is written. Wine alike: a hard link
// made with CreateHardLinkW counts 2 (Wine 10). W DirectoryTree.*, FileDoor.CountsAFilesNames,
// LogPlatform.*; H TreeLinkTest.*, TreeNamesTest.*; E, E8
// hard_link_to_a_read_only_file_outside_the_tree.
bool WindowsFiles::GetFileInformationByHandle(Handle file, ByHandleFileInformation& information) {
  BY_HANDLE_FILE_INFORMATION record = {};
  if (::GetFileInformationByHandle(ToHandle(file), &record) == FALSE) {
    return false;
  }
  information.attributes = record.dwFileAttributes;
  information.fileIndex =
      (static_cast<std::uint64_t>(record.nFileIndexHigh) << 32) | record.nFileIndexLow;
  information.numberOfLinks = record.nNumberOfLinks;
  return true;
}

// FileInternalInformation: the object's 64-bit file ID, equal to the FileId that the listing gave
// for it and unique on its volume ("file reference number", file-system specific). Wine gives
// Unix inode numbers, a symbolic link its target's. W DirectoryTree.*;
// E racing_swaps_leave_the_canary_folder_whole; H TreeSwapTest.*, TreeSwapSweepTest.*.
// Docs alone: ReFS (128-bit IDs; the 64-bit one may not identify a file), FAT (IDs from the
// entry's place), SMB shares (the server's IDs, maybe 0). A mismatch leaves a folder as "not what
// was listed"; IDs that are all equal void the check.
std::int32_t WindowsFiles::NtQueryInformationFile(Handle file, std::uint64_t& indexNumber) {
  const NtQueryInformationFileFunction entry = NtQueryInformationFileEntry();
  if (entry == nullptr) {
    return kStatusProcedureNotFound;
  }
  IO_STATUS_BLOCK status = {};
  LARGE_INTEGER information = {};  // FILE_INTERNAL_INFORMATION: IndexNumber
  const NTSTATUS result =
      entry(ToHandle(file), &status, &information, sizeof(information), kFileInternalInformation);
  if (result >= 0) {
    indexNumber = static_cast<std::uint64_t>(information.QuadPart);
  }
  return result;
}

// FileAttributeTagInfo (Vista and later): the opened object's attributes; a link keeps its
// reparse-point bit. Wine shows no reparse point for a Unix symbolic link. Tests as
// NtQueryInformationFile. Docs alone: links and junctions.
bool WindowsFiles::GetFileAttributeTagInfo(Handle file, std::uint32_t& attributes) {
  FILE_ATTRIBUTE_TAG_INFO information = {};
  if (::GetFileInformationByHandleEx(ToHandle(file), FileAttributeTagInfo, &information,
                                     sizeof(information)) == FALSE) {
    return false;
  }
  attributes = information.FileAttributes;
  return true;
}

// FileIdBothDirectoryRestartInfo, then FileIdBothDirectoryInfo, 64 KiB (Vista and later): the
// folder's listing through its handle, in records 8-byte aligned; ERROR_NO_MORE_FILES at the end;
// ERROR_FILE_NOT_FOUND at once for an empty folder listed without "." and ".."; "." and ".."
// anywhere or not at all. Wine lists "." and ".." first; a linked folder is listed as a reparse
// point but opens as the folder; a linked file is listed as its target. W DirectoryTree.*;
// H TreeListingTest.ExaminesEveryEntryWhereverTheDotsStand,
// TreeTest.AListingLongerThanOneBufferIsReadToItsEnd; fuzz.directory_tree.
// Docs alone: listings without "." and ".." (a drive's root, some file systems).
bool WindowsFiles::GetFileIdBothDirectoryInfo(Handle folder, bool restart,
                                              std::uint32_t bufferBytes,
                                              std::vector<DirectoryEntry>& entries) {
  entries.clear();
  // FILE_ID_BOTH_DIR_INFO records are 8-byte aligned.
  std::vector<std::uint64_t> buffer((bufferBytes + 7) / 8, 0);
  const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  if (::GetFileInformationByHandleEx(
          ToHandle(folder), restart ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
          buffer.data(), size) == FALSE) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
  const std::size_t nameOffset = offsetof(FILE_ID_BOTH_DIR_INFO, FileName);
  std::size_t offset = 0;
  for (;;) {
    // Every record and its name must lie inside what was written.
    if (offset + nameOffset > size) {
      break;
    }
    FILE_ID_BOTH_DIR_INFO record;
    std::memcpy(&record, bytes + offset, nameOffset);
    const std::size_t nameBytes = record.FileNameLength;
    if (offset + nameOffset + nameBytes > size) {
      break;
    }
    DirectoryEntry entry;
    entry.attributes = record.FileAttributes;
    entry.fileId = static_cast<std::uint64_t>(record.FileId.QuadPart);
    entry.name.resize(nameBytes / sizeof(wchar_t));
    std::memcpy(entry.name.data(), bytes + offset + nameOffset,
                entry.name.size() * sizeof(wchar_t));
    entries.push_back(std::move(entry));
    if (record.NextEntryOffset == 0) {
      break;
    }
    offset += record.NextEntryOffset;
  }
  return true;
}

// FileBasicInfo: times 0 are left as they are; the attributes are set as given (read-only
// cleared; FILE_ATTRIBUTE_NORMAL when nothing else is left, since 0 means "no change").
// Documented for FILE_BASIC_INFORMATION; Wine alike. W
// DirectoryTree.RemovesNestedFoldersAndReadOnlyFiles,
// DirectoryTree.ReadOnlyFoldersAtEveryDepthAreRemoved; E read_only_files_at_every_depth;
// H TreeTest.ReadOnlyCanaryBehindAFileLinkKeepsItsAttribute. Docs alone: read-only is cleared on a
// file only under the classic disposition, which no Wine test reaches for read-only files.
bool WindowsFiles::SetFileBasicInfo(Handle file, std::uint32_t attributes) {
  FILE_BASIC_INFO information = {};
  information.FileAttributes = attributes;
  return ::SetFileInformationByHandle(ToHandle(file), FileBasicInfo, &information,
                                      sizeof(information)) != FALSE;
}

// FileDispositionInfoEx (delete, POSIX semantics, ignore read-only): the name goes at once, also
// while another program holds the file with delete sharing; read-only ignored. Refused with
// ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED or ERROR_INVALID_FUNCTION where unknown; the walk
// then uses the classic disposition for the rest of the call. Windows has the class with POSIX
// semantics on NTFS since a Windows 10 release (1607 or 1709: uncertain) and the ignore-read-only
// flag since 1809 (uncertain). Wine 8 refuses the class ("invalid parameter"); Wine 10 takes it.
// H TreeTest.FallsBackToTheClassicDispositionOnceAndForAll,
// TreeTest.AClassicDispositionRefusedForAnotherReasonLeavesTheFiles; W DirectoryTree.* (POSIX);
// E all rows (POSIX); E8 held_files_let_go_after_1500_ms, held_files_never_let_go, msi_uninstall
// (classic). Docs alone: POSIX delete as NTFS's default since Windows 10 (asked for here, so not
// needed; DeleteFileW and delete-on-close may follow it); releases that know POSIX but not
// ignore-read-only (a read-only file would be refused and left, uncertain); FAT, exFAT, ReFS,
// shares.
bool WindowsFiles::SetFileDispositionInfoEx(Handle file, std::uint32_t flags) {
  FileDispositionInfoExRecord information = {};
  information.Flags = flags;
  return ::SetFileInformationByHandle(ToHandle(file), kFileDispositionInfoEx, &information,
                                      sizeof(information)) != FALSE;
}

// FileDispositionInfo, the classic disposition: the object goes when its last handle closes; a
// read-only file is refused. NTFS refuses a non-empty folder at once (ERROR_DIR_NOT_EMPTY); Wine
// deletes a folder only as its handle closes and says nothing when it cannot, and answers "access
// denied" while another program deletes the same file. E8 held_files_*, msi_uninstall;
// H TreeHeldTest.WaitsBoundedlyForHoldersAndLeavesOnlyWhatTheyKeep,
// TreeTest.AnotherProgramsPendingDeletionsAreWaitedFor. Docs alone: NTFS's answer for a folder
// that holds a pending deletion (the walk tries again either way).
bool WindowsFiles::SetFileDispositionInfo(Handle file, bool deleteFile) {
  FILE_DISPOSITION_INFO information = {};
  information.DeleteFile = deleteFile ? TRUE : FALSE;
  return ::SetFileInformationByHandle(ToHandle(file), FileDispositionInfo, &information,
                                      sizeof(information)) != FALSE;
}

// The size of profiles.ini and of the staged library. Documented; Wine alike.
// W IniFileTest.*, LibraryCheck.*.
bool WindowsFiles::GetFileSizeEx(Handle file, std::uint64_t& size) {
  LARGE_INTEGER value = {};
  if (::GetFileSizeEx(ToHandle(file), &value) == FALSE) {
    return false;
  }
  size = static_cast<std::uint64_t>(value.QuadPart);
  return true;
}

// Reads at the offset given in an OVERLAPPED on a synchronous handle (documented); a short read
// means the end. Wine alike. W LibraryCheck.ACutCopyIsNotRunnableAndTheFileIsLetGo, IniFileTest.*;
// H LibraryReadTest.ReadsOnlyTheHeadersAndTheExportData; fuzz.library_check.
bool WindowsFiles::ReadFile(Handle file, std::uint64_t offset, std::vector<std::uint8_t>& buffer,
                            std::uint32_t& read) {
  OVERLAPPED position = {};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD count = 0;
  const BOOL ok = ::ReadFile(ToHandle(file), buffer.data(), static_cast<DWORD>(buffer.size()),
                             &count, &position);
  read = count;
  return ok != FALSE;
}

// Flags 0 (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS), for another user's root and targets
// (OpenBelowRoot): the final path of a handle names where its object is, after every link
// (junction, symbolic link, object-manager link) that the open went through, in long names,
// \\?\X:\... (\\?\UNC\... for a share); the length without the NUL when it fits, the size needed
// when not; a handle opened with FILE_FLAG_OPEN_REPARSE_POINT on a link names the link itself.
// The call and its flags are documented; that every kind of link (an object-manager link behind
// a junction to \RPC Control included) shows in it is what the call is for, not a sentence of the
// documentation. Wine: a Unix symbolic link's handle is the target's and names the target
// (\\?\C:\v\real for C:\t\link), with or without FILE_FLAG_OPEN_REPARSE_POINT, so Wine refuses a
// final link that Windows opens as itself; Wine 10 fails (returns 0) for a final path past
// MAX_PATH, so such a target of another user is left there, and the growing buffer is not
// exercised. W FinalPathLength.IsKernel32s,
// OpenBelowRoot.OpensAPlainTargetAndTellsMissingFromRefusedNames; H OpenBelowRootTest.*,
// UserPathTest.*; E all_users_link_at_a_users_extensions_folder,
// all_users_a_users_extension_folder_is_a_link, all_users_a_users_firefox_folder_is_a_link.
// Docs alone: a junction, an NTFS symbolic link, a junction to \RPC Control with an object-manager
// link, a mount point; short (8.3) names and case beyond ASCII in the compared part; a volume
// without a drive letter.
std::wstring WindowsFiles::GetFinalPathNameByHandleW(Handle file, std::uint32_t flags) {
  std::vector<wchar_t> buffer(kMaxPath, L'\0');
  for (;;) {
    // The length without the NUL when it fits; the size that it needs, NUL included, when not.
    const DWORD n = ::GetFinalPathNameByHandleW(ToHandle(file), buffer.data(),
                                                static_cast<DWORD>(buffer.size()), flags);
    if (n == 0) {
      return std::wstring();
    }
    if (n < buffer.size()) {
      return std::wstring(buffer.data(), n);
    }
    buffer.assign(n + 1, L'\0');
  }
}

bool WindowsFiles::SetEndOfFile(Handle file) { return ::SetEndOfFile(ToHandle(file)) != FALSE; }

// The log: all bytes written, or failure (a full disk drops the log). Documented; Wine alike.
// W LogPlatform.CreateNewWritesFlushesAndNeverOpensATakenName;
// H RunLogTest.AFullDiskEndsTheLogHalfwayAndTheRunGoesOn. Docs alone: a full volume on Windows.
bool WindowsFiles::WriteFile(Handle file, const std::string& bytes, std::uint32_t& written) {
  DWORD done = 0;
  const BOOL ok =
      ::WriteFile(ToHandle(file), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  written = done;
  return ok != FALSE;
}

// The log on disk before the exit. Documented; Wine alike.
// W LogPlatform.CreateNewWritesFlushesAndNeverOpensATakenName.
bool WindowsFiles::FlushFileBuffers(Handle file) {
  return ::FlushFileBuffers(ToHandle(file)) != FALSE;
}

// Closing the last delete-on-close handle deletes the file; each handle is closed once.
// W Owners.AMovedFileIsClosedOnceByItsLastOwner, Owners.AFailedOpenOwnsNothing;
// H OwnerTest.ClosesOnceThroughItsDoor, FaultSweepTest.* (no handle left open).
bool WindowsFiles::CloseHandle(Handle handle) { return ::CloseHandle(ToHandle(handle)) != FALSE; }

// Boost 1.74: GetFileAttributesW, a symbolic link followed with CreateFileW. False for Boost's
// "not found" errors (file or path not found, invalid name or drive, not ready, invalid parameter,
// bad path name, bad network path); true for a sharing violation; any other error throws (a run
// ends with 1, a check says unknown). Wine alike. W
// ExistenceTest.TellsPresentFilesAndFoldersFromAbsentOnes,
// ExistenceTest.AnotherErrorThrowsWithThePathInItsMessage;
// H FakeMachineTest.ExistsAnswersFalseWhereBoostSeesNotFoundAndThrowsOtherErrors;
// E existence_test_error_ends_quietly_with_one. Docs alone: "access denied" on a real profile
// folder.
bool WindowsFiles::Exists(const std::wstring& path) {
  return boost::filesystem::exists(boost::filesystem::path(path));
}

}  // namespace kelvo::utilities::platform::windows

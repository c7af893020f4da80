/*
 * Tests DeleteDirectoryTree, which removes a folder and everything below it, on a fake machine
 * that records each system call and can fail chosen calls, hold files open, or run an adversary as
 * a call begins. The TreeTest fixture puts a canary outside the tree and a sibling beside it,
 * builds a sample tree of files, read-only files and folders, and reads back what remains and
 * which objects were deleted or made writable. Suites vary the disposition the system takes,
 * failures at each step, files held by other programs, listing orders, links, hard-linked files
 * and swaps of tree parts for links. Throughout they require that nothing outside the tree
 * changes, that true comes only when the tree is gone, and that no handle stays open.
 */
#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/machine_test.h"
#include "utilities/filesystem/directory_tree.h"

namespace kelvo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using utilities::filesystem::DeleteDirectoryTree;
using utilities::filesystem::IsDotEntry;
using utilities::filesystem::LeftReason;
using utilities::filesystem::RemovalReport;

// Near misses such as a trailing space, the empty name or extra dots are ordinary entries that the
// walk must examine and remove.
TEST(IsDotEntry, OnlyTheTwoExactNames) {
  EXPECT_TRUE(IsDotEntry(L"."));
  EXPECT_TRUE(IsDotEntry(L".."));
  for (const wchar_t* name : {L"...", L".x", L"x.", L"", L". ", L"..."}) {
    EXPECT_FALSE(IsDotEntry(name)) << name;
  }
}

// The canary sits in another top-level folder, so any escape from the tree through a link would
// reach it.
const std::wstring kRoot = L"C:\\data\\tree";
const std::wstring kOutside = L"C:\\Users\\alice\\Documents";
const std::wstring kCanary = kOutside + L"\\thesis.docx";

// A tree to remove, with a canary outside it that must survive.
class TreeTest : public MachineTest {
 protected:
  // The canary's exact content is what CanarySafe checks; the sibling is expected to survive every
  // removal, as Remains shows.
  TreeTest() {
    machine.AddFile(kCanary, L"years of work");
    machine.AddFile(L"C:\\data\\sibling.txt");
  }

  // Five files, two of them read-only, and four folders counting the root (sub, deeper, empty and
  // the tree itself): the counts a full removal reports.
  void AddTree() {
    machine.AddFile(kRoot + L"\\a.txt");
    machine.AddFile(kRoot + L"\\b.txt", L"", os::kFileAttributeReadonly);
    machine.AddFile(kRoot + L"\\sub\\c.txt");
    machine.AddFile(kRoot + L"\\sub\\deeper\\d.txt", L"", os::kFileAttributeReadonly);
    machine.AddFolder(kRoot + L"\\sub\\empty");
    machine.AddFile(kRoot + L"\\z.txt");
  }

  // What is left of the tree and around it.
  std::vector<std::wstring> Remains() const {
    std::vector<std::wstring> remains;
    for (const auto& [key, node] : machine.TakeSnapshot().files) {
      // Keeps every path beginning with C:\data, the data folder and the sibling included, so a
      // full removal leaves exactly those two.
      if (node.path.rfind(L"C:\\data", 0) == 0) remains.push_back(node.path);
    }
    return remains;
  }

  bool CanarySafe() const { return machine.Content(kCanary) == L"years of work"; }

  // What the walk removed and made writable, in its order, by the path that
  // each object had: a disposition, or a close of what was opened to be deleted
  // on close.
  std::vector<std::wstring> Acts() const {
    std::vector<std::wstring> acts;
    const std::vector<Call>& calls = machine.Calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const Call& call = calls[i];
      // A delete-on-close open counts as a deletion only when the very next call closes the same
      // object; the flag is tested in the argument at index 5.
      if (call.op == "NtOpenFile" && i + 1 < calls.size() && calls[i + 1].op == "CloseHandle" &&
          (std::wcstoul(call.args[5].c_str(), nullptr, 16) & os::kFileDeleteOnClose) != 0 &&
          calls[i + 1].object == call.object) {
        acts.push_back(L"delete " + call.object);
      }
      if (call.op != "SetFileInformationByHandle") continue;
      // FileBasicInfo sets are read as making the object writable; every other class set through a
      // handle is counted as a deletion.
      acts.push_back((call.args[1] == L"FileBasicInfo" ? L"writable " : L"delete ") + call.object);
    }
    return acts;
  }

  const std::wstring x = L"\\\\?\\" + kRoot;  // the walk's own form of the root
};

// Runs `swap` once, as the first call that `when` picks begins.
FakeMachine::Adversary Once(std::function<bool(const Call&)> when,
                            std::function<void(FakeMachine&)> swap) {
  // The lambda captures by value, so the fired flag must be shared: every copy, as when the
  // machine is copied, sees the one swap done.
  auto done = std::make_shared<bool>(false);
  return [=](FakeMachine& m, std::size_t, const Call& call) {
    if (!*done && when(call)) {
      *done = true;
      swap(m);
    }
  };
}

std::function<bool(const Call&)> Opening(const std::wstring& name) {
  // An NtOpenFile's args[2] is the name relative to the parent handle, such as d under h256 in the
  // call texts.
  return [=](const Call& c) { return c.op == "NtOpenFile" && c.args[2] == name; };
}

// Matches every call of op; wrapped in Once, only the first of them counts.
std::function<bool(const Call&)> First(const char* op) {
  return [=](const Call& c) { return c.op == op; };
}

// A root with no entries is listed and then deleted itself; the data folder and sibling stay.
TEST_F(TreeTest, RemovesAFolderThatHoldsNothing) {
  machine.AddFolder(kRoot);
  EXPECT_TRUE(DeleteDirectoryTree(kRoot.c_str()));
  EXPECT_THAT(Remains(), ElementsAre(L"C:\\data", L"C:\\data\\sibling.txt"));
}

TEST_F(TreeTest, RemovesEveryLevelDeepestFirstAndTheFolderLast) {
  AddTree();
  RemovalReport report;
  // A stale count shows that the report is filled anew rather than added to.
  report.files = 99;  // filled anew
  EXPECT_TRUE(DeleteDirectoryTree(kRoot.c_str(), &report));
  EXPECT_THAT(Remains(), ElementsAre(L"C:\\data", L"C:\\data\\sibling.txt"));
  // Deletions follow listing order depth first, each folder only after all it holds: deeper after
  // d.txt, sub after empty, the root last.
  const std::wstring t = kRoot;
  // The POSIX disposition ignores read-only: no attribute is touched.
  EXPECT_THAT(
      Acts(),
      ElementsAre(L"delete " + t + L"\\a.txt", L"delete " + t + L"\\b.txt",
                  L"delete " + t + L"\\sub\\c.txt", L"delete " + t + L"\\sub\\deeper\\d.txt",
                  L"delete " + t + L"\\sub\\deeper", L"delete " + t + L"\\sub\\empty",
                  L"delete " + t + L"\\sub", L"delete " + t + L"\\z.txt", L"delete " + t));
  // a, b, c, d and z.txt; deeper, empty, sub and the root.
  EXPECT_EQ(report.files, 5u);
  EXPECT_EQ(report.folders, 4u);
  EXPECT_THAT(report.left, IsEmpty());
  // Nothing was held or pending, so no retry wait began.
  EXPECT_EQ(machine.CountCalls("Sleep"), 0u);
  EXPECT_EQ(machine.OpenFileHandles(), 0u);
}

TEST_F(TreeTest, OpensListsAndDeletesThroughHandlesWithTheseArguments) {
  machine.AddFile(kRoot + L"\\f.txt", L"", os::kFileAttributeReadonly);
  machine.AddFile(kRoot + L"\\g.txt");
  machine.AddFolder(kRoot + L"\\d");
  // Children are opened relative to the parent's handle, never by full path: h256 is the root,
  // h257 the folder d, h258 f.txt, h259 g.txt; each listing call is followed by GetLastError,
  // which tells the listing's end from a failure.
  EXPECT_TRUE(DeleteDirectoryTree(kRoot.c_str()));
  const std::vector<std::wstring> calls = machine.CallTexts();
  // Handles are numbered from 0x100 (256) up.
  EXPECT_THAT(
      calls,
      ElementsAre(
          L"GetFullPathNameW(C:\\data\\tree)",
          // DELETE, FILE_LIST_DIRECTORY, FILE_READ_ATTRIBUTES,
          // FILE_WRITE_ATTRIBUTES, SYNCHRONIZE; every sharing; OPEN_EXISTING;
          // backup semantics, the link itself.
          L"CreateFileW(" + x + L", 0x110181, 0x7, 3, 0x2200000)",
          L"GetFileInformationByHandle(h256)",
          L"GetFileInformationByHandleEx(h256, FileIdBothDirectoryRestartInfo, "
          L"65536)",
          // A folder: listed, so opened as a folder; the link itself, for
          // backup, synchronous.
          L"NtOpenFile(0x110181, h256, d, 0x40, 0x7, 0x204021)",
          L"NtQueryInformationFile(h257, FileInternalInformation)",
          L"GetFileInformationByHandleEx(h257, FileAttributeTagInfo)",
          L"GetFileInformationByHandleEx(h257, FileIdBothDirectoryRestartInfo, "
          L"65536)",
          L"GetFileInformationByHandleEx(h257, FileIdBothDirectoryInfo, 65536)", L"GetLastError()",
          L"SetFileInformationByHandle(h257, FileDispositionInfoEx, 0x13)", L"CloseHandle(h257)",
          // A file: opened exclusively as no folder, for DELETE and
          // SYNCHRONIZE, and its attributes when listed read-only (which the
          // POSIX disposition ignores); deleted.
          L"NtOpenFile(0x110180, h256, f.txt, 0x40, 0x0, 0x204060)",
          L"SetFileInformationByHandle(h258, FileDispositionInfoEx, 0x13)", L"CloseHandle(h258)",
          // One listed writable: opened the same way to be deleted on close,
          // and closed.
          L"NtOpenFile(0x110000, h256, g.txt, 0x40, 0x0, 0x205060)", L"CloseHandle(h259)",
          L"GetFileInformationByHandleEx(h256, FileIdBothDirectoryInfo, 65536)", L"GetLastError()",
          L"SetFileInformationByHandle(h256, FileDispositionInfoEx, 0x13)", L"CloseHandle(h256)"));
}

TEST_F(TreeTest, TakesTheComposedFormWithDoubledAndForwardSeparators) {
  AddTree();
  // GetFullPathNameW composes this to the tree's root: doubled and forward separators collapse,
  // sub\.. cancels and the trailing dot drops.
  EXPECT_TRUE(DeleteDirectoryTree(L"C:\\data\\\\tree/sub/..//."));
  EXPECT_THAT(Remains(), ElementsAre(L"C:\\data", L"C:\\data\\sibling.txt"));
}

// The calls that a file costs once the walk knows which disposition the system
// takes.
struct FileCallsCase {
  const char* name;
  bool dispositionEx;
  std::uint32_t attributes;
  // The calls made for b.txt from its first open to its first close, GetLastError left out.
  std::vector<std::string> ops;
  bool madeReadOnly = false;  // after it was listed
};

class TreeFileCallsTest : public TreeTest, public ::testing::WithParamInterface<FileCallsCase> {};

TEST_P(TreeFileCallsTest, AFileCostsAnOpenAndACloseButWhereReadOnlyMustBeCleared) {
  machine.SetDispositionExSupported(GetParam().dispositionEx);
  // A read-only file first tells the walk the disposition.
  machine.AddFile(kRoot + L"\\a.txt", L"", os::kFileAttributeReadonly);
  machine.AddFile(kRoot + L"\\b.txt", L"", GetParam().attributes);
  // Fires as b.txt's first open begins, so the listing saw it writable but it is read-only once
  // opened.
  if (GetParam().madeReadOnly) {
    machine.SetAdversary(Once(Opening(L"b.txt"), [](FakeMachine& m) {
      m.SetAttributes(kRoot + L"\\b.txt", os::kFileAttributeReadonly);
    }));
  }
  EXPECT_TRUE(DeleteDirectoryTree(kRoot.c_str()));
  EXPECT_FALSE(machine.HasPath(kRoot));
  std::vector<std::string> ops;
  // inB turns on at each open of b.txt and off at an open of another name; collecting stops at
  // b.txt's first close, so a refused first open and its retry are both kept.
  bool inB = false;
  for (const Call& call : machine.Calls()) {
    if (call.op == "NtOpenFile") inB = call.args[2] == L"b.txt";
    if (inB && call.op != "GetLastError") ops.push_back(call.op);
    if (inB && call.op == "CloseHandle") break;
  }
  EXPECT_EQ(ops, GetParam().ops);
}

const std::string kSet = "SetFileInformationByHandle";

// In the read-only rows, the classic disposition needs two sets, one clearing the bit and one for
// the disposition, while the POSIX one needs a single set because it ignores read-only.
INSTANTIATE_TEST_SUITE_P(
    PerFile, TreeFileCallsTest,
    ::testing::Values(FileCallsCase{"posix", true, 0, {"NtOpenFile", "CloseHandle"}},
                      FileCallsCase{"posix_read_only",
                                    true,
                                    os::kFileAttributeReadonly,
                                    {"NtOpenFile", kSet, "CloseHandle"}},
                      FileCallsCase{"classic", false, 0, {"NtOpenFile", "CloseHandle"}},

                      // Read-only is cleared only on the object listed, of the kind listed,
                      // with no other name: all three are read through the handle first.
                      FileCallsCase{
                          "classic_read_only",
                          false,
                          os::kFileAttributeReadonly,
                          {"NtOpenFile", "NtQueryInformationFile", "GetFileInformationByHandleEx",
                           "GetFileInformationByHandle", kSet, kSet, "CloseHandle"}},
                      // Made read-only after it was listed: refused deletion on close, it
                      // takes the read-only file's way.
                      FileCallsCase{"posix_made_read_only",
                                    true,
                                    0,
                                    {"NtOpenFile", "NtOpenFile", kSet, "CloseHandle"},
                                    true},
                      FileCallsCase{"classic_made_read_only",
                                    false,
                                    0,
                                    {"NtOpenFile", "NtOpenFile", "NtQueryInformationFile",
                                     "GetFileInformationByHandleEx", "GetFileInformationByHandle",
                                     kSet, kSet, "CloseHandle"},
                                    true}),
    CaseName());

struct StopCase {
  const char* name;
  // Makes one step of the walk fail before the walk runs.
  std::function<void(FakeMachine&)> arrange;
  std::vector<std::wstring> remains;  // below C:\data, besides sibling.txt
  bool dispositionEx = true;
  bool waits = false;  // an entry that may be another's pending deletion is tried again
};

class TreeStopTest : public TreeTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(TreeStopTest, LeavesTheEntryThatCannotGoWithItsFoldersAndRemovesTheRest) {
  AddTree();
  machine.SetDispositionExSupported(GetParam().dispositionEx);
  GetParam().arrange(machine);
  RemovalReport report;
  // Every row leaves something, so the result is false.
  EXPECT_FALSE(DeleteDirectoryTree(kRoot.c_str(), &report));
  std::vector<std::wstring> expected = GetParam().remains;
  expected.insert(expected.begin(), L"C:\\data");
  expected.push_back(L"C:\\data\\sibling.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Remains(), expected);
  // The report names only what stayed, the starting folder among it when it
  // did.
  std::set<std::wstring> left;
  for (const auto& entry : report.left) left.insert(entry.path.substr(4));
  for (const std::wstring& path : left) {
    EXPECT_TRUE(std::count(expected.begin(), expected.end(), path) == 1) << path;
  }
  if (machine.HasPath(kRoot)) {
    EXPECT_EQ(left.count(kRoot), 1u);
  }
  EXPECT_EQ(machine.OpenFileHandles(), 0u);
  // Nothing is pending: nothing is waited for; else 4.5 s in all.
  EXPECT_EQ(machine.SleptMilliseconds(), GetParam().waits ? 4500u : 0u);
}

// Makes the call of a dry run on a copy of the machine that `matches` picks
// fail.
void FailTheCall(FakeMachine& m, const std::function<bool(const Call&)>& matches) {
  // A full dry run on a copy finds the matching call's place in a walk without touching m.
  FakeMachine dry = m;
  {
    // For this scope the walk's system calls go to the copy.
    const os::ScopedMachine scope(dry.Doors());
    DeleteDirectoryTree(kRoot.c_str());
  }
  const std::vector<Call>& calls = dry.Calls();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (matches(calls[i])) {
      // The real walk's calls start at m's current log length, so the dry run's index i becomes
      // m.Calls().size() + i; this holds while both runs make the same calls in the same order.
      m.FailCallNumber(m.Calls().size() + i);
      return;
    }
  }
  ADD_FAILURE() << "no such call";
}

// Matches an Ex disposition set on the given object, used to fail the root's own deletion.
bool Deletes(const Call& call, const std::wstring& path) {
  return call.op == "SetFileInformationByHandle" && call.args[1] == L"FileDispositionInfoEx" &&
         call.object == path;
}

const std::wstring T = kRoot;

// Each row leaves the entry that cannot go plus every folder above it, which is then not empty;
// the rest goes. With the classic disposition and read-only clearing failing, b.txt and d.txt stay
// while writable files and empty go. A folder that cannot be opened or listed stays with what it
// holds. When GetLastError fails, no listing can be seen to end, so every folder stays while each
// listed file goes. A file that cannot be opened is retried in the waits; a root that cannot be
// opened leaves everything.
INSTANTIATE_TEST_SUITE_P(
    Failures, TreeStopTest,
    ::testing::Values(
        StopCase{
            "read_only_bit_that_will_not_clear",
            [](FakeMachine& m) { m.FailOp("SetFileInformationByHandle", L"FileBasicInfo"); },
            {T, T + L"\\b.txt", T + L"\\sub", T + L"\\sub\\deeper", T + L"\\sub\\deeper\\d.txt"},
            false},
        StopCase{"sub_folder_that_cannot_be_opened",
                 [](FakeMachine& m) { m.FailOp("NtOpenFile", L", deeper,"); },
                 {T, T + L"\\sub", T + L"\\sub\\deeper", T + L"\\sub\\deeper\\d.txt"}},
        StopCase{"sub_folder_that_cannot_be_listed",
                 [](FakeMachine& m) {
                   // Only deeper's listing fails, so deeper and d.txt stay with sub and the root,
                   // while c.txt and empty still go.
                   FailTheCall(m, [](const Call& c) {
                     return c.op == "GetFileInformationByHandleEx" &&
                            c.object == T + L"\\sub\\deeper";
                   });
                 },
                 {T, T + L"\\sub", T + L"\\sub\\deeper", T + L"\\sub\\deeper\\d.txt"}},
        StopCase{"identity_that_cannot_be_read",
                 [](FakeMachine& m) {
                   // Only the first matching call fails, so with the classic disposition the
                   // read-only b.txt stays beside the root while d.txt, whose query succeeds,
                   // goes.
                   FailTheCall(m, [](const Call& c) {
                     return c.op == "NtQueryInformationFile" && c.object == T + L"\\b.txt";
                   });
                 },
                 {T, T + L"\\b.txt"},
                 false},
        StopCase{"folder_identity_that_cannot_be_read",
                 [](FakeMachine& m) {
                   // A folder whose identity cannot be read is kept with everything below it.
                   FailTheCall(m, [](const Call& c) {
                     return c.op == "NtQueryInformationFile" && c.object == T + L"\\sub";
                   });
                 },
                 {T, T + L"\\sub", T + L"\\sub\\c.txt", T + L"\\sub\\deeper",
                  T + L"\\sub\\deeper\\d.txt", T + L"\\sub\\empty"}},
        StopCase{"a_file_that_cannot_be_opened",
                 [](FakeMachine& m) { m.FailOp("NtOpenFile", L", c.txt,"); },
                 {T, T + L"\\sub", T + L"\\sub\\c.txt"},
                 true,
                 true},
        StopCase{"end_of_a_listing_that_cannot_be_told",
                 [](FakeMachine& m) { m.FailOp("GetLastError"); },
                 {T, T + L"\\sub", T + L"\\sub\\deeper", T + L"\\sub\\empty"}},
        StopCase{
            "the_folder_itself",
            [](FakeMachine& m) { FailTheCall(m, [](const Call& c) { return Deletes(c, T); }); },
            {T}},
        StopCase{"the_folder_itself_cannot_be_opened",
                 [](FakeMachine& m) { m.FailOp("CreateFileW"); },
                 {T, T + L"\\a.txt", T + L"\\b.txt", T + L"\\sub", T + L"\\sub\\c.txt",
                  T + L"\\sub\\deeper", T + L"\\sub\\deeper\\d.txt", T + L"\\sub\\empty",
                  T + L"\\z.txt"}}),
    CaseName());

// --- Files that other programs hold open
// -------------------------------------------------------

struct HeldCase {
  const char* name;
  bool dispositionEx;
  // Paths below the tree's root of the files that holders keep open.
  std::vector<std::wstring> held;  // below the tree
  // False means the holders share no delete access, so a held file is locked.
  bool shareDelete = true;
  std::optional<std::size_t> releaseAfterCalls;  // never when empty
  std::vector<std::wstring> remains;             // below the tree, besides the tree itself
  // The reason expected on each held file left.
  LeftReason reason = LeftReason::kHeld;
};

class TreeHeldTest : public TreeTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(TreeHeldTest, WaitsBoundedlyForHoldersAndLeavesOnlyWhatTheyKeep) {
  AddTree();
  const HeldCase& c = GetParam();
  machine.SetDispositionExSupported(c.dispositionEx);
  for (const std::wstring& name : c.held) {
    machine.Hold(T + L"\\" + name, c.shareDelete, c.releaseAfterCalls);
  }
  RemovalReport report;
  const bool removed = DeleteDirectoryTree(kRoot.c_str(), &report);
  std::vector<std::wstring> expected{L"C:\\data", L"C:\\data\\sibling.txt"};
  // The tree's root stays whenever anything below it does.
  if (!c.remains.empty()) expected.push_back(T);
  for (const std::wstring& name : c.remains) expected.push_back(T + L"\\" + name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Remains(), expected);
  EXPECT_EQ(removed, c.remains.empty());
  if (removed) {
    EXPECT_EQ(report.files, 5u);
    EXPECT_EQ(report.folders, 4u);
    EXPECT_THAT(report.left, IsEmpty());
  } else {
    // Each held file with its reason; every folder that holds one, as kept.
    std::map<std::wstring, LeftReason> left;
    for (const auto& entry : report.left) left[entry.path.substr(4)] = entry.reason;
    std::map<std::wstring, LeftReason> wanted;
    for (const std::wstring& name : c.remains) {
      const bool file = name.find(L".txt") != std::wstring::npos;
      // Names with .txt are files and carry the row's reason; every folder above them is kept as
      // failed.
      wanted[T + L"\\" + name] = file ? c.reason : LeftReason::kFailed;
    }
    wanted[T] = LeftReason::kFailed;
    EXPECT_EQ(left, wanted);
    // Each of the nine objects is counted once: as a removed file, a removed folder, or an entry
    // left.
    EXPECT_EQ(report.files + report.folders + report.left.size(), 9u);
  }
  // The waits: none when nothing is pending; never more than 4.5 s in all.
  EXPECT_LE(machine.SleptMilliseconds(), 4500u);
  if (c.dispositionEx || c.held.empty()) {
    EXPECT_EQ(machine.CountCalls("Sleep"), 0u);
  }
  // A failed removal with a holder that never lets go means the whole 4.5 s retry budget was
  // slept.
  if (!removed && !c.releaseAfterCalls) {
    EXPECT_EQ(machine.SleptMilliseconds(), 4500u);
  }
  EXPECT_EQ(machine.OpenFileHandles(), 0u);
}

// One file at each depth of the sample tree.
const std::vector<std::wstring> kEveryDepth = {L"a.txt", L"sub\\c.txt", L"sub\\deeper\\d.txt"};

// An empty optional: a holder that never lets go.
const std::optional<std::size_t> kNever;
const LeftReason kHeld = LeftReason::kHeld;

// A holder lets go after that many of the machine's calls: 3 frees a.txt early, 60 and 70 only
// once the walk's first pass is over; with kNever a classic run keeps each held file and every
// folder above it.
INSTANTIATE_TEST_SUITE_P(
    Holders, TreeHeldTest,
    ::testing::Values(
        // The POSIX disposition takes the name away at once, held or not.
        HeldCase{
            "posix_held_at_every_depth_never_let_go", true, kEveryDepth, true, kNever, {}, kHeld},
        HeldCase{"classic_nothing_held", false, {}, true, kNever, {}, kHeld},
        HeldCase{"classic_held_at_the_top_let_go_soon", false, {L"a.txt"}, true, 3, {}, kHeld},
        HeldCase{"classic_held_deep_let_go_after_the_walk",
                 false,
                 {L"sub\\deeper\\d.txt"},
                 true,
                 60,
                 {},
                 kHeld},
        HeldCase{"classic_held_at_every_depth_let_go_during_the_waits",
                 false,
                 kEveryDepth,
                 true,
                 70,
                 {},
                 kHeld},
        HeldCase{"classic_read_only_file_held", false, {L"b.txt"}, true, 20, {}, kHeld},
        HeldCase{"classic_held_at_every_depth_never_let_go",
                 false,
                 kEveryDepth,
                 true,
                 kNever,
                 {L"a.txt", L"sub", L"sub\\c.txt", L"sub\\deeper", L"sub\\deeper\\d.txt"},
                 kHeld},
        HeldCase{"classic_held_deep_never_let_go",
                 false,
                 {L"sub\\deeper\\d.txt"},
                 true,
                 kNever,
                 {L"sub", L"sub\\deeper", L"sub\\deeper\\d.txt"},
                 kHeld},
        // Without delete sharing the file cannot be deleted while held: tried
        // again, it goes once its holder lets go, or stays as locked.
        HeldCase{
            "posix_locked_let_go_during_the_waits", true, {L"sub\\c.txt"}, false, 40, {}, kHeld},
        HeldCase{
            "classic_locked_let_go_during_the_waits", false, {L"sub\\c.txt"}, false, 40, {}, kHeld},
        HeldCase{"classic_locked_never_let_go",
                 false,
                 {L"sub\\c.txt"},
                 false,
                 kNever,
                 {L"sub", L"sub\\c.txt"},
                 LeftReason::kLocked}),
    CaseName());

// Another program (another run) deleted entries and still holds them: their
// folders go once it lets go, whichever disposition the walk itself uses.
TEST_F(TreeTest, AnotherProgramsPendingDeletionsAreWaitedFor) {
  for (const bool dispositionEx : {true, false}) {
    for (const std::size_t letGo : {std::size_t{30}, std::size_t{100000}}) {
      SCOPED_TRACE(std::to_string(dispositionEx) + " " + std::to_string(letGo));
      // Each pass works on its own copy and scope, so the four combinations start from the same
      // state.
      FakeMachine m = machine;
      const os::ScopedMachine scope(m.Doors());
      m.SetDispositionExSupported(dispositionEx);
      m.AddFile(kRoot + L"\\a.txt");
      m.AddFile(kRoot + L"\\sub\\c.txt");
      m.AddFolder(kRoot + L"\\sub\\gone");
      for (const std::wstring name : {L"sub\\c.txt", L"sub\\gone"}) {
        // Both entries are held and already pending deletion by another program, so they linger
        // until the holder lets go: 30 calls falls within the walk's waits, 100000 never does.
        m.Hold(kRoot + L"\\" + name, true, letGo);
        m.MarkDeletePending(kRoot + L"\\" + name);
      }
      RemovalReport report;
      const bool removed = DeleteDirectoryTree(kRoot.c_str(), &report);
      EXPECT_EQ(removed, letGo < 1000);
      EXPECT_EQ(m.HasPath(kRoot), !removed);
      EXPECT_EQ(report.left.size(),
                removed ? 0u : 4u);  // both entries, sub and the tree
      // The whole budget is slept exactly when the walk gives up.
      EXPECT_EQ(m.SleptMilliseconds() == 4500u, !removed);
      EXPECT_EQ(m.OpenFileHandles(), 0u);
    }
  }
}

// Entries that another program removes while the walk runs count as removed.
TEST_F(TreeTest, EntriesThatVanishMeanwhileCountAsRemoved) {
  for (const bool dispositionEx : {true, false}) {
    FakeMachine m = machine;
    const os::ScopedMachine scope(m.Doors());
    m.SetDispositionExSupported(dispositionEx);
    m.AddFile(kRoot + L"\\a.txt");
    m.AddFile(kRoot + L"\\sub\\c.txt");
    m.AddFile(kRoot + L"\\sub\\gone\\g.txt");
    m.AddFile(kRoot + L"\\z.txt");
    // As each open begins, the adversary removes an entry: c.txt as it is opened, gone as it is
    // opened, and the still-listed z.txt as a.txt is opened.
    m.SetAdversary([](FakeMachine& target, std::size_t, const Call& call) {
      if (call.op != "NtOpenFile") return;
      if (call.args[2] == L"c.txt") target.RemovePath(kRoot + L"\\sub\\c.txt");
      if (call.args[2] == L"gone") target.RemovePath(kRoot + L"\\sub\\gone");
      if (call.args[2] == L"a.txt") target.RemovePath(kRoot + L"\\z.txt");
    });
    RemovalReport report;
    EXPECT_TRUE(DeleteDirectoryTree(kRoot.c_str(), &report)) << dispositionEx;
    EXPECT_FALSE(m.HasPath(kRoot));
    // Only a.txt counts as a removed file and sub and the root as folders; vanished entries are
    // neither counted nor left.
    EXPECT_EQ(report.files, 1u);
    EXPECT_EQ(report.folders, 2u);
    EXPECT_THAT(report.left, IsEmpty());
    EXPECT_EQ(m.CountCalls("Sleep"), 0u);
  }
}

// Neither a missing path nor a file is a folder to remove: both give false and change nothing.
TEST_F(TreeTest, AMissingPathOrAFileGivesFalseAndChangesNothing) {
  const Snapshot before = machine.TakeSnapshot();
  EXPECT_FALSE(DeleteDirectoryTree(kRoot.c_str()));
  EXPECT_FALSE(DeleteDirectoryTree(L"C:\\data\\sibling.txt"));
  EXPECT_EQ(machine.TakeSnapshot(), before);
}

struct ListingCase {
  const char* name;
  // Where the fake listing puts the "." and ".." entries, or that it gives none.
  Listing listing;
};

class TreeListingTest : public TreeTest, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(TreeListingTest, ExaminesEveryEntryWhereverTheDotsStand) {
  machine.SetListing(GetParam().listing);
  AddTree();
  EXPECT_TRUE(DeleteDirectoryTree(kRoot.c_str()));
  EXPECT_THAT(Remains(), ElementsAre(L"C:\\data", L"C:\\data\\sibling.txt"));
}

INSTANTIATE_TEST_SUITE_P(Listings, TreeListingTest,
                         ::testing::Values(ListingCase{"dots_first", Listing::kDotsFirst},
                                           ListingCase{"no_dots", Listing::kNoDots},
                                           ListingCase{"dots_last", Listing::kDotsLast}),
                         CaseName());

struct LinkCase {
  const char* name;
  std::function<void(FakeMachine&)> arrange;
  bool result;
};

class TreeLinkTest : public TreeTest, public ::testing::WithParamInterface<LinkCase> {};

// In every row the canary and its folder survive and the tree's path is gone: each link is removed
// as itself.
TEST_P(TreeLinkTest, RemovesLinksAsLinksAndNeverWhatTheyPointAt) {
  GetParam().arrange(machine);
  EXPECT_EQ(DeleteDirectoryTree(kRoot.c_str()), GetParam().result);
  EXPECT_TRUE(CanarySafe());
  EXPECT_TRUE(machine.HasPath(kOutside));
  EXPECT_FALSE(machine.HasPath(kRoot));
}

// In the last two rows the starting path is itself a link to the outside folder: only the link
// goes, and true is still returned.
INSTANTIATE_TEST_SUITE_P(
    Links, TreeLinkTest,
    ::testing::Values(
        LinkCase{"junction_inside",
                 [](FakeMachine& m) {
                   m.AddFile(T + L"\\a.txt");
                   m.AddLink(T + L"\\docs", kOutside);
                   m.AddFile(T + L"\\z.txt");
                 },
                 true},
        LinkCase{"link_deep_inside",
                 [](FakeMachine& m) { m.AddLink(T + L"\\x\\y\\up", L"C:\\Users"); }, true},
        LinkCase{"file_link_inside",
                 [](FakeMachine& m) { m.AddLink(T + L"\\thesis.lnk", kCanary, false); }, true},
        LinkCase{"read_only_file_link_inside",
                 [](FakeMachine& m) {
                   m.AddLink(T + L"\\thesis.lnk", kCanary, false);
                   m.AddFile(kCanary, L"years of work", os::kFileAttributeReadonly);
                 },
                 true},
        LinkCase{"the_folder_itself_is_a_link", [](FakeMachine& m) { m.AddLink(T, kOutside); },
                 true},
        LinkCase{"the_folder_is_reached_through_a_link",
                 [](FakeMachine& m) {
                   m.AddLink(L"C:\\data\\via", L"C:\\data\\real");
                   m.AddFile(L"C:\\data\\real\\tree\\a.txt");
                   m.AddLink(T, kOutside);
                 },
                 true}),
    CaseName());

// Deleting the link must leave the read-only bit of the file it points at as it was.
TEST_F(TreeTest, ReadOnlyCanaryBehindAFileLinkKeepsItsAttribute) {
  machine.AddFile(kCanary, L"years of work", os::kFileAttributeReadonly);
  machine.AddLink(kRoot + L"\\thesis.lnk", kCanary, false);
  EXPECT_TRUE(DeleteDirectoryTree(kRoot.c_str()));
  bool readOnly = false;
  for (const auto& [key, node] : machine.TakeSnapshot().files) {
    if (node.path == kCanary) readOnly = (node.attributes & os::kFileAttributeReadonly) != 0;
  }
  EXPECT_TRUE(readOnly);
}

// A file with other names (hard links, outside the tree as far as the walk knows) shares its
// attributes with them: its read-only is never cleared. It goes where the disposition ignores
// read-only, and is left where read-only would have to be cleared; a writable one goes either
// way, as deleting a name removes that name only. The same for the starting folder when it is a
// file's link.
struct NamesCase {
  const char* name;
  bool dispositionEx;
  std::uint32_t attributes;
  bool atStart;  // the starting "folder" is the file's link itself
  // Whether the shared object is removed and the call returns true.
  bool gone;
};

class TreeNamesTest : public TreeTest, public ::testing::WithParamInterface<NamesCase> {};

TEST_P(TreeNamesTest, AFileWithOtherNamesKeepsItsAttributes) {
  const NamesCase& c = GetParam();
  machine.SetDispositionExSupported(c.dispositionEx);
  // A read-only file comes first, so the walk has learned the disposition before it meets the
  // shared file.
  machine.AddFile(kRoot + L"\\before.txt", L"", os::kFileAttributeReadonly);
  // With atStart the shared object is the root path itself, a file link to the canary.
  const std::wstring shared = c.atStart ? kRoot : kRoot + L"\\shared.txt";
  if (c.atStart) {
    machine.RemovePath(kRoot);
    machine.AddLink(kRoot, kCanary, false);
  } else {
    machine.AddFile(shared, L"shared");
  }
  machine.SetAttributes(shared, c.attributes);
  // Two names: the object has another name, which the walk treats as outside the tree.
  machine.SetNames(shared, 2);
  RemovalReport report;
  EXPECT_EQ(DeleteDirectoryTree(kRoot.c_str(), &report), c.gone);
  // No act may make the shared object writable, since its attributes belong to its other name too.
  for (const std::wstring& act : Acts()) {
    EXPECT_NE(act, L"writable " + shared);
  }
  EXPECT_EQ(machine.HasPath(shared), !c.gone);
  EXPECT_FALSE(machine.HasPath(kRoot + L"\\before.txt"));
  if (c.gone) {
    EXPECT_THAT(report.left, IsEmpty());
  } else {
    ASSERT_FALSE(report.left.empty());
    EXPECT_EQ(report.left[0].path, L"\\\\?\\" + shared);
    EXPECT_EQ(report.left[0].reason, LeftReason::kOtherNames);
    EXPECT_EQ(report.left[0].error, 0u);
  }
  EXPECT_TRUE(CanarySafe());
  EXPECT_EQ(machine.OpenFileHandles(), 0u);
}

const std::uint32_t kReadOnly = os::kFileAttributeReadonly;

INSTANTIATE_TEST_SUITE_P(
    Names, TreeNamesTest,
    ::testing::Values(NamesCase{"posix_read_only", true, kReadOnly, false, true},
                      NamesCase{"classic_read_only", false, kReadOnly, false, false},
                      NamesCase{"posix_writable", true, 0, false, true},
                      NamesCase{"classic_writable", false, 0, false, true},
                      NamesCase{"posix_read_only_link_at_the_start", true, kReadOnly, true, true},
                      NamesCase{"classic_read_only_link_at_the_start", false, kReadOnly, true,
                                false}),
    CaseName());

TEST_F(TreeTest, RemovesATreeWhosePathsPassTheMaxPathLimit) {
  std::wstring folder = kRoot;
  // A 40-character name per level until the path passes 700 characters, far past MAX_PATH's 260,
  // with a read-only file at every level.
  while (folder.size() < 700) {
    folder += L"\\" + std::wstring(40, L'n');
    machine.AddFile(folder + L"\\f.txt", L"", os::kFileAttributeReadonly);
  }
  EXPECT_TRUE(DeleteDirectoryTree(kRoot.c_str()));
  EXPECT_THAT(Remains(), ElementsAre(L"C:\\data", L"C:\\data\\sibling.txt"));
}

TEST_F(TreeTest, ALongStartingPathIsTakenWhole) {
  const std::wstring root = L"C:\\data\\" + std::wstring(300, L'r');
  machine.AddFile(root + L"\\f.txt");
  EXPECT_TRUE(DeleteDirectoryTree(root.c_str()));
  EXPECT_FALSE(machine.HasPath(L"\\\\?\\" + root));
}

TEST_F(TreeTest, NamesWithNonAsciiCharacters) {
  machine.AddFile(kRoot + L"\\J\u00e9r\u00f4me\\\u7a0b\u5e8f\uff3b.txt");
  EXPECT_TRUE(DeleteDirectoryTree(kRoot.c_str()));
  EXPECT_FALSE(machine.HasPath(kRoot));
}

TEST_F(TreeTest, ReadOnlyFoldersAtEveryDepthAreMadeWritableAndRemoved) {
  AddTree();
  // The root, deeper and empty become read-only, and empty also hidden.
  machine.AddFolder(kRoot + L"\\sub\\deeper", os::kFileAttributeReadonly);
  machine.AddFolder(kRoot + L"\\sub\\empty", os::kFileAttributeReadonly | os::kFileAttributeHidden);
  machine.AddFolder(kRoot, os::kFileAttributeReadonly);
  EXPECT_TRUE(DeleteDirectoryTree(kRoot.c_str()));
  EXPECT_THAT(Remains(), ElementsAre(L"C:\\data", L"C:\\data\\sibling.txt"));
  // Only the read-only bit goes; a folder's other attributes stay as they were.
  EXPECT_THAT(machine.CallTexts({"SetFileInformationByHandle"}),
              ::testing::Contains(::testing::HasSubstr(L"FileBasicInfo, 0x2)")));
}

// Before Windows 10 1709 (and on file systems without it) FileDispositionInfoEx
// is refused: the classic disposition deletes each object when its handle
// closes.
TEST_F(TreeTest, FallsBackToTheClassicDispositionOnceAndForAll) {
  AddTree();
  machine.SetDispositionExSupported(false);
  EXPECT_TRUE(DeleteDirectoryTree(kRoot.c_str()));
  EXPECT_THAT(Remains(), ElementsAre(L"C:\\data", L"C:\\data\\sibling.txt"));
  // The Ex form is tried first and, once refused, never again: exactly one Ex set appears in the
  // whole run.
  EXPECT_THAT(machine.CallTexts({"SetFileInformationByHandle"})[0],
              ::testing::HasSubstr(L"FileDispositionInfoEx, 0x13)"));
  const std::vector<std::wstring> calls = machine.CallTexts({"SetFileInformationByHandle"});
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::wstring& c) {
                            return c.find(L"FileDispositionInfoEx") != std::wstring::npos;
                          }),
            1);
  EXPECT_EQ(machine.OpenFileHandles(), 0u);
}

TEST_F(TreeTest, AClassicDispositionRefusedForAnotherReasonLeavesTheFiles) {
  AddTree();
  machine.SetDispositionExSupported(false);
  // Every classic disposition set fails; the walk still returns false with every handle closed.
  machine.FailOp("SetFileInformationByHandle", L"FileDispositionInfo, 1)");
  EXPECT_FALSE(DeleteDirectoryTree(kRoot.c_str()));
  EXPECT_TRUE(machine.HasPath(kRoot + L"\\b.txt"));  // read-only: it takes a disposition
  EXPECT_EQ(machine.OpenFileHandles(), 0u);
}

TEST_F(TreeTest, AListingLongerThanOneBufferIsReadToItsEnd) {
  // 700 names of over 100 characters overflow the 65536-byte listing buffer, so the listing must
  // go on across several calls until its end.
  for (int i = 0; i < 700; ++i) {
    machine.AddFile(kRoot + L"\\" + std::wstring(100, L'n') + std::to_wstring(i));
  }
  EXPECT_TRUE(DeleteDirectoryTree(kRoot.c_str()));
  EXPECT_FALSE(machine.HasPath(kRoot));
  EXPECT_GT(machine.CountCalls("GetFileInformationByHandleEx"), 3u);
}

// --- A concurrent adversary
// --------------------------------------------------------------------

const std::wstring kMovedAway = L"C:\\data\\moved-away";

// Moves `path` away, inside the data folder, and puts a link in its place.
std::function<void(FakeMachine&)> SwapForLink(const std::wstring& path, const std::wstring& target,
                                              bool directory = true, bool looksPlain = false) {
  return [=](FakeMachine& m) {
    // Renaming first keeps the original objects, IDs and all, at kMovedAway, which the swap tests
    // treat as no longer the walk's.
    m.Rename(path, kMovedAway);
    m.AddLink(path, target, directory);
    // The link then appears to the walk's checks as a plain folder.
    if (looksPlain) m.ShowLinkAsPlainFolder(path);
  };
}

struct SwapCase {
  const char* name;
  // Picks the call as which the swap runs, once.
  std::function<bool(const Call&)> when;
  std::function<void(FakeMachine&)> swap;
  bool dispositionEx = true;
};

class TreeSwapTest : public TreeTest, public ::testing::WithParamInterface<SwapCase> {
 protected:
  // The files, with their contents and attributes, below the canary's folder.
  std::map<std::wstring, FileNode> Outside() const {
    std::map<std::wstring, FileNode> outside;
    for (const auto& [key, node] : machine.TakeSnapshot().files) {
      if (node.path.rfind(L"C:\\Users", 0) == 0) outside[key] = node;
    }
    return outside;
  }
  // The IDs of the objects that make up the tree.
  std::set<std::uint64_t> TreeObjects() const {
    std::set<std::uint64_t> ids;
    for (const auto& [key, node] : machine.TakeSnapshot().files) {
      if (node.path == kRoot || node.path.rfind(kRoot + L"\\", 0) == 0) ids.insert(node.id);
    }
    return ids;
  }
  // Whether an object of the tree is left, but for what the adversary moved out
  // of it.
  bool AnyLeft(const std::set<std::uint64_t>& ids) const {
    for (const auto& [key, node] : machine.TakeSnapshot().files) {
      if (ids.count(node.id) != 0 && node.path.rfind(kMovedAway, 0) != 0) return true;
    }
    return false;
  }
};

TEST_P(TreeSwapTest, NothingOutsideTheTreeChangesAndTrueOnlyWhenTheTreeIsGone) {
  AddTree();
  // The canary is made read-only and a drafts file is added, so Outside records contents and
  // attributes that must stay as they are.
  machine.AddFile(kCanary, L"years of work", os::kFileAttributeReadonly);
  machine.AddFile(kOutside + L"\\drafts\\chapter1.txt", L"draft");
  machine.SetDispositionExSupported(GetParam().dispositionEx);
  const auto outside = Outside();
  const auto tree = TreeObjects();
  machine.SetAdversary(Once(GetParam().when, GetParam().swap));
  const bool removed = DeleteDirectoryTree(kRoot.c_str());
  EXPECT_EQ(Outside(), outside);
  // A swap may leave the tree only partly removed, so false is allowed; true requires every
  // original object gone.
  if (removed) {
    EXPECT_FALSE(AnyLeft(tree));
  }
  EXPECT_EQ(machine.OpenFileHandles(), 0u);
}

// The moments: as a listed folder or file is opened, as the starting path is composed, while a
// parent's listing is still open, and as a file's disposition is set.
INSTANTIATE_TEST_SUITE_P(
    Swaps, TreeSwapTest,
    ::testing::Values(SwapCase{"listed_sub_folder_becomes_a_junction_to_the_outside",
                               Opening(L"sub"), SwapForLink(T + L"\\sub", kOutside)},
                      SwapCase{"listed_sub_folder_becomes_a_relative_symbolic_link",
                               Opening(L"sub"),
                               SwapForLink(T + L"\\sub", L"..\\..\\Users\\alice\\Documents")},
                      SwapCase{"listed_sub_folder_becomes_a_link_shown_as_a_plain_folder",
                               Opening(L"sub"), SwapForLink(T + L"\\sub", kOutside, true, true)},
                      SwapCase{"junction_appears_where_a_plain_folder_was_deeper_down",
                               Opening(L"deeper"), SwapForLink(T + L"\\sub\\deeper", kOutside)},
                      SwapCase{"listed_file_becomes_a_link_to_a_read_only_canary",
                               Opening(L"b.txt"), SwapForLink(T + L"\\b.txt", kCanary, false)},
                      SwapCase{"listed_file_becomes_a_link_classic_disposition", Opening(L"b.txt"),
                               SwapForLink(T + L"\\b.txt", kCanary, false), false},
                      SwapCase{"starting_folder_becomes_a_link_after_the_existence_test",
                               First("GetFullPathNameW"), SwapForLink(T, kOutside)},
                      SwapCase{"starting_folder_becomes_a_link_shown_as_a_plain_folder_while_"
                               "listed",
                               Opening(L"a.txt"), SwapForLink(T, kOutside, true, true)},
                      SwapCase{"parent_swapped_while_its_listing_is_open", Opening(L"c.txt"),
                               SwapForLink(T + L"\\sub", kOutside)},
                      SwapCase{"starting_folder_swapped_while_its_listing_is_open",
                               Opening(L"a.txt"), SwapForLink(T, kOutside)},
                      SwapCase{"opened_file_swapped_before_it_is_deleted",
                               [](const Call& c) {
                                 // h258 is b.txt's handle: the root took h256 and a.txt h257, and
                                 // handles are not reused; the swap runs as b.txt's disposition
                                 // set begins.
                                 return c.op == "SetFileInformationByHandle" &&
                                        c.args[1] != L"FileBasicInfo" && c.args[0] == L"h258";
                               },
                               SwapForLink(T + L"\\b.txt", kCanary, false)}),
    CaseName());

// The same swaps at every point of a run: as each call of the walk begins, in
// turn.
struct SweepSwap {
  const char* name;
  std::function<void(FakeMachine&)> swap;
  // A link that shows as a plain folder from the start is listed with the ID of
  // what it points at and opens as that: no check through handles tells it from
  // a folder. Such a link is swapped in only once the walk has listed the
  // starting folder.
  bool afterTheFirstListing = false;
};

class TreeSwapSweepTest : public TreeSwapTest {};

TEST_F(TreeSwapSweepTest, AtEveryCallOfTheWalk) {
  const SweepSwap swaps[] = {
      {"sub_folder", SwapForLink(T + L"\\sub", kOutside)},
      {"sub_folder_shown_plain", SwapForLink(T + L"\\sub", kOutside, true, true), true},
      {"deeper_folder", SwapForLink(T + L"\\sub\\deeper", L"..\\..\\..\\..\\Users")},
      {"file", SwapForLink(T + L"\\sub\\c.txt", kCanary, false)},
      {"starting_folder", SwapForLink(T, kOutside)},
  };
  AddTree();
  std::size_t calls = 0;         // the calls of a whole walk, counted on a copy
  std::size_t firstListing = 0;  // and the first listing's place among them
  {
    FakeMachine copy = machine;
    const os::ScopedMachine scope(copy.Doors());
    ASSERT_TRUE(DeleteDirectoryTree(kRoot.c_str()));
    // The copy already held the fixture's calls, so the walk's own calls are those past machine's
    // count.
    calls = copy.Calls().size() - machine.Calls().size();
    // The first listing is the first call whose second argument names a Directory information
    // class.
    while (copy.Calls()[machine.Calls().size() + firstListing].args.size() < 2 ||
           copy.Calls()[machine.Calls().size() + firstListing].args[1].find(L"Directory") ==
               std::wstring::npos) {
      ++firstListing;
    }
  }
  for (const SweepSwap& swap : swaps) {
    // at counts the walk's own calls; rows shown plain begin just after the first listing.
    for (std::size_t at = swap.afterTheFirstListing ? firstListing + 1 : 0; at < calls; ++at) {
      SCOPED_TRACE(std::string(swap.name) + " swapped as call " + std::to_string(at) + " begins");
      FakeMachine m = machine;
      const os::ScopedMachine scope(m.Doors());
      const std::size_t start = m.Calls().size();
      // The adversary gets the machine's overall call index, hence start + at.
      m.SetAdversary([&, start, at](FakeMachine& target, std::size_t index, const Call&) {
        if (index == start + at) swap.swap(target);
      });
      std::set<std::uint64_t> tree;
      for (const auto& [key, node] : m.TakeSnapshot().files) {
        if (node.path == kRoot || node.path.rfind(kRoot + L"\\", 0) == 0) tree.insert(node.id);
      }
      const bool removed = DeleteDirectoryTree(kRoot.c_str());
      // The canary's content and presence are checked on every run, whatever the result.
      EXPECT_EQ(m.Content(kCanary), L"years of work");
      EXPECT_TRUE(m.HasPath(kOutside + L"\\thesis.docx"));
      // What the adversary moved out of the tree is no longer the walk's to
      // remove.
      bool left = false;
      for (const auto& [key, node] : m.TakeSnapshot().files) {
        left |= tree.count(node.id) != 0 && node.path.rfind(kMovedAway, 0) != 0;
      }
      if (removed) {
        EXPECT_FALSE(left);
      }
      EXPECT_EQ(m.OpenFileHandles(), 0u);
    }
  }
}

// --- What the report says
// ------------------------------------------------------------------------

struct ReportLine {
  std::wstring path;  // below C:\data\tree; empty for the tree itself
  LeftReason reason;
  std::uint32_t error;

  // Needed to compare vectors of lines with EXPECT_EQ.
  bool operator==(const ReportLine& other) const {
    return path == other.path && reason == other.reason && error == other.error;
  }
};

// Copies each wide character into a char, which keeps the ASCII paths of these cases readable in
// failure output.
void PrintTo(const ReportLine& line, std::ostream* out) {
  *out << std::string(line.path.begin(), line.path.end()) << " reason "
       << static_cast<int>(line.reason) << " error " << line.error;
}

struct ReportCase {
  const char* name;
  bool dispositionEx;
  std::function<void(FakeMachine&)> arrange;
  std::size_t files;
  std::size_t folders;
  std::vector<ReportLine> left;  // in the report's order
};

// Prints only the case's name in failure output.
void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

class TreeReportTest : public TreeTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(TreeReportTest, CountsOnlyWhatThisCallRemovedAndNamesEveryEntryLeft) {
  const ReportCase& c = GetParam();
  machine.SetDispositionExSupported(c.dispositionEx);
  c.arrange(machine);
  RemovalReport report;
  // The result is not checked here; only the report is compared.
  DeleteDirectoryTree(kRoot.c_str(), &report);
  EXPECT_EQ(report.files, c.files);
  EXPECT_EQ(report.folders, c.folders);
  std::vector<ReportLine> left;
  for (const auto& entry : report.left) {
    const std::wstring path = entry.path.substr(4);  // without "\\?\"
    // The root maps to the empty path, every other entry to its path below the root.
    left.push_back(
        ReportLine{path == T ? L"" : path.substr(T.size() + 1), entry.reason, entry.error});
  }
  EXPECT_EQ(left, c.left);
  EXPECT_EQ(machine.OpenFileHandles(), 0u);
}

// Another program deleted `name` below the tree and holds it until `letGo` more
// calls were made.
void DeletedByAnother(FakeMachine& m, const std::wstring& name, std::size_t letGo) {
  // A held, delete-pending entry goes only when its holder lets go after letGo more calls.
  m.Hold(T + L"\\" + name, true, letGo);
  m.MarkDeletePending(T + L"\\" + name);
}

INSTANTIATE_TEST_SUITE_P(Reports, TreeReportTest,
                         ::testing::Values(
                             // Two files held for good; while the walk waits, the first one's name
                             // becomes a folder: it is left as not what was listed, and the one
                             // after it is still named.
                             ReportCase{
                                 "an_entry_left_while_waiting_and_the_entries_after_it",
                                 false,
                                 [](FakeMachine& m) {
                                   m.AddFile(T + L"\\a.txt");
                                   m.AddFile(T + L"\\z.txt");
                                   m.Hold(T + L"\\a.txt", true);
                                   m.Hold(T + L"\\z.txt", true);
                                   // The swap comes at the first Sleep, the walk's first wait
                                   // before retrying, so a.txt's name belongs to a folder when it
                                   // is tried again.
                                   m.SetAdversary(Once(First("Sleep"), [](FakeMachine& target) {
                                     target.RemovePath(T + L"\\a.txt");
                                     target.AddFolder(T + L"\\a.txt");
                                   }));
                                 },
                                 0,
                                 0,
                                 {{L"a.txt", LeftReason::kNotAsListed, os::kErrorAccessDenied},
                                  {L"z.txt", LeftReason::kHeld, os::kErrorAccessDenied},
                                  {L"", LeftReason::kFailed, os::kErrorDirNotEmpty}}},
                             // What another program deleted is gone when it lets go, but not by
                             // this call.
                             ReportCase{"another_programs_deletions_are_not_counted",
                                        false,
                                        [](FakeMachine& m) {
                                          m.AddFile(T + L"\\a.txt");
                                          m.AddFile(T + L"\\sub\\c.txt");
                                          m.AddFolder(T + L"\\sub\\gone");
                                          // a.txt is the one file this call removes; c.txt and
                                          // gone vanish as their holder lets go and are counted by
                                          // neither field.
                                          DeletedByAnother(m, L"sub\\c.txt", 30);
                                          DeletedByAnother(m, L"sub\\gone", 30);
                                        },
                                        1,
                                        2,
                                        {}},
                             ReportCase{"another_programs_deletions_are_not_counted_posix",
                                        true,
                                        [](FakeMachine& m) {
                                          m.AddFile(T + L"\\sub\\c.txt");
                                          m.AddFolder(T + L"\\sub\\gone");
                                          // Without a.txt, only sub and the root are counted.
                                          DeletedByAnother(m, L"sub\\c.txt", 30);
                                          DeletedByAnother(m, L"sub\\gone", 30);
                                        },
                                        0,
                                        2,
                                        {}},
                             // An NT call sets no last error: its own status says why it failed.
                             ReportCase{"a_failed_identity_query_with_its_own_error",
                                        false,
                                        [](FakeMachine& m) {
                                          m.AddFile(T + L"\\a.txt");
                                          m.AddFile(T + L"\\b.txt", L"",
                                                    os::kFileAttributeReadonly);
                                          // Every identity query fails: the classic disposition
                                          // needs one for read-only b.txt before clearing its bit,
                                          // so b.txt stays with the status's access-denied error,
                                          // while writable a.txt goes without one.
                                          m.FailOp("NtQueryInformationFile");
                                        },
                                        1,
                                        0,
                                        {{L"b.txt", LeftReason::kFailed, os::kErrorAccessDenied},
                                         {L"", LeftReason::kFailed, os::kErrorDirNotEmpty}}},
                             ReportCase{"a_failed_folder_identity_query_with_its_own_error",
                                        false,
                                        [](FakeMachine& m) {
                                          m.AddFolder(T + L"\\sub");
                                          // A folder's identity is read before it is entered, so
                                          // sub stays and the root stays as not empty.
                                          m.FailOp("NtQueryInformationFile");
                                        },
                                        0,
                                        0,
                                        {{L"sub", LeftReason::kFailed, os::kErrorAccessDenied},
                                         {L"", LeftReason::kFailed, os::kErrorDirNotEmpty}}}),
                         CaseName());

}  // namespace
}  // namespace kelvo::testing

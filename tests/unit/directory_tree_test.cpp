#include <algorithm>
#include <functional>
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

TEST(IsDotEntry, OnlyTheTwoExactNames) {
  EXPECT_TRUE(IsDotEntry(L"."));
  EXPECT_TRUE(IsDotEntry(L".."));
  for (const wchar_t* name : {L"...", L".x", L"x.", L"", L". ", L"..."}) {
    EXPECT_FALSE(IsDotEntry(name)) << name;
  }
}

const std::wstring kRoot = L"C:\\data\\tree";
const std::wstring kOutside = L"C:\\Users\\alice\\Documents";
const std::wstring kCanary = kOutside + L"\\thesis.docx";

// A tree to remove, with a canary outside it that must survive.
class TreeTest : public MachineTest {
 protected:
  TreeTest() {
    machine.AddFile(kCanary, L"years of work");
    machine.AddFile(L"C:\\data\\sibling.txt");
  }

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
      if (node.path.rfind(L"C:\\data", 0) == 0) remains.push_back(node.path);
    }
    return remains;
  }

  bool CanarySafe() const { return machine.Content(kCanary) == L"years of work"; }

  const std::wstring x = L"\\\\?\\" + kRoot;  // the walk's own form of the root
};

TEST_F(TreeTest, RemovesAFolderThatHoldsNothing) {
  machine.AddFolder(kRoot);
  EXPECT_TRUE(DeleteDirectoryTree(kRoot.c_str()));
  EXPECT_THAT(Remains(), ElementsAre(L"C:\\data", L"C:\\data\\sibling.txt"));
}

TEST_F(TreeTest, RemovesEveryLevelDeepestFirstAndTheFolderLast) {
  AddTree();
  EXPECT_TRUE(DeleteDirectoryTree(kRoot.c_str()));
  EXPECT_THAT(Remains(), ElementsAre(L"C:\\data", L"C:\\data\\sibling.txt"));
  EXPECT_THAT(
      machine.CallTexts({"DeleteFileW", "RemoveDirectoryW", "_wchmod"}),
      ElementsAre(L"DeleteFileW(" + x + L"\\a.txt)", L"_wchmod(" + x + L"\\b.txt, 128)",
                  L"DeleteFileW(" + x + L"\\b.txt)", L"DeleteFileW(" + x + L"\\sub\\c.txt)",
                  L"_wchmod(" + x + L"\\sub\\deeper\\d.txt, 128)",
                  L"DeleteFileW(" + x + L"\\sub\\deeper\\d.txt)",
                  L"RemoveDirectoryW(" + x + L"\\sub\\deeper)",
                  L"RemoveDirectoryW(" + x + L"\\sub\\empty)", L"RemoveDirectoryW(" + x + L"\\sub)",
                  L"DeleteFileW(" + x + L"\\z.txt)", L"RemoveDirectoryW(" + x + L")"));
  EXPECT_EQ(machine.OpenSearches(), 0u);
}

TEST_F(TreeTest, TakesTheComposedFormWithDoubledAndForwardSeparators) {
  AddTree();
  EXPECT_TRUE(DeleteDirectoryTree(L"C:\\data\\\\tree/sub/..//."));
  EXPECT_THAT(Remains(), ElementsAre(L"C:\\data", L"C:\\data\\sibling.txt"));
}

struct StopCase {
  const char* name;
  std::function<void(FakeMachine&)> arrange;
  std::vector<std::wstring> remains;  // below C:\data, besides sibling.txt
};

class TreeStopTest : public TreeTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(TreeStopTest, StopsAtTheFirstEntryThatCannotGoAndKeepsItsAncestors) {
  AddTree();
  GetParam().arrange(machine);
  EXPECT_FALSE(DeleteDirectoryTree(kRoot.c_str()));
  std::vector<std::wstring> expected = GetParam().remains;
  expected.insert(expected.begin(), L"C:\\data");
  expected.push_back(L"C:\\data\\sibling.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Remains(), expected);
  EXPECT_EQ(machine.OpenSearches(), 0u);
}

const std::wstring T = kRoot;

INSTANTIATE_TEST_SUITE_P(
    Failures, TreeStopTest,
    ::testing::Values(
        StopCase{"locked_file_in_the_middle",
                 [](FakeMachine& m) { m.Lock(T + L"\\sub\\c.txt"); },
                 {T, T + L"\\sub", T + L"\\sub\\c.txt", T + L"\\sub\\deeper",
                  T + L"\\sub\\deeper\\d.txt", T + L"\\sub\\empty", T + L"\\z.txt"}},
        StopCase{"read_only_bit_that_will_not_clear",
                 [](FakeMachine& m) { m.FailOp("_wchmod"); },
                 {T, T + L"\\b.txt", T + L"\\sub", T + L"\\sub\\c.txt", T + L"\\sub\\deeper",
                  T + L"\\sub\\deeper\\d.txt", T + L"\\sub\\empty", T + L"\\z.txt"}},
        StopCase{"sub_folder_that_cannot_be_listed",
                 [](FakeMachine& m) { m.FailOp("FindFirstFileW", L"deeper"); },
                 {T, T + L"\\sub", T + L"\\sub\\deeper", T + L"\\sub\\deeper\\d.txt",
                  T + L"\\sub\\empty", T + L"\\z.txt"}},
        StopCase{"listing_error_in_the_middle",
                 // The FindNextFileW that would give b.txt.
                 [](FakeMachine& m) { m.FailCallNumber(6); },
                 {T, T + L"\\b.txt", T + L"\\sub", T + L"\\sub\\c.txt", T + L"\\sub\\deeper",
                  T + L"\\sub\\deeper\\d.txt", T + L"\\sub\\empty", T + L"\\z.txt"}},
        StopCase{"last_remove_directory",
                 [](FakeMachine& m) { m.FailOp("RemoveDirectoryW", L"tree)"); },
                 {T}}),
    CaseName());

TEST_F(TreeTest, AMissingPathOrAFileGivesFalseAndChangesNothing) {
  const Snapshot before = machine.TakeSnapshot();
  EXPECT_FALSE(DeleteDirectoryTree(kRoot.c_str()));
  EXPECT_FALSE(DeleteDirectoryTree(L"C:\\data\\sibling.txt"));
  EXPECT_EQ(machine.TakeSnapshot(), before);
}

struct ListingCase {
  const char* name;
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

TEST_P(TreeLinkTest, RemovesLinksAsLinksAndNeverWhatTheyPointAt) {
  GetParam().arrange(machine);
  EXPECT_EQ(DeleteDirectoryTree(kRoot.c_str()), GetParam().result);
  EXPECT_TRUE(CanarySafe());
  EXPECT_TRUE(machine.HasPath(kOutside));
  EXPECT_FALSE(machine.HasPath(kRoot));
}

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

TEST_F(TreeTest, ReadOnlyCanaryBehindAFileLinkKeepsItsAttribute) {
  machine.AddFile(kCanary, L"years of work", os::kFileAttributeReadonly);
  machine.AddLink(kRoot + L"\\thesis.lnk", kCanary, false);
  EXPECT_TRUE(DeleteDirectoryTree(kRoot.c_str()));
  EXPECT_EQ(machine.GetFileAttributesW(kCanary) & os::kFileAttributeReadonly,
            os::kFileAttributeReadonly);
}

TEST_F(TreeTest, RemovesATreeWhosePathsPassTheMaxPathLimit) {
  std::wstring folder = kRoot;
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

}  // namespace
}  // namespace kelvo::testing

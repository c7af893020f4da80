// The existence test (Boost.Filesystem, built without its std::locale conversions) against real
// Windows (Wine): present and absent paths, and an error that is not "not found", whose message
// narrows the path without a codecvt facet.
#include <gtest/gtest.h>

#include <boost/filesystem/exception.hpp>
#include <string>

#include "temp_folder.h"
#include "utilities/platform/machine.h"

namespace {

using kelvo::testing::TempFolder;
using kelvo::utilities::platform::DefaultMachine;

TEST(ExistenceTest, TellsPresentFilesAndFoldersFromAbsentOnes) {
  TempFolder temp;
  ASSERT_TRUE(kelvo::testing::WriteFile(temp.Path() + L"\\file.txt", "x"));
  EXPECT_TRUE(DefaultMachine().files.Exists(temp.Path()));
  EXPECT_TRUE(DefaultMachine().files.Exists(temp.Path() + L"\\"));
  EXPECT_TRUE(DefaultMachine().files.Exists(temp.Path() + L"\\file.txt"));
  EXPECT_FALSE(DefaultMachine().files.Exists(temp.Path() + L"\\absent"));
  EXPECT_FALSE(DefaultMachine().files.Exists(temp.Path() + L"\\absent\\deeper"));
}

TEST(ExistenceTest, AnotherErrorThrowsWithThePathInItsMessage) {
  const std::wstring device = L"\\\\.\\PhysicalDrive0\\Mozilla\\Firefox\\profiles.ini";
  try {
    DefaultMachine().files.Exists(device);
    FAIL() << "no filesystem_error";
  } catch (const boost::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.path1().native(), device);
    EXPECT_NE(error.code().value(), 0);
    const std::string what = error.what();
    EXPECT_EQ(what.rfind("boost::filesystem::status: ", 0), 0u) << what;
    EXPECT_NE(what.find(": \"\\\\.\\PhysicalDrive0\\Mozilla\\Firefox\\profiles.ini\""),
              std::string::npos)
        << what;
  }
}

}  // namespace

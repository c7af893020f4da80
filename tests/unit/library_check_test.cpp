/*
 * Checks that a library file on disk is judged as a PE image without ever being loaded.
 * CheckLibrary reads the file through the fake machine's CreateFileW, GetFileSizeEx and ReadFile,
 * and CheckImageBytes must give the same verdict for the same bytes in memory. Images come from
 * WritePe, and are then truncated, patched at fixed header offsets or built with chosen exports,
 * and each one is matched to one LibraryVerdict. Other tests cover a missing path, a folder at the
 * path, failing file calls and a bound on the number of reads for a large export table.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/machine_test.h"
#include "fake/pe_writer.h"
#include "utilities/system/library_check.h"

namespace kelvo::testing {
namespace {

using ::testing::ElementsAre;
using utilities::system::CheckImageBytes;
using utilities::system::CheckLibrary;
using utilities::system::DescribeVerdict;
using utilities::system::LibraryVerdict;

// Machine values of the COFF file header; a case's host machine must match the image's, or the
// verdict is kWrongMachine.
constexpr std::uint16_t kI386 = os::kImageFileMachineI386;
constexpr std::uint16_t kAmd64 = os::kImageFileMachineAmd64;
const std::string kEntry = "DLLOnUninstallEraseAll";
const std::wstring kLibrary = L"C:\\Program Files (x86)\\Kelvo_Lornavesk\\\\toolbar_uninstall.dll";

using Bytes = std::vector<std::uint8_t>;

// Offsets in the images that WritePe gives (i386 unless said otherwise).
constexpr std::size_t kFileHeader = kPeSignatureOffset + 4;
constexpr std::size_t kCharacteristics = kFileHeader + 18;
// The COFF file header is 20 bytes, so the optional header starts right after it.
constexpr std::size_t kOptionalHeader = kFileHeader + 20;
// 224 is the size of a 32-bit optional header with its 16 data directories, so this offset holds
// only for i386 images.
constexpr std::size_t kSectionTable = kOptionalHeader + 224;
// WritePe puts the export directory at the start of the section data; +20 and +24 in the cases
// below are its function count and name count.
constexpr std::size_t kExportDirectory = kSectionDataOffset;

// The default image, which every case using it expects to be kRunnable on an i386 host.
Bytes Good() { return WritePe(PeImage{}); }

// Callers only pass sizes below the image's length, so resize only drops bytes and never pads with
// zeros.
Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Writes the low `width` bytes of value in little-endian order with no bounds check, so at + width
// must lie inside the image. For example, 0xFFFFFFF0 with width 4 at 0x3C writes F0 FF FF FF.
Bytes Patched(Bytes bytes, std::size_t at, std::uint32_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

// Raw bytes of a narrow string with no terminator, for a file that holds plain text.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The machine defaults to i386, and every other PeImage field keeps its default.
Bytes WithExports(std::vector<PeExport> exports, std::uint16_t machine = kI386) {
  PeImage image;
  image.machine = machine;
  image.exports = std::move(exports);
  return WritePe(image);
}

// One table row: the file's contents, the host machine passed to both checks, and the verdict both
// checks must give; name labels the instantiated test.
struct ImageCase {
  const char* name;
  Bytes bytes;
  std::uint16_t machine;
  LibraryVerdict verdict;
};

class LibraryCheckTest : public MachineTest, public ::testing::WithParamInterface<ImageCase> {};

// The file is added at kStagedLibrary but checked under kLibrary, and on a mismatch the actual
// verdict is printed through DescribeVerdict.
TEST_P(LibraryCheckTest, ReadsTheFileAsDataAndGivesItsVerdict) {
  const ImageCase& c = GetParam();
  machine.AddFile(kStagedLibrary, FileBytes(c.bytes));
  EXPECT_EQ(CheckLibrary(kLibrary, c.machine, kEntry), c.verdict)
      << DescribeVerdict(CheckLibrary(kLibrary, c.machine, kEntry));
  // 0x80000000 is GENERIC_READ, 0x1 is FILE_SHARE_READ and 3 is OPEN_EXISTING: the open is
  // read-only, lets others read meanwhile and never creates the file.
  EXPECT_EQ(machine.CallTexts({"CreateFileW"})[0],
            L"CreateFileW(" + kLibrary + L", 0x80000000, 0x1, 3, 0x0)");
  // Every verdict, each failure included, must leave the handle closed.
  EXPECT_EQ(machine.OpenKernelHandles(), 0u);
  // The image is judged from its bytes alone; no library is loaded.
  EXPECT_EQ(machine.LoadedLibraries().size(), 0u);
  // The same verdict from the bytes in memory, as the fuzzer checks them.
  EXPECT_EQ(CheckImageBytes(c.bytes.data(), c.bytes.size(), c.machine, kEntry), c.verdict);
}

// 0x3C holds the offset of the PE signature, kFileHeader + 2 holds the section count and
// kOptionalHeader + 92 holds a 32-bit header's data-directory count. Setting the machine to amd64
// over a 32-bit optional header gives kNotPe rather than kWrongMachine. A zero function count
// leaves the entry's ordinal out of range, which gives kNoSuchExport.
INSTANTIATE_TEST_SUITE_P(
    Images, LibraryCheckTest,
    ::testing::Values(
        ImageCase{"good_i386", Good(), kI386, LibraryVerdict::kRunnable},
        ImageCase{"good_amd64", WritePe(PeImage{kAmd64}), kAmd64, LibraryVerdict::kRunnable},
        ImageCase{"among_other_exports",
                  WithExports({{"Alpha", ""},
                               {"DLLGetVersion", ""},
                               {kEntry, ""},
                               {"Zeta", ""},
                               {"DllMain", ""}}),
                  kI386, LibraryVerdict::kRunnable},
        ImageCase{"empty", {}, kI386, LibraryVerdict::kNotPe},
        ImageCase{"text", Text("There was a problem starting toolbar_uninstall.dll\r\n"), kI386,
                  LibraryVerdict::kNotPe},
        ImageCase{"mz_without_pe", Patched(Good(), kPeSignatureOffset, 0x4142, 2), kI386,
                  LibraryVerdict::kNotPe},
        ImageCase{"pe_offset_past_the_end", Patched(Good(), 0x3C, 0xFFFFFFF0, 4), kI386,
                  LibraryVerdict::kNotPe},
        ImageCase{"cut_in_the_dos_header", Cut(Good(), 0x3E), kI386, LibraryVerdict::kNotPe},
        ImageCase{"cut_in_the_signature", Cut(Good(), kPeSignatureOffset + 2), kI386,
                  LibraryVerdict::kNotPe},
        ImageCase{"cut_in_the_file_header", Cut(Good(), kFileHeader + 10), kI386,
                  LibraryVerdict::kNotPe},
        ImageCase{"cut_in_the_optional_header", Cut(Good(), kOptionalHeader + 100), kI386,
                  LibraryVerdict::kNotPe},
        ImageCase{"cut_in_the_section_table", Cut(Good(), kSectionTable + 20), kI386,
                  LibraryVerdict::kNotPe},
        ImageCase{"cut_in_the_export_directory", Cut(Good(), kExportDirectory + 30), kI386,
                  LibraryVerdict::kNotPe},
        ImageCase{"cut_in_the_entry_name", Cut(Good(), Good().size() - 1), kI386,
                  LibraryVerdict::kNotPe},
        ImageCase{"amd64_for_an_i386_host", WritePe(PeImage{kAmd64}), kI386,
                  LibraryVerdict::kWrongMachine},
        ImageCase{"i386_for_an_amd64_host", Good(), kAmd64, LibraryVerdict::kWrongMachine},
        // The machine says x86-64, the optional header is a 32-bit one.
        ImageCase{"optional_header_of_the_other_kind", Patched(Good(), kFileHeader, kAmd64, 2),
                  kAmd64, LibraryVerdict::kNotPe},
        ImageCase{"exe_not_dll", WritePe(PeImage{kI386, false}), kI386, LibraryVerdict::kNotDll},
        ImageCase{"no_export_table", WritePe(PeImage{kI386, true, false}), kI386,
                  LibraryVerdict::kNoExportTable},
        ImageCase{"no_data_directories", Patched(Good(), kOptionalHeader + 92, 0, 4), kI386,
                  LibraryVerdict::kNoExportTable},
        ImageCase{"no_such_export", WithExports({{"DllMain", ""}, {"EraseAll", ""}}), kI386,
                  LibraryVerdict::kNoSuchExport},
        ImageCase{"no_exports_at_all", WithExports({}), kI386, LibraryVerdict::kNoSuchExport},
        // Names differ by case only: the loader compares bytes.
        ImageCase{"name_in_another_case", WithExports({{"DllOnUninstallEraseAll", ""}}), kI386,
                  LibraryVerdict::kNoSuchExport},
        ImageCase{"forwarded_export", WithExports({{kEntry, "other.DLLOnUninstallEraseAll"}}),
                  kI386, LibraryVerdict::kForwardedExport},
        // An ordinal past the function table, and a name count far past the file: no read
        // outside it, no long loop.
        ImageCase{"ordinal_past_the_functions", Patched(Good(), kExportDirectory + 20, 0, 4), kI386,
                  LibraryVerdict::kNoSuchExport},
        ImageCase{"name_count_past_the_file", Patched(Good(), kExportDirectory + 24, 0xFFFFFFFF, 4),
                  kI386, LibraryVerdict::kNotPe},
        ImageCase{"section_count_past_the_file", Patched(Good(), kFileHeader + 2, 0xFFFF, 2), kI386,
                  LibraryVerdict::kNotPe}),
    CaseName());

class LibraryReadTest : public MachineTest {};

// A missing file and a missing folder on the way both give kMissing, even when an unrelated file
// exists.
TEST_F(LibraryReadTest, AMissingFileIsMissing) {
  EXPECT_EQ(CheckLibrary(kLibrary, kI386, kEntry), LibraryVerdict::kMissing);
  machine.AddFile(L"C:\\elsewhere.txt");
  EXPECT_EQ(CheckLibrary(L"C:\\no folder\\lib.dll", kI386, kEntry), LibraryVerdict::kMissing);
}

// op names the fake call that is made to fail.
struct ReadFailureCase {
  const char* name;
  std::string op;
};

class LibraryReadFailureTest : public MachineTest,
                               public ::testing::WithParamInterface<ReadFailureCase> {};

// Whether the open, the size query or the read fails, the verdict is kUnreadable, and a handle
// opened before the failing step is still closed.
TEST_P(LibraryReadFailureTest, AFileThatCannotBeReadIsUnreadable) {
  machine.AddFile(kStagedLibrary, FileBytes(Good()));
  machine.FailOp(GetParam().op);
  EXPECT_EQ(CheckLibrary(kLibrary, kI386, kEntry), LibraryVerdict::kUnreadable);
  EXPECT_EQ(machine.OpenKernelHandles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, LibraryReadFailureTest,
                         ::testing::Values(ReadFailureCase{"open", "CreateFileW"},
                                           ReadFailureCase{"size", "GetFileSizeEx"},
                                           ReadFailureCase{"read", "ReadFile"}),
                         CaseName());

// A folder at the path exists but cannot be read as a file, so the verdict is kUnreadable, not
// kMissing.
TEST_F(LibraryReadTest, AFolderUnderTheNameIsUnreadable) {
  machine.AddFolder(kStagedLibrary);
  EXPECT_EQ(CheckLibrary(kLibrary, kI386, kEntry), LibraryVerdict::kUnreadable);
}

TEST_F(LibraryReadTest, ReadsOnlyTheHeadersAndTheExportData) {
  // A large library is not read whole: a handful of small reads find the entry.
  PeImage image;
  // Entry0 to Entry1999, added beside the default entry, make a name table far larger than the
  // headers.
  for (int i = 0; i < 2000; ++i) image.exports.push_back({"Entry" + std::to_string(i), ""});
  machine.AddFile(kStagedLibrary, FileBytes(WritePe(image)));
  EXPECT_EQ(CheckLibrary(kLibrary, kI386, kEntry), LibraryVerdict::kRunnable);
  // Fewer than 60 reads for about 2000 names means the names are not fetched with one call each.
  EXPECT_LT(machine.CountCalls("ReadFile"), 60u);
}

}  // namespace
}  // namespace kelvo::testing

/*
 * Decides whether a file or a byte buffer holds a DLL for a given machine that exports a named
 * entry point where the loader would find it. CheckImage reads the DOS header, the PE file header,
 * the optional header and the section table through an ImageSource. It then binary-searches the
 * export name table and follows the ordinal to the function's address. Image checks every read
 * against the source's size and maps RVAs through the header size and sections set on it, so both
 * must be set before Map is used. CheckLibrary reads through a file handle and turns any failed
 * read into kUnreadable.
 */
#include "utilities/system/library_check.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "utilities/platform/machine.h"

namespace kelvo::utilities::system {
namespace {

namespace os = kelvo::utilities::platform;

// The DLL bit of IMAGE_FILE_HEADER's Characteristics.
constexpr std::uint16_t kImageFileDll = 0x2000;
// The magic numbers of a PE32 and a PE32+ optional header.
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::size_t kDosHeaderBytes = 64;
constexpr std::size_t kFileHeaderBytes = 24;  // "PE\0\0" and IMAGE_FILE_HEADER
constexpr std::size_t kSectionHeaderBytes = 40;
// The export directory's fields read below lie at offsets 20 to 36 of these 40 bytes.
constexpr std::size_t kExportDirectoryBytes = 40;

// Reads `width` bytes at `at` as a little-endian number, last byte first: 0x34 0x12 with width 2
// gives 0x1234. The caller makes sure the bytes are there.
std::uint32_t Little(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i > 0; --i) value = (value << 8) | bytes[at + i - 1];
  return value;
}

struct Section {
  std::uint32_t virtualAddress = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t rawPointer = 0;
};

// The image as the loader would see it: file offsets checked against the file's size, addresses
// (RVAs) mapped to file offsets through the section table.
class Image {
 public:
  // The size is asked of the source once, here, and every later bound is checked against it.
  explicit Image(ImageSource& source) : source_(source), size_(source.Size()) {}

  // Written as count > size_ - offset so that offset plus count cannot wrap around.
  bool Bytes(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) {
    if (offset > size_ || count > size_ - offset) return false;
    return source_.Read(offset, count, out);
  }

  std::optional<std::uint32_t> Number(std::uint64_t offset, std::size_t width) {
    std::vector<std::uint8_t> bytes;
    if (!Bytes(offset, width, bytes)) return std::nullopt;
    return Little(bytes, 0, width);
  }

  // The file offset of `rva` and how many bytes from there belong to the same section (or to
  // the headers) and lie in the file; nullopt when it maps nowhere.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> Map(std::uint64_t rva) const {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> found;
    // An RVA below SizeOfHeaders maps to the same file offset, unless a section holds it; the
    // first section in table order wins. Example: a section at 0x1000 with raw pointer 0x400 and
    // raw size 0x200 maps RVA 0x1010 to offset 0x410, with 0x1F0 bytes left.
    if (rva < headerBytes_) found = std::make_pair(rva, headerBytes_ - rva);
    for (const Section& section : sections_) {
      const std::uint64_t start = section.virtualAddress;
      // Only a section's raw bytes count: an RVA in the part past rawSize maps nowhere.
      if (rva >= start && rva - start < section.rawSize) {
        found = std::make_pair(section.rawPointer + (rva - start), section.rawSize - (rva - start));
        break;
      }
    }
    // The offset must lie inside the file, and the span is then cut at the file's end.
    if (!found || found->first >= size_) return std::nullopt;
    found->second = std::min(found->second, size_ - found->first);
    return found;
  }

  // The whole number must lie within one section's span, not across a section's end.
  std::optional<std::uint32_t> NumberAt(std::uint64_t rva, std::size_t width) {
    const auto where = Map(rva);
    if (!where || where->second < width) return std::nullopt;
    return Number(where->first, width);
  }

  // Must be set, together with the sections, before Map gives anything.
  void SetHeaderBytes(std::uint32_t bytes) { headerBytes_ = bytes; }
  std::vector<Section>& Sections() { return sections_; }

 private:
  ImageSource& source_;
  std::uint64_t size_;
  std::uint32_t headerBytes_ = 0;
  std::vector<Section> sections_;
};

// strcmp(wanted, the name at `rva`): below, equal to or above zero; nullopt when the name runs
// past what can be read.
std::optional<int> CompareName(Image& image, std::uint32_t rva, const std::string& wanted) {
  const auto where = image.Map(rva);
  if (!where) return std::nullopt;
  // Compares at most the wanted name and its NUL, and never past the span that the section holds.
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(wanted.size() + 1, where->second));
  std::vector<std::uint8_t> name;
  if (!image.Bytes(where->first, count, name)) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    const auto want = static_cast<std::uint8_t>(i < wanted.size() ? wanted[i] : '\0');
    if (want != name[i]) return want < name[i] ? -1 : 1;
    if (want == 0) return 0;
  }
  // All bytes that could be read matched, but the span ended before the name's NUL.
  return std::nullopt;
}

// Reads through a handle that it does not own. A read that fails or comes short marks the source
// failed, which CheckLibrary looks at after CheckImage.
class FileSource final : public ImageSource {
 public:
  FileSource(os::Handle file, std::uint64_t size) : file_(file), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) override {
    // A zero-filled buffer of `count` bytes; a zero count reads nothing and succeeds.
    out.assign(count, 0);
    std::uint32_t read = 0;
    if (count != 0 && (!os::Os().files.ReadFile(file_, offset, out, read) || read != count)) {
      failed_ = true;
      return false;
    }
    return true;
  }
  bool Failed() const { return failed_; }

 private:
  os::Handle file_;
  std::uint64_t size_;
  bool failed_ = false;
};

// Reads from memory that it does not own, so `data` must outlive the source.
class MemorySource final : public ImageSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) override {
    if (offset > size_ || count > size_ - offset) return false;
    out.assign(data_ + offset, data_ + offset + count);
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace

LibraryVerdict CheckImage(ImageSource& source, std::uint16_t machine,
                          const std::string& entryPoint) {
  Image image(source);
  std::vector<std::uint8_t> dos;
  // The 64-byte DOS header must start with "MZ"; its field at 0x3C gives the PE header's offset.
  if (!image.Bytes(0, kDosHeaderBytes, dos) || dos[0] != 'M' || dos[1] != 'Z') {
    return LibraryVerdict::kNotPe;
  }
  const std::uint64_t peOffset = Little(dos, 0x3C, 4);
  std::vector<std::uint8_t> header;
  // The offsets below count from the signature: Machine at 4, NumberOfSections at 6,
  // SizeOfOptionalHeader at 20 and Characteristics at 22.
  if (!image.Bytes(peOffset, kFileHeaderBytes, header) ||
      std::memcmp(header.data(), "PE\0\0", 4) != 0) {
    return LibraryVerdict::kNotPe;
  }
  if (Little(header, 4, 2) != machine) return LibraryVerdict::kWrongMachine;
  if ((Little(header, 22, 2) & kImageFileDll) == 0) return LibraryVerdict::kNotDll;
  const std::uint32_t sectionCount = Little(header, 6, 2);
  const std::uint32_t optionalBytes = Little(header, 20, 2);

  // The optional header: its kind must match the machine's.
  const std::uint64_t optionalOffset = peOffset + kFileHeaderBytes;
  std::vector<std::uint8_t> optional;
  // Reads the whole optional header, as long as the file header declares it.
  if (optionalBytes < 2 || !image.Bytes(optionalOffset, optionalBytes, optional)) {
    return LibraryVerdict::kNotPe;
  }
  // Only AMD64 is taken to need PE32+; every other machine must carry a PE32 header.
  const bool plus = machine == os::kImageFileMachineAmd64;
  if (Little(optional, 0, 2) != (plus ? kPe32PlusMagic : kPe32Magic)) {
    return LibraryVerdict::kNotPe;
  }
  // NumberOfRvaAndSizes lies at 92 in PE32 and at 108 in PE32+. The data directories follow it, 8
  // bytes each (RVA, size), and the export directory comes first.
  const std::size_t countAt = plus ? 108 : 92;  // NumberOfRvaAndSizes
  const std::size_t directoriesAt = countAt + 4;
  if (optionalBytes < countAt + 4) return LibraryVerdict::kNotPe;
  // SizeOfHeaders lies at 60 in both kinds; the check above guarantees at least 96 bytes.
  image.SetHeaderBytes(Little(optional, 60, 4));  // SizeOfHeaders
  // At least one directory, and room for the first one's 8 bytes; otherwise there is no export
  // table.
  if (Little(optional, countAt, 4) < 1 || optionalBytes < directoriesAt + 8) {
    return LibraryVerdict::kNoExportTable;
  }
  const std::uint32_t exportRva = Little(optional, directoriesAt, 4);
  const std::uint32_t exportBytes = Little(optional, directoriesAt + 4, 4);
  if (exportRva == 0 || exportBytes == 0) return LibraryVerdict::kNoExportTable;

  std::vector<std::uint8_t> table;
  // The section table follows the optional header, 40 bytes per section; at most 65535 sections
  // can be declared.
  if (!image.Bytes(optionalOffset + optionalBytes,
                   static_cast<std::size_t>(sectionCount) * kSectionHeaderBytes, table)) {
    return LibraryVerdict::kNotPe;
  }
  for (std::size_t i = 0; i < sectionCount; ++i) {
    const std::size_t at = i * kSectionHeaderBytes;
    // VirtualAddress, SizeOfRawData and PointerToRawData lie at 12, 16 and 20.
    image.Sections().push_back(
        Section{Little(table, at + 12, 4), Little(table, at + 16, 4), Little(table, at + 20, 4)});
  }

  // The export directory, and the entry by name as the loader finds it: a binary search of the
  // sorted name table.
  const auto where = image.Map(exportRva);
  std::vector<std::uint8_t> exports;
  // The whole 40-byte directory must lie within the span its RVA maps to.
  if (!where || where->second < kExportDirectoryBytes ||
      !image.Bytes(where->first, kExportDirectoryBytes, exports)) {
    return LibraryVerdict::kNotPe;
  }
  // The three table addresses are RVAs, each mapped entry by entry below.
  const std::uint32_t functionCount = Little(exports, 20, 4);
  const std::uint32_t nameCount = Little(exports, 24, 4);
  const std::uint64_t functions = Little(exports, 28, 4);
  const std::uint64_t names = Little(exports, 32, 4);
  const std::uint64_t ordinals = Little(exports, 36, 4);
  // Signed bounds let high start at -1 when there are no names, so the loop is skipped and the
  // result is kNoSuchExport.
  std::int64_t low = 0;
  std::int64_t high = static_cast<std::int64_t>(nameCount) - 1;
  while (low <= high) {
    const std::int64_t middle = low + (high - low) / 2;
    const auto nameRva = image.NumberAt(names + 4 * static_cast<std::uint64_t>(middle), 4);
    // A name pointer or name that cannot be read makes the whole image kNotPe, not a missing
    // export.
    if (!nameRva) return LibraryVerdict::kNotPe;
    const std::optional<int> order = CompareName(image, *nameRva, entryPoint);
    if (!order) return LibraryVerdict::kNotPe;
    // A negative result means the wanted name sorts before the middle one, so the search goes to
    // the lower half.
    if (*order < 0) {
      high = middle - 1;
    } else if (*order > 0) {
      low = middle + 1;
    } else {
      // The ordinal table gives an index into the function table, taken as it stands.
      const auto ordinal = image.NumberAt(ordinals + 2 * static_cast<std::uint64_t>(middle), 2);
      if (!ordinal) return LibraryVerdict::kNotPe;
      if (*ordinal >= functionCount) return LibraryVerdict::kNoSuchExport;
      const auto address = image.NumberAt(functions + 4 * static_cast<std::uint64_t>(*ordinal), 4);
      if (!address) return LibraryVerdict::kNotPe;
      if (*address == 0) return LibraryVerdict::kNoSuchExport;
      // An address inside the export directory's own range is a forwarder string, not code. With
      // exportRva 0x5000 and exportBytes 0x300, address 0x5120 counts as forwarded.
      if (*address >= exportRva && *address - exportRva < exportBytes) {
        return LibraryVerdict::kForwardedExport;
      }
      return LibraryVerdict::kRunnable;
    }
  }
  return LibraryVerdict::kNoSuchExport;
}

LibraryVerdict CheckImageBytes(const std::uint8_t* data, std::size_t size, std::uint16_t machine,
                               const std::string& entryPoint) {
  MemorySource source(data, size);
  return CheckImage(source, machine, entryPoint);
}

LibraryVerdict CheckLibrary(const std::wstring& path, std::uint16_t machine,
                            const std::string& entryPoint) {
  // Opens for reading, shared only with other readers, without extra flags.
  const os::UniqueFile file(
      os::Os().files.CreateFileW(path, os::kGenericRead, os::kFileShareRead, os::kOpenExisting, 0));
  if (!file.Valid()) {
    const std::uint32_t error = os::Os().files.GetLastError();
    return error == os::kErrorFileNotFound || error == os::kErrorPathNotFound
               ? LibraryVerdict::kMissing
               : LibraryVerdict::kUnreadable;
  }
  std::uint64_t size = 0;
  if (!os::Os().files.GetFileSizeEx(file.Get(), size)) return LibraryVerdict::kUnreadable;
  FileSource source(file.Get(), size);
  const LibraryVerdict verdict = CheckImage(source, machine, entryPoint);
  // A failed read surfaces inside CheckImage as some other verdict, usually kNotPe; here it
  // becomes kUnreadable whatever that verdict was.
  return source.Failed() ? LibraryVerdict::kUnreadable : verdict;
}

const char* DescribeVerdict(LibraryVerdict verdict) {
  switch (verdict) {
    case LibraryVerdict::kRunnable:
      return "runnable";
    case LibraryVerdict::kMissing:
      return "missing";
    case LibraryVerdict::kUnreadable:
      return "cannot be read";
    case LibraryVerdict::kNotPe:
      return "not a valid PE file";
    case LibraryVerdict::kWrongMachine:
      return "built for another machine";
    case LibraryVerdict::kNotDll:
      return "not a DLL";
    case LibraryVerdict::kNoExportTable:
      return "no export table";
    case LibraryVerdict::kNoSuchExport:
      return "entry point not exported";
    case LibraryVerdict::kForwardedExport:
      return "entry point forwarded to another library";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

}  // namespace kelvo::utilities::system

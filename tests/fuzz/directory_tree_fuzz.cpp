// Directory removal on arbitrary trees: true exactly when the tree was there and is gone, nothing
// outside it changed, no handle left open.
//
// The input describes a machine. Its first byte picks how the tree's root is named, what it is
// (a folder, a link, missing, a file), how folders are listed and whether the root is read-only;
// its second byte picks a platform call that fails (0: none). Every further pair of bytes adds
// one entry to a folder of the tree: a folder, a file (read-only, hidden, locked), a link to a
// canary folder or file outside the tree, or a link that points back into the tree or nowhere,
// with a short, long or non-ASCII name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fake/fake_machine.h"
#include "fuzz/require.h"
#include "utilities/filesystem/directory_tree.h"

namespace {

namespace os = kelvo::utilities::platform;
using kelvo::testing::Call;
using kelvo::testing::Differences;
using kelvo::testing::FakeMachine;
using kelvo::testing::Listing;
using kelvo::testing::Snapshot;
using kelvo::utilities::filesystem::DeleteDirectoryTree;

const std::wstring kExtended = L"\\\\?\\";
const std::wstring kOutside = L"C:\\outside";
const std::wstring kCanaryFolder = kOutside + L"\\canary";
const std::wstring kCanaryFile = kOutside + L"\\thesis.docx";
constexpr std::size_t kMostEntries = 96;

using kelvo::testing::Require;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

bool Within(const std::wstring& path, const std::wstring& folder) {
  return path == folder || path.compare(0, folder.size() + 1, folder + L"\\") == 0;
}

// "..\" for every level of `folder` below the drive: from there up to C:\.
std::wstring UpToTheDrive(const std::wstring& folder) {
  std::wstring up;
  for (std::size_t i = 2; i < folder.size(); ++i) {
    if (folder[i] == L'\\') up += L"..\\";
  }
  return up;
}

std::wstring Name(std::size_t number, std::uint8_t style) {
  std::wstring name = L"n" + std::to_wstring(number);
  switch (style & 3) {
    case 1:  // long: a few of these make paths of thousands of units
      name += std::wstring(100 + style, L'l');
      break;
    case 2:
      name += L"\u00e9\u7a0b\uff3b \U0001F600";
      break;
    case 3:
      name += L".x.ro";
      break;
    default:
      break;
  }
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  FakeMachine machine;
  machine.SetCallLimit(200000);
  machine.AddFile(kCanaryFolder + L"\\keep.txt", L"keep");
  machine.AddFile(kCanaryFile, L"years of work", os::kFileAttributeReadonly);
  machine.AddFile(L"C:\\tree\\sibling.txt", L"keep");

  const std::uint8_t shape = input.Next();
  const std::uint8_t fault = input.Next();
  const std::wstring root =
      (shape & 3) == 3 ? L"C:\\tree\\" + std::wstring(240, L'r') : L"C:\\tree\\root";
  std::wstring argument = root;
  if ((shape & 3) == 1) argument = L"C:\\tree\\\\root/.//";
  if ((shape & 3) == 2) argument = kExtended + root;
  const int kind = (shape >> 2) & 7;
  const std::uint32_t rootAttributes = (shape & 0x80) != 0 ? os::kFileAttributeReadonly : 0;
  const Listing listings[] = {Listing::kDotsFirst, Listing::kNoDots, Listing::kDotsLast,
                              Listing::kDotsFirst};
  machine.SetListing(listings[(shape >> 5) & 3]);

  // Whether anything may keep the tree from going: then it may stay, else it must go.
  bool obstacle = fault != 0;
  std::vector<std::wstring> folders;
  std::vector<std::wstring> keepers;  // what may stay with everything in it: locked, read-only
  if (kind <= 3) {
    machine.AddFolder(root, rootAttributes);
    folders.push_back(root);
    obstacle = obstacle || rootAttributes != 0;
  } else if (kind == 4) {
    machine.AddLink(root, kCanaryFolder);
  } else if (kind == 5) {
    machine.AddLink(root, L"C:\\nowhere");
  } else if (kind == 6) {
    obstacle = true;  // missing
  } else {
    machine.AddFile(root, L"a file");
    obstacle = true;
  }

  for (std::size_t number = 0; !folders.empty() && !input.Empty() && number < kMostEntries;
       ++number) {
    const std::uint8_t op = input.Next();
    const std::uint8_t where = input.Next();
    const std::wstring& parent = folders[where % folders.size()];
    const std::wstring path = parent + L"\\" + Name(number, static_cast<std::uint8_t>(where >> 4));
    const bool flagA = (op & 0x10) != 0;
    const bool flagB = (op & 0x20) != 0;
    switch (op & 7) {
      case 0:
      case 1:
        machine.AddFolder(path, flagA && flagB ? os::kFileAttributeReadonly : 0);
        obstacle = obstacle || (flagA && flagB);
        if (flagA && flagB) keepers.push_back(path);
        folders.push_back(path);
        break;
      case 2:
      case 3:
        machine.AddFile(
            path, L"data",
            (flagA ? os::kFileAttributeReadonly : 0) | (flagB ? os::kFileAttributeHidden : 0));
        break;
      case 4:
        if (flagB) {
          machine.AddFolder(path);
          folders.push_back(path);
        } else {
          machine.AddFile(path, L"data", flagA ? os::kFileAttributeReadonly : 0);
        }
        machine.Lock(path);
        keepers.push_back(path);
        obstacle = true;
        break;
      case 5:  // a junction (absolute) or a directory symbolic link (relative) to the canary
        machine.AddLink(path, flagA ? UpToTheDrive(parent) + L"outside\\canary" : kCanaryFolder);
        break;
      case 6:  // a file link to the read-only canary file
        machine.AddLink(path, flagA ? UpToTheDrive(parent) + L"outside\\thesis.docx" : kCanaryFile,
                        false);
        break;
      default:  // a link back to the root (a cycle) or to nothing
        machine.AddLink(path, flagA ? root : L"C:\\nowhere", !flagB);
        break;
    }
  }
  if (fault != 0) machine.FailCallNumber(fault - 1u);

  const Snapshot before = machine.TakeSnapshot();
  const bool there = machine.HasPath(root);
  bool removed = false;
  {
    const os::ScopedMachine scope(machine.Doors());
    removed = DeleteDirectoryTree(argument.c_str());
  }

  Require(removed == (there && !machine.HasPath(root)), "true exactly when the tree went");
  Require(removed || obstacle, "a tree with nothing in its way goes");
  if (fault == 0 && there) {
    // The walk goes on past what stays: only that, what is in it, and the folders above it stay.
    for (const auto& [key, node] : machine.TakeSnapshot().files) {
      if (!Within(node.path, root) || node.path == root) continue;
      bool kept = false;
      for (const std::wstring& keeper : keepers) {
        kept = kept || Within(node.path, keeper) || Within(keeper, node.path);
      }
      Require(kept, "only what is in the way stays, with the folders above it");
    }
  }
  for (const std::wstring& changed : Differences(before, machine.TakeSnapshot())) {
    Require(Within(changed, root), "nothing outside the tree changes");
  }
  for (const Call& call : machine.Calls()) {
    if (call.op == "SetFileInformationByHandle") {
      Require(Within(call.object, root), "every change is made inside the tree");
    }
  }
  Require(machine.OpenFileHandles() == 0, "no handle stays open");
  return 0;
}

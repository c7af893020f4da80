// The uninstaller snippets of docs/integration.md (its blocks fenced as nsis, ini or xml) are the
// ones that the end-to-end rows build and run: each is, line for line, a part of a script under
// tests/e2e/packages marked "docs/integration.md: begin" and "docs/integration.md: end" (its
// common indent removed), and each marked part is one of them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvo::testing {
namespace {

using Lines = std::vector<std::string>;

const std::filesystem::path kTop = LORNAVESK_SOURCE_DIR;

Lines ReadLines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in) << file;
  Lines lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The blocks of a Markdown text fenced as nsis, ini or xml.
std::vector<Lines> FencedBlocks(const Lines& text) {
  std::vector<Lines> blocks;
  bool inside = false;
  for (const std::string& line : text) {
    if (!inside && (line == "```nsis" || line == "```ini" || line == "```xml")) {
      blocks.emplace_back();
      inside = true;
    } else if (inside && line == "```") {
      inside = false;
    } else if (inside) {
      blocks.back().push_back(line);
    }
  }
  return blocks;
}

// The parts of a script between the marks, each without the indent that all its lines share.
std::vector<Lines> MarkedParts(const Lines& script) {
  std::vector<Lines> parts;
  Lines part;
  bool inside = false;
  for (const std::string& line : script) {
    if (line.find("docs/integration.md: end") != std::string::npos) {
      std::size_t indent = std::string::npos;
      for (const std::string& one : part) {
        const std::size_t first = one.find_first_not_of(' ');
        if (first != std::string::npos) indent = std::min(indent, first);
      }
      for (std::string& one : part) one.erase(0, std::min(indent, one.size()));
      parts.push_back(part);
      inside = false;
    } else if (inside) {
      part.push_back(line);
    } else if (line.find("docs/integration.md: begin") != std::string::npos) {
      part.clear();
      inside = true;
    }
  }
  return parts;
}

std::string Shown(const Lines& lines) {
  std::ostringstream out;
  for (const std::string& line : lines) out << "  | " << line << "\n";
  return out.str();
}

bool OneOf(const Lines& lines, const std::vector<Lines>& others) {
  return std::find(others.begin(), others.end(), lines) != others.end();
}

TEST(DocSnippets, AreThePartsThatThePackagesRun) {
  const std::vector<Lines> blocks = FencedBlocks(ReadLines(kTop / "docs" / "integration.md"));
  std::vector<Lines> parts;
  for (const auto& entry : std::filesystem::directory_iterator(kTop / "tests/e2e/packages")) {
    for (const Lines& part : MarkedParts(ReadLines(entry.path()))) {
      EXPECT_TRUE(OneOf(part, blocks)) << "a marked part of " << entry.path().filename().string()
                                       << " is not in docs/integration.md:\n"
                                       << Shown(part);
      parts.push_back(part);
    }
  }
  EXPECT_FALSE(parts.empty()) << "no marked part in tests/e2e/packages";
  for (const Lines& block : blocks) {
    EXPECT_TRUE(OneOf(block, parts))
        << "a snippet of docs/integration.md is run by no package under tests/e2e/packages:\n"
        << Shown(block);
  }
}

// The reading itself, on small texts: a fence of another language is no snippet, and a part's
// common indent goes while its inner indent stays.
TEST(DocSnippets, ReadsFencesAndMarks) {
  EXPECT_EQ(FencedBlocks({"```nsis", "a", "```", "```sh", "b", "```", "```xml", "```"}),
            (std::vector<Lines>{{"a"}, {}}));
  EXPECT_EQ(MarkedParts({"x", "  ; docs/integration.md: begin", "    <a>", "", "      <b/>",
                         "  ; docs/integration.md: end", "y"}),
            (std::vector<Lines>{{"<a>", "", "  <b/>"}}));
}

}  // namespace
}  // namespace kelvo::testing

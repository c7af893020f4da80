// Running the whole program on the installed fake machine, and reading the log it wrote.
#pragma once

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::testing {

// Runs the program with these arguments after its name.
inline int RunProgram(const std::vector<std::wstring>& arguments) {
  std::vector<const wchar_t*> argv = {L"lornavesk_cleanup.exe"};
  for (const std::wstring& argument : arguments) argv.push_back(argument.c_str());
  return driver::Main(static_cast<int>(argv.size()), argv.data());
}

// The log's lines without their milliseconds; checks the byte-order mark, the line ends and
// the milliseconds' column on the way.
inline std::vector<std::wstring> LogLines(const std::string& bytes) {
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  const std::wstring text =
      utilities::text::ToWide(bytes.substr(std::min<std::size_t>(3, bytes.size())));
  std::vector<std::wstring> lines;
  const std::wregex line(L"([ 0-9]{5}[0-9]) ms  (.*)");
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(L"\r\n", start);
    EXPECT_NE(end, std::wstring::npos) << "the last line has no end";
    const std::wstring one = text.substr(start, end - start);
    std::wsmatch match;
    EXPECT_TRUE(std::regex_match(one, match, line)) << utilities::text::ToNarrow(one);
    lines.push_back(match.size() == 3 ? match[2].str() : one);
    if (end == std::wstring::npos) break;
    start = end + 2;
  }
  return lines;
}

}  // namespace kelvo::testing

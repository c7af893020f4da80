// Command specs: the split, the command line that the runner builds and the text conversions,
// each against a plain model of what it must give.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fake/fake_machine.h"
#include "fuzz/require.h"
#include "utilities/process/command_runner.h"

namespace {

namespace os = kelvo::utilities::platform;
using kelvo::testing::Call;
using kelvo::testing::FakeMachine;
using kelvo::utilities::process::RunCommandAndWait;
using kelvo::utilities::process::SplitCommandSpec;
using kelvo::utilities::process::ToNarrow;
using kelvo::utilities::process::ToWide;

using kelvo::testing::Require;

// The model of a split: the runs of units between separators, empty runs dropped.
template <typename Text>
std::vector<Text> Split(const Text& text, typename Text::value_type separator) {
  std::vector<Text> fields;
  Text field;
  for (const auto unit : text) {
    if (unit != separator) {
      field.push_back(unit);
    } else if (!field.empty()) {
      fields.push_back(field);
      field.clear();
    }
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

template <typename Text>
std::ptrdiff_t Count(const Text& text, typename Text::value_type unit) {
  return std::count(text.begin(), text.end(), unit);
}

// The input as a spec: split, joined into a command line, and handed to CreateProcessW.
void CheckSpec(const std::string& spec) {
  const std::vector<std::string> model = Split(spec, ';');
  const std::vector<std::wstring> fields = SplitCommandSpec(spec);
  Require(fields.size() == model.size(), "a field for each run of bytes between ';'");
  for (std::size_t i = 0; i < fields.size() && i < model.size(); ++i) {
    Require(fields[i] == ToWide(model[i]), "each field is its bytes decoded");
  }
  Require(Count(ToWide(spec), L';') == Count(spec, ';'), "only the byte ';' decodes to ';'");

  FakeMachine machine;  // holds no program: nothing can be started
  machine.SetCallLimit(8);
  const os::ScopedMachine scope(machine.Doors());
  Require(!RunCommandAndWait(spec), "nothing is started on a machine without programs");
  if (model.size() < 2) {
    Require(machine.Calls().empty(), "fewer than two fields: no call at all");
    return;
  }
  // CreateProcessW reads the command line up to its first NUL.
  std::wstring line = ToWide(model[0]) + L" " + ToWide(model[1]);
  line = line.substr(0, line.find(L'\0'));
  const std::vector<Call>& calls = machine.Calls();
  Require(calls.size() == 1 && calls[0].op == "CreateProcessW", "one start, nothing else");
  Require(calls[0].args.size() > 1 && calls[0].args[1] == line,
          "the command line is field 1, a space, field 2");
}

// The input as UTF-16, a unit from each pair of bytes: any unit, paired surrogates or not.
void CheckRoundTrip(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  }
  const std::string narrow = ToNarrow(text);
  Require(ToWide(narrow) == text, "ToWide(ToNarrow(w)) == w");
  Require(Count(narrow, ';') == Count(text, L';'), "as many ';' bytes as U+003B units");
  Require(SplitCommandSpec(narrow) == Split(text, L';'), "the fields of w survive the narrow form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckSpec(std::string(reinterpret_cast<const char*>(data), size));
  CheckRoundTrip(data, size);
  return 0;
}

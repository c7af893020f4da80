#include "utilities/process/command_runner.h"

#include <boost/tokenizer.hpp>

#include "utilities/log/run_log.h"
#include "utilities/platform/machine.h"

namespace kelvo::utilities::process {
namespace {

namespace os = kelvo::utilities::platform;

constexpr std::uint32_t kPauseMilliseconds = 100;
constexpr std::uint32_t kCheckMilliseconds = 100;

}  // namespace

std::vector<std::wstring> SplitCommandSpec(const std::string& spec) {
  using Separator = boost::char_separator<char>;
  const Separator separator(";", "", boost::drop_empty_tokens);
  const boost::tokenizer<Separator> tokens(spec, separator);
  std::vector<std::wstring> fields;
  for (const std::string& token : tokens) {
    fields.push_back(ToWide(token));
  }
  return fields;
}

bool RunCommandAndWait(std::string spec) {
  const std::vector<std::wstring> fields = SplitCommandSpec(spec);
  if (fields.size() < 2) {
    return false;
  }

  const std::wstring line = fields[0] + L" " + fields[1];
  os::ProcessStart start;
  start.inheritHandles = false;
  start.creationFlags = 0;
  os::ProcessInformation information;
  log::Line({"starting: ", line});
  const std::uint32_t started = log::Now();
  if (!os::Os().processes.CreateProcessW(start, line, information)) {
    log::Line({"could not start it, ", log::Piece::LastError()});
    return false;
  }
  const os::UniqueHandle& process = information.process;

  do {
    os::Os().clock.Sleep(kPauseMilliseconds);
  } while (os::Os().processes.WaitForSingleObject(process.Get(), kCheckMilliseconds) ==
           os::kWaitTimeout);

  // Asked only for the log, so that a run without it makes the calls it always made.
  if (log::Active()) {
    const std::uint32_t waited = log::Now() - started;
    std::uint32_t exitCode = 0;
    if (os::Os().processes.GetExitCodeProcess(process.Get(), exitCode)) {
      log::Line({"it ended after ", waited, " ms, exit code ", exitCode});
    } else {
      log::Line({"it ended after ", waited, " ms, exit code unknown, ", log::Piece::LastError()});
    }
  }

  information.process.Reset();
  information.thread.Reset();
  return true;
}

}  // namespace kelvo::utilities::process

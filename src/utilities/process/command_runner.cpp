#include "utilities/process/command_runner.h"

#include <utility>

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

RunEnd RunCommand(std::string spec, std::optional<std::uint32_t> limitMilliseconds) {
  const std::vector<std::wstring> fields = SplitCommandSpec(spec);
  if (fields.size() < 2) {
    return RunEnd::kNotStarted;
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
    return RunEnd::kNotStarted;
  }
  const os::UniqueHandle& process = information.process;

  // The clock is read only for a limit, so that a wait without one makes the calls it always
  // made. The difference of two tick counts is right across their wrap-around.
  const std::uint32_t limitStart = limitMilliseconds ? os::Os().clock.GetTickCount() : 0;
  std::uint32_t waited = 0;
  bool ended = false;
  for (;;) {
    os::Os().clock.Sleep(kPauseMilliseconds);
    if (os::Os().processes.WaitForSingleObject(process.Get(), kCheckMilliseconds) !=
        os::kWaitTimeout) {
      ended = true;
      break;
    }
    if (limitMilliseconds) {
      waited = os::Os().clock.GetTickCount() - limitStart;
      if (waited >= *limitMilliseconds) {
        break;
      }
    }
  }

  // Asked only for the log, so that a run without it makes the calls it always made.
  if (log::Active()) {
    if (!ended) {
      const std::uint32_t id = os::Os().processes.GetProcessId(process.Get());
      if (id != 0) {
        log::Line({"it is still running after ", waited, " ms (process ", id, "): ", line,
                   "; the run goes on without it"});
      } else {
        log::Line({"it is still running after ", waited, " ms (process ID unknown, ",
                   log::Piece::LastError(), "): ", line, "; the run goes on without it"});
      }
    } else {
      const std::uint32_t ms = log::Now() - started;
      std::uint32_t exitCode = 0;
      if (os::Os().processes.GetExitCodeProcess(process.Get(), exitCode)) {
        log::Line({"it ended after ", ms, " ms, exit code ", exitCode});
      } else {
        log::Line({"it ended after ", ms, " ms, exit code unknown, ", log::Piece::LastError()});
      }
    }
  }

  // Closing the handles leaves a process that is still running alone.
  information.process.Reset();
  information.thread.Reset();
  return ended ? RunEnd::kEnded : RunEnd::kStillRunning;
}

bool RunCommandAndWait(std::string spec) {
  return RunCommand(std::move(spec), std::nullopt) != RunEnd::kNotStarted;
}

}  // namespace kelvo::utilities::process

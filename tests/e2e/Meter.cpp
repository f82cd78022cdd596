/*
 * Starts metersim in the test's folder with its profile written there, waits until its pty link
 * exists, and reads its log back. After StopAndLog the process is stopped once, so the destructor
 * skips it. Commands stops the meter first and keeps what follows " = " on each log line.
 * RunUpdater builds a meterupdate --cli command line with one --port per link and returns status
 * and output.
 */
#include "e2e/Meter.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace mu::test {

Meter::Meter(const TempDir& dir, const std::string& name, const std::string& profile,
             std::vector<std::string> extraArgs) {
  link_ = (dir / name).string();
  log_ = (dir / (name + ".log")).string();
  const std::string profilePath = (dir / (name + ".profile")).string();
  std::ofstream(profilePath) << profile << "\n";
  std::vector<std::string> args = {MeterSim(),  "--pty", link_, "--profile",
                                   profilePath, "--log", log_};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  process_ = std::make_unique<Process>(args);
  // Returning only once the link exists lets the updater open it right away; after 10 seconds
  // without it the constructor throws.
  if (!WaitForPath(link_, std::chrono::seconds(10)))
    throw std::runtime_error("metersim did not start: " + name);
}

Meter::~Meter() {
  // Stops only if StopAndLog has not already done so.
  if (!stopped_) process_->Stop();
}

std::string Meter::LogSoFar() const {
  std::ifstream in(log_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Meter::StopAndLog() {
  // Stopping first lets the meter finish writing its log; later calls just read the file again.
  if (!stopped_) {
    process_->Stop();
    stopped_ = true;
  }
  std::ifstream in(log_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Meter::Commands() {
  std::istringstream lines(StopAndLog());
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) {
    // "  0.644 = A.1000": a command taken in.
    auto at = line.find(" = ");
    // Lines without " = " are skipped.
    if (at != std::string::npos) out.push_back(line.substr(at + 3));
  }
  return out;
}

RunResult RunUpdater(const std::filesystem::path& folder,
                     const std::vector<std::pair<int, std::string>>& ports,
                     std::vector<std::string> extraArgs, std::chrono::milliseconds timeout) {
  std::vector<std::string> args = {MeterUpdate(),   "--cli",           "--folder",
                                   folder.string(), "--delay-divisor", "10"};
  for (const auto& [com, link] : ports) {
    args.push_back("--port");
    // Each pair becomes, for example, "--port 3=<link path>".
    args.push_back(std::to_string(com) + "=" + link);
  }
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  Process p(args);
  int status = p.Wait(timeout);
  return {status, p.Out(), p.Err()};
}

}  // namespace mu::test

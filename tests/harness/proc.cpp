#include "harness/proc.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace quillmar::harness {

namespace fs = std::filesystem;

std::optional<ProcessStat> process_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name in parentheses may itself hold spaces and parentheses: the fields start
  // after the last ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  std::istringstream fields(line.substr(close + 2));
  std::vector<std::string> f;
  for (std::string field; fields >> field;) f.push_back(field);
  if (f.size() < 20) return std::nullopt;
  ProcessStat stat;
  stat.state = f[0].empty() ? '?' : f[0][0];
  stat.parent = static_cast<pid_t>(std::stol(f[1]));
  stat.cpu_ticks = std::stoull(f[11]) + std::stoull(f[12]);  // fields 14 and 15
  stat.start_ticks = std::stoull(f[19]);                     // field 22
  return stat;
}

std::optional<pid_t> parent_of(pid_t pid) {
  auto stat = process_stat(pid);
  if (!stat) return std::nullopt;
  return stat->parent;
}

bool process_alive(pid_t pid) {
  auto stat = process_stat(pid);
  return stat && stat->state != 'Z';
}

std::string executable_name(pid_t pid) {
  std::error_code ec;
  auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (!ec) return target.filename().string();
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string comm;
  std::getline(in, comm);
  return comm.empty() ? "?" : comm;
}

std::map<pid_t, std::uint64_t> thread_runtimes(pid_t pid) {
  std::map<pid_t, std::uint64_t> runtimes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(entry.path() / "schedstat");
    std::uint64_t ns = 0;
    if (in >> ns) runtimes[static_cast<pid_t>(std::stol(entry.path().filename().string()))] = ns;
  }
  return runtimes;
}

std::vector<pid_t> all_processes() {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, ProcessStat> processes;
  for (pid_t pid : all_processes()) {
    if (auto stat = process_stat(pid)) processes.emplace(pid, *stat);
  }
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, stat] : processes) children.emplace(stat.parent, pid);
  std::vector<pid_t> found, pending{root};
  while (!pending.empty()) {
    pid_t parent = pending.back();
    pending.pop_back();
    auto [begin, end] = children.equal_range(parent);
    for (auto it = begin; it != end; ++it) {
      if (processes[it->second].state != 'Z') found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
}

bool runs_web_process(pid_t pid) {
  std::error_code error;
  auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return !error && exe.filename() == "WebKitWebProcess";
}

std::vector<pid_t> web_processes_of(pid_t launcher) {
  std::vector<pid_t> found;
  for (pid_t pid : descendants(launcher)) {
    if (runs_web_process(pid)) found.push_back(pid);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace quillmar::harness

// What /proc tells about the processes of this machine: their parents, states and executables,
// and the trees below them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::harness {

// The fields of /proc/PID/stat that the tests and the benchmarks read.
struct ProcessStat {
  pid_t parent = 0;
  char state = '?';               // 'R', 'S', ..., 'Z' for a zombie not reaped yet
  std::uint64_t cpu_ticks = 0;    // user and system time, in clock ticks (sysconf(_SC_CLK_TCK))
  std::uint64_t start_ticks = 0;  // since boot: with the PID, names one process for good
};

// Nothing once the process has gone (been reaped).
std::optional<ProcessStat> process_stat(pid_t pid);
// The parent of a running process; nothing once it has gone.
std::optional<pid_t> parent_of(pid_t pid);
// Whether the process runs: it exists and is no zombie.
bool process_alive(pid_t pid);
// The file name of the process's executable, which unlike its comm is not cut at 15 characters
// (the comm when the executable can't be read; "?" when neither can).
std::string executable_name(pid_t pid);

// Each thread's time on a CPU so far, in nanoseconds (its schedstat), by thread id: far finer than
// the tick counts of ProcessStat. Empty once the process has gone.
std::map<pid_t, std::uint64_t> thread_runtimes(pid_t pid);

// Every process of the machine, by PID.
std::vector<pid_t> all_processes();
// Every running (non-zombie) descendant of `root`, however deep; `root` itself not included.
std::vector<pid_t> descendants(pid_t root);

// Whether `pid` runs the web engine's page process (WebKitWebProcess).
bool runs_web_process(pid_t pid);
// The web engine's page processes below `launcher`, however deep.
std::vector<pid_t> web_processes_of(pid_t launcher);

}  // namespace quillmar::harness

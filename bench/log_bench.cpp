// Records per second through the whole logger (format, standard output, the log file written and
// flushed per record), against spdlog doing the same work with a flush on every record.
//
// Standard output is pointed at /dev/null for the whole run, so both loggers pay for a real
// write(2) without a terminal's cost; the benchmark report goes to the original standard output.
// Files live in a temporary folder that is removed at the end.
//
//   quillmar_log_bench [--benchmark_repetitions=5 ...]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "logging/log.h"
#include "logging/log_dispatcher.h"
#include "logging/log_setup.h"
#include "logging/rotating_log_file.h"
#include "platform/log_env.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmar;

std::string g_folder;

const logging::LogRecord RECORD{logging::Level::Debug, "quillmar::process",
                                "Creating sidecar /opt/quillmar/lan-server", std::nullopt, std::nullopt, {}};

std::string fresh_folder(const std::string& name) {
  const std::string folder = g_folder + "/" + name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::unique_ptr<logging::LogDispatcher> quillmar_logger(bool with_stdout, std::uint64_t max_size) {
  const std::string folder = fresh_folder("quillmar");
  auto file = logging::RotatingLogFile::open(platform::system_log_env(), folder + "/Quillmar.log", max_size,
                                             logging::MAX_PENDING_LOG_BYTES);
  if (!file) {
    std::fprintf(stderr, "%s\n", file.error().message.c_str());
    std::exit(1);
  }
  std::vector<std::unique_ptr<logging::LogTarget>> targets;
  if (with_stdout) targets.push_back(std::make_unique<logging::StdoutTarget>(platform::system_log_env()));
  targets.push_back(std::move(file.value()));
  return std::make_unique<logging::LogDispatcher>(logging::Level::Trace, std::move(targets), platform::system_log_env());
}

std::shared_ptr<spdlog::logger> spdlog_logger(bool with_stdout) {
  const std::string folder = fresh_folder("spdlog");
  std::vector<spdlog::sink_ptr> sinks;
  if (with_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(folder + "/spdlog.log", true));
  auto logger = std::make_shared<spdlog::logger>(RECORD.target, sinks.begin(), sinks.end());
  logger->set_formatter(std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%d][%H:%M:%S][%n][%l] %v",
                                                                    spdlog::pattern_time_type::utc));
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  return logger;
}

// The launcher's real path: the process-wide logger as the `log` facility installs it, with the
// 40000-byte file and its rotations, reached through logging::emit.
void BM_Quillmar_ProcessLogger(benchmark::State& state) {
  static const bool installed = [] {
    const std::string data_home = fresh_folder("data-home");
    auto result = logging::set_up_logging(logging::LogSettings{}, "com.qe.quillmar", "Quillmar",
                                          [data_home]() -> Result<std::string> { return data_home; },
                                          platform::system_log_env());
    if (!result) std::fprintf(stderr, "%s\n", result.error().message.c_str());
    return result.ok();
  }();
  if (!installed) {
    state.SkipWithError("logger set-up failed");
    return;
  }
  for (auto _ : state) logging::emit(RECORD);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Quillmar_ProcessLogger);

void BM_Quillmar_StdoutAndFile(benchmark::State& state) {
  auto logger = quillmar_logger(true, UINT64_MAX);
  for (auto _ : state) logger->log(RECORD);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Quillmar_StdoutAndFile);

void BM_Spdlog_StdoutAndFile(benchmark::State& state) {
  auto logger = spdlog_logger(true);
  for (auto _ : state) logger->log(spdlog::level::debug, RECORD.message);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Spdlog_StdoutAndFile);

void BM_Quillmar_FileOnly(benchmark::State& state) {
  auto logger = quillmar_logger(false, UINT64_MAX);
  for (auto _ : state) logger->log(RECORD);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Quillmar_FileOnly);

void BM_Spdlog_FileOnly(benchmark::State& state) {
  auto logger = spdlog_logger(false);
  for (auto _ : state) logger->log(spdlog::level::debug, RECORD.message);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Spdlog_FileOnly);

// Prints the console report and, at the end, how each of our figures compares with spdlog's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(bool colour) : ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end() || run.error_occurred) continue;
      // With repetitions, the median stands for the benchmark; without, the single run does.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration && rates_.count(run.run_name.function_name) && !medians_) continue;
      if (median) medians_ = true;
      if (median || run.run_type == Run::RT_Iteration) rates_[run.run_name.function_name] = it->second.value;
    }
  }
  void print_ratios(std::ostream& out) const {
    for (const char* work : {"StdoutAndFile", "FileOnly"}) {
      auto ours = rates_.find(std::string("BM_Quillmar_") + work);
      auto theirs = rates_.find(std::string("BM_Spdlog_") + work);
      if (ours == rates_.end() || theirs == rates_.end()) continue;
      out << work << ": quillmar " << static_cast<long>(ours->second) << " records/s, spdlog "
          << static_cast<long>(theirs->second) << " records/s, ratio " << ours->second / theirs->second << "\n";
    }
  }

 private:
  std::map<std::string, double> rates_;
  bool medians_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string folder = (fs::temp_directory_path() / "quillmar-log-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  g_folder = folder;

  // The loggers write to descriptor 1, which becomes /dev/null; the report keeps the original.
  std::fflush(stdout);
  const int report_fd = ::dup(STDOUT_FILENO);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (report_fd < 0 || null_fd < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0) {
    std::perror("redirecting standard output");
    return 1;
  }
  ::close(null_fd);
  int status = 0;
  {
    __gnu_cxx::stdio_filebuf<char> report_buffer(report_fd, std::ios::out);
    std::ostream report(&report_buffer);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      status = 1;
    } else {
      RatioReporter reporter(::isatty(report_fd) == 1);
      reporter.SetOutputStream(&report);
      reporter.SetErrorStream(&std::cerr);
      benchmark::RunSpecifiedBenchmarks(&reporter);
      reporter.print_ratios(report);
    }
    benchmark::Shutdown();
    report.flush();
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return status;
}

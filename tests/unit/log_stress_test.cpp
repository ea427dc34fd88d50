// Many threads logging through one dispatcher into a small rotating file.
#include <stdlib.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log_dispatcher.h"
#include "logging/rotating_log_file.h"
#include "platform/log_env.h"

namespace quillmar::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using platform::IoStatus;

// The size that RotatingLogFile::open is given as its rotation limit. A normal line is the 37-byte
// prefix plus about 8 to 21 bytes of message and a newline, so only a few dozen fit per file. The
// 16000 records should therefore force many removals.
constexpr std::uint64_t LIMIT = 2000;
constexpr int THREADS = 8;
constexpr int RECORDS_PER_THREAD = 2000;
// Thread 0's records 0, 250, …, 1750 (eight in all) carry LIMIT + 100 x's, so each such line alone
// overruns the limit. This exercises the single-line exemption.
constexpr int OVERSIZED_EVERY = 250;  // on thread 0

// The real file system, watching every write to the log file: after each one the file must be
// within the limit, unless that write put a single line into an empty file. A fixed clock,
// standard output swallowed and standard error kept; every other call goes to the real
// environment.
class WatchingEnv final : public platform::LogEnvWrapper {
 public:
  // Every call not overridden below goes to the system environment through target().
  WatchingEnv() : LogEnvWrapper(platform::system_log_env()) {}

  // Every file the log opens, rotated files included, is wrapped in a WatchedFile so that each
  // write is observed; a failed open returns the real error unchanged.
  Result<std::unique_ptr<platform::AppendFile>> open_for_append(const std::string& path) override {
    auto real = target().open_for_append(path);
    if (!real) return real.error();
    return std::unique_ptr<platform::AppendFile>(std::make_unique<WatchedFile>(*this, std::move(real.value())));
  }
  // Removals are counted as a sign of rotation; the test expects more than 100.
  Result<void> remove_file(const std::string& path) override {
    ++removals;
    return target().remove_file(path);
  }
  // The clock is fixed, so every record's timestamp is the same and matches the date and time in
  // PREFIX.
  system_clock::time_point now() override { return sys_days{2024y / March / 7} + 14h + 2min + 9s; }
  // Standard output is swallowed, and every byte is reported as written with status 0, so the
  // dispatcher sees success.
  IoStatus write_stdout(std::string_view bytes) override { return IoStatus{bytes.size(), 0}; }
  // Standard error is kept under the shared mutex; the test expects it to stay empty, so any
  // problem the logger reports fails it.
  void write_stderr(std::string_view bytes) override {
    std::lock_guard lock(mutex);
    stderr_text += bytes;
  }

  // The mutex guards written, violations and stderr_text. write_some holds it across its size,
  // write, size sequence so that two writes' sizes never mix.
  std::mutex mutex;
  // This spans every file in turn, rotated-out ones included, so whole_records can check that each
  // record arrived once and in order.
  std::string written;  // every byte that reached the file, in order
  // One entry per offending write, worded as "before + written -> after".
  std::vector<std::string> violations;
  std::string stderr_text;
  std::atomic<int> removals{0};

 private:
  // The real file, its size looked at around every write.
  class WatchedFile final : public platform::AppendFileWrapper {
   public:
    WatchedFile(WatchingEnv& env, std::unique_ptr<platform::AppendFile> real)
        : AppendFileWrapper(std::move(real)), env_(env) {}
    IoStatus write_some(std::string_view bytes) override {
      std::lock_guard lock(env_.mutex);
      // The size is read around the real write; only the status.bytes actually written are
      // recorded, so a partial write is judged by what it added.
      const std::uint64_t before = target().size().value();
      IoStatus status = target().write_some(bytes);
      const std::uint64_t after = target().size().value();
      const std::string_view done = bytes.substr(0, status.bytes);
      env_.written += done;
      // The first newline must be the last byte, so the write holds exactly one line. An oversized
      // record written into a fresh file is therefore exempt even at 2100+ bytes.
      const bool one_line_into_empty_file = before == 0 && done.find('\n') == done.size() - 1;
      // For example, a 1990-byte file plus a 50-byte line gives 2040 > 2000, which is recorded as
      // "1990 + 50 bytes -> 2040".
      if (after > LIMIT && !one_line_into_empty_file) {
        env_.violations.push_back(std::to_string(before) + " + " + std::to_string(done.size()) + " bytes -> " +
                                  std::to_string(after));
      }
      return status;
    }

   private:
    WatchingEnv& env_;
  };
};

// This target takes the place of standard output in the dispatcher. It counts lines ending in a
// newline, so the test can check that all 16000 records reached a second target too.
class CountingTarget final : public LogTarget {
 public:
  Result<void> write(const LogLine& line) override {
    if (!line.bytes().empty() && line.bytes().back() == '\n') ++lines;
    return ok();
  }
  std::atomic<int> lines{0};
};

// Deterministic, so whole_records can rebuild the exact expected line from the thread and index it
// parses. For example, thread 2, index 27 gives "t2 n27 x" (27 % 13 = 1 x).
std::string message_for(int thread, int index) {
  const bool oversized = thread == 0 && index % OVERSIZED_EVERY == 0;
  std::string message = "t";
  message += std::to_string(thread);
  message += " n";
  message += std::to_string(index);
  message += ' ';
  message.append(oversized ? LIMIT + 100 : static_cast<std::size_t>(index % 13), 'x');
  return message;
}

// The test expects every line in the file to start with this exact text.
constexpr std::string_view PREFIX = "[2024-03-07][14:02:09][stress][INFO] ";

// Splits `text` into lines and checks each is one whole record, in per-thread order when
// `next_index` is given.
::testing::AssertionResult whole_records(std::string_view text, std::vector<int>* next_index) {
  // A missing final newline means a torn line; empty text passes with no records.
  if (!text.empty() && text.back() != '\n') return ::testing::AssertionFailure() << "text ends inside a line";
  std::size_t start = 0;
  while (start < text.size()) {
    // The text ends in a newline, so find always succeeds inside the loop.
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    int thread = -1, index = -1;
    // The thread and index are parsed only after the prefix and a 't'; if parsing fails they stay
    // -1 and the check below rejects the line.
    if (line.substr(0, PREFIX.size()) == PREFIX && line.size() > PREFIX.size() + 1 && line[PREFIX.size()] == 't') {
      const char* p = line.data() + PREFIX.size() + 1;
      const char* last = line.data() + line.size();
      p = std::from_chars(p, last, thread).ptr;
      if (p + 2 < last && p[0] == ' ' && p[1] == 'n') std::from_chars(p + 2, last, index);
    }
    // The range check runs before message_for, and the whole expected line is rebuilt and
    // compared, so truncated, merged or interleaved lines fail.
    if (thread < 0 || thread >= THREADS || index < 0 || index >= RECORDS_PER_THREAD ||
        std::string(PREFIX) + message_for(thread, index) != line) {
      return ::testing::AssertionFailure() << "not a whole record: " << line.substr(0, 120);
    }
    // Each thread logs its indices in order, so in the combined stream a thread's next index must
    // be exactly one past its last.
    if (next_index != nullptr) {
      if ((*next_index)[thread] != index) {
        return ::testing::AssertionFailure() << "thread " << thread << ": expected record " << (*next_index)[thread]
                                             << ", found " << index;
      }
      ++(*next_index)[thread];
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(LogStress, ThreadsNeverInterleaveAndTheFileStaysWithinTheLimit) {
  std::string folder = (fs::temp_directory_path() / "quillmar-log-stress-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  struct RemoveAtEnd {
    std::string path;
    ~RemoveAtEnd() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{folder};
  const std::string path = folder + "/Quillmar.log";

  WatchingEnv env;
  auto file = RotatingLogFile::open(env, path, LIMIT, 1024 * 1024);
  ASSERT_TRUE(file);
  // A reference is kept before ownership moves into targets, so the count can be read after the
  // threads finish.
  auto counting = std::make_unique<CountingTarget>();
  CountingTarget& stdout_lines = *counting;
  std::vector<std::unique_ptr<LogTarget>> targets;
  targets.push_back(std::move(counting));
  targets.push_back(std::move(file.value()));
  // Trace is the threshold, so the Info records all pass through.
  LogDispatcher logger(Level::Trace, std::move(targets), env);

  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < RECORDS_PER_THREAD; ++i) logger.log(LogRecord{Level::Info, "stress", message_for(t, i), {}, {}, {}});
    });
  }
  // All threads are joined before any check, so the counters and collected text are final.
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(stdout_lines.lines.load(), THREADS * RECORDS_PER_THREAD);
  EXPECT_EQ(env.stderr_text, "");
  EXPECT_TRUE(env.violations.empty()) << env.violations.size() << " writes passed the limit, first: " << env.violations[0];
  EXPECT_GT(env.removals.load(), 100) << "the limit should have forced many rotations";

  std::vector<int> next_index(THREADS, 0);
  // After the whole stream is checked, each thread's next index must reach 2000, proving every
  // record was written once.
  EXPECT_TRUE(whole_records(env.written, &next_index));
  EXPECT_EQ(next_index, std::vector<int>(THREADS, RECORDS_PER_THREAD)) << "every record reached the file once";

  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  // The file left after the last rotation must also hold whole records and be within the limit,
  // unless it is one oversized line.
  const std::string last_file = content.str();
  EXPECT_TRUE(whole_records(last_file, nullptr));
  const bool single_line = last_file.find('\n') == last_file.size() - 1;
  EXPECT_TRUE(last_file.size() <= LIMIT || single_line) << last_file.size();
}

}  // namespace
}  // namespace quillmar::logging

// The log outputs against a real temporary folder, with faults injected through the LogEnv seam.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/line_formatter.h"
#include "logging/log_dispatcher.h"
#include "logging/log_setup.h"
#include "logging/rotating_log_file.h"
#include "platform/log_env.h"
#ifdef _WIN32
#include "platform/win32/utf16.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillmar::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using platform::IoStatus;

const system_clock::time_point INSTANT = sys_days{2024y / March / 7} + 14h + 2min + 9s;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "quillmar-log-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// What one write_some call of the log file does: fail with `error`, or pass at most `limit`
// bytes on to the real file.
struct WriteStep {
  int error = 0;
  std::size_t limit = std::numeric_limits<std::size_t>::max();
};

// The real file system, with faults queued per operation (one entry per call, 0 = the real
// call), a fixed clock, and standard output and standard error kept in memory. Every other call
// goes to the real environment.
class FaultyEnv final : public platform::LogEnvWrapper {
 public:
  FaultyEnv() : LogEnvWrapper(platform::system_log_env()) {}

  std::deque<int> open_faults;
  std::deque<int> remove_faults;
  std::deque<int> mkdir_faults;
  std::deque<WriteStep> file_writes;
  int stdout_error = 0;
  std::string stdout_text;
  std::string stderr_text;
  system_clock::time_point clock = INSTANT;
  steady_clock::time_point monotonic{};
  int removals = 0;
  std::vector<std::string> removed;   // each deleted file's content, read just before the deletion
  std::function<void()> on_file_id;  // runs before every look-up of which file a path names

  Result<std::unique_ptr<platform::AppendFile>> open_for_append(const std::string& path) override {
    if (int error = next_fault(open_faults)) return make_error(platform::errno_text(error));
    auto real = target().open_for_append(path);
    if (!real) return real.error();
    return std::unique_ptr<platform::AppendFile>(std::make_unique<FaultyFile>(*this, std::move(real.value())));
  }
  Result<std::optional<platform::FileId>> file_id(const std::string& path) override {
    if (on_file_id) on_file_id();
    return target().file_id(path);
  }
  Result<void> remove_file(const std::string& path) override {
    ++removals;
    if (int error = next_fault(remove_faults)) return make_error(platform::errno_text(error));
    std::string content = read_file(path);
    auto result = target().remove_file(path);
    if (result) removed.push_back(std::move(content));
    return result;
  }
  Result<void> create_directories(const std::string& path) override {
    if (int error = next_fault(mkdir_faults)) return make_error(platform::errno_text(error));
    return target().create_directories(path);
  }
  system_clock::time_point now() override { return clock; }
  steady_clock::time_point monotonic_now() override { return monotonic; }
  IoStatus write_stdout(std::string_view bytes) override {
    if (stdout_error != 0) return IoStatus{0, stdout_error};
    stdout_text += bytes;
    return IoStatus{bytes.size(), 0};
  }
  void write_stderr(std::string_view bytes) override { stderr_text += bytes; }

 private:
  // The real file, its writes taken from file_writes.
  class FaultyFile final : public platform::AppendFileWrapper {
   public:
    FaultyFile(FaultyEnv& env, std::unique_ptr<platform::AppendFile> real)
        : AppendFileWrapper(std::move(real)), env_(env) {}
    IoStatus write_some(std::string_view bytes) override {
      WriteStep step;
      if (!env_.file_writes.empty()) {
        step = env_.file_writes.front();
        env_.file_writes.pop_front();
      }
      if (step.error != 0) return IoStatus{0, step.error};
      return target().write_some(bytes.substr(0, std::min(step.limit, bytes.size())));
    }

   private:
    FaultyEnv& env_;
  };

  static int next_fault(std::deque<int>& faults) {
    if (faults.empty()) return 0;
    int error = faults.front();
    faults.pop_front();
    return error;
  }
};

// A line of exactly `length` bytes, its line feed included, that says which one it is.
std::string numbered_line(std::size_t index, std::size_t length) {
  std::string line = std::to_string(index) + ":";
  line.resize(length - 1, 'x');
  return line + "\n";
}

// ---- Size rule of the rotating file -------------------------------------------------------------

struct SizeCase {
  const char* name;
  std::optional<std::size_t> initial_size;  // none: no file yet
  std::uint64_t size_after_open;
  std::vector<std::size_t> line_lengths;
  std::vector<std::uint64_t> size_after_each_line;
  bool initial_content_kept;
  std::vector<std::size_t> lines_in_file;  // indices into line_lengths, in order
  int deletions;                           // of the file, at start and before lines
};

class RotatingFileSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(RotatingFileSizeTest, KeepsOneFileWithinTheLimit) {
  const SizeCase& c = GetParam();
  TempFolder folder;
  FaultyEnv env;
  const std::string path = folder.path() + "/Quillmar.log";
  const std::string initial(c.initial_size.value_or(0), 'a');
  if (c.initial_size) write_file(path, initial);

  auto file = RotatingLogFile::open(env, path, MAX_LOG_FILE_SIZE, MAX_PENDING_LOG_BYTES);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file.value()->current_size(), c.size_after_open);
  EXPECT_EQ(fs::file_size(path), c.size_after_open);

  ASSERT_EQ(c.line_lengths.size(), c.size_after_each_line.size());
  for (std::size_t i = 0; i < c.line_lengths.size(); ++i) {
    ASSERT_TRUE(file.value()->write_bytes(numbered_line(i, c.line_lengths[i])));
    EXPECT_EQ(file.value()->current_size(), c.size_after_each_line[i]) << "after line " << i;
    EXPECT_EQ(fs::file_size(path), c.size_after_each_line[i]) << "after line " << i;
  }

  std::string expected = c.initial_content_kept ? initial : "";
  for (std::size_t i : c.lines_in_file) expected += numbered_line(i, c.line_lengths[i]);
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(env.removals, c.deletions);
  EXPECT_EQ(env.stderr_text, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RotatingFileSizeTest,
    testing::Values(
        SizeCase{"FirstStartCreatesAnEmptyFile", std::nullopt, 0, {}, {}, false, {}, 0},
        SizeCase{"FirstStartThenFilled", std::nullopt, 0, {20, 30}, {20, 50}, false, {0, 1}, 0},
        SizeCase{"ExactlyAtTheLimitAtStartStartsAfresh", 40000, 0, {20}, {20}, false, {0}, 1},
        SizeCase{"OneByteShortAtStartIsAppendedTo", 39999, 39999, {1}, {40000}, true, {0}, 0},
        SizeCase{"TenShortThenTwentyByteLineDeletesFirst", 39990, 39990, {20}, {20}, false, {0}, 1},
        SizeCase{"TwentyShortThenTwentyByteLineFillsExactly", 39980, 39980, {20, 20}, {40000, 20}, false, {1}, 1},
        SizeCase{"OversizedLineIntoEmptyFileIsWrittenWhole", std::nullopt, 0, {50000, 20}, {50000, 20}, false, {1}, 1},
        SizeCase{"OversizedLineIntoNonEmptyFileGetsAFreshFile", 100, 100, {50000}, {50000}, false, {0}, 1},
        SizeCase{"LineOfExactlyTheLimitFitsAnEmptyFile", std::nullopt, 0, {40000, 1}, {40000, 1}, false, {1}, 1},
        SizeCase{"FarBeyondTheLimitAtStart", 123456, 0, {}, {}, false, {}, 1}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(RotatingFile, SizeIsTrackedInMemoryNotReRead) {
  TempFolder folder;
  FaultyEnv env;
  const std::string path = folder.path() + "/Quillmar.log";
  auto file = RotatingLogFile::open(env, path, 100, MAX_PENDING_LOG_BYTES);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file.value()->write_bytes(numbered_line(0, 60)));
  // Another process appends 50 bytes. The writer goes by its own count (60 + 30 <= 100) and
  // appends instead of rotating.
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(50, 'o');
  ASSERT_TRUE(file.value()->write_bytes(numbered_line(1, 30)));
  EXPECT_EQ(read_file(path), numbered_line(0, 60) + std::string(50, 'o') + numbered_line(1, 30));
  EXPECT_EQ(file.value()->current_size(), 90u);
}

// ---- Two launchers appending to one file ----------------------------------------------------------

// POSIX only: Windows keeps a deleted file's name until its last handle closes, so there a deletion
// while the other writer holds the file is no single moment this test could read the file at.
#ifndef _WIN32

// Two writers on one path, each with its own count, as two launchers running at once, writing a
// record a millisecond. Every line
// either of them wrote must end up once in the file or in a file one of them deleted, and a file
// is only deleted by a writer that found it full (its own lines alone would have taken it past
// the limit): none went into a file that had already been deleted, none was thrown away in a file
// another writer had just started.
struct SharedFileCase {
  const char* name;
  std::string turns;  // who writes the next line, repeated: 'a' or 'b'
  // While `b` rotates, between its decision and its look at the path, `a` writes until it has
  // rotated too: the path then names a's fresh file.
  bool a_rotates_first;
  friend void PrintTo(const SharedFileCase& c, std::ostream* out) { *out << c.name; }
};

class SharedLogFileTest : public testing::TestWithParam<SharedFileCase> {};

TEST_P(SharedLogFileTest, NoLineIsLostAndOnlyFullFilesAreDeleted) {
  const SharedFileCase& c = GetParam();
  constexpr std::uint64_t LIMIT = 1000;
  constexpr std::size_t LENGTH = 40;
  constexpr int LINES = 600;
  TempFolder folder;
  const std::string path = folder.path() + "/Quillmar.log";
  std::map<char, FaultyEnv> envs;
  std::map<char, std::unique_ptr<RotatingLogFile>> writers;
  for (char who : {'a', 'b'}) {
    auto opened = RotatingLogFile::open(envs[who], path, LIMIT, MAX_PENDING_LOG_BYTES);
    ASSERT_TRUE(opened) << opened.error().message;
    writers[who] = std::move(opened.value());
  }
  std::map<std::string, int> written;  // line -> how often it was found
  int next = 0;
  auto write = [&](char who) {
    // Records a millisecond apart: each is checked against the file's deletion.
    for (auto& [_, env] : envs) env.monotonic += 1ms;
    std::string line = std::string(1, who) + numbered_line(next++, LENGTH - 1);
    written[line] = 0;
    EXPECT_TRUE(writers[who]->write_bytes(line)) << envs[who].stderr_text;
  };
  if (c.a_rotates_first) {
    envs['b'].on_file_id = [&] {
      for (const int before = envs['a'].removals; envs['a'].removals == before;) write('a');
    };
  }
  while (next < LINES) write(c.turns[next % c.turns.size()]);

  std::vector<std::string> files{read_file(path)};
  for (auto& [who, env] : envs) {
    for (const std::string& content : env.removed) {
      EXPECT_GT(content.size() + LENGTH, LIMIT) << who << " deleted a file that wasn't full:\n" << content;
      files.push_back(content);
    }
    EXPECT_EQ(env.stderr_text, "");
  }
  EXPECT_GE(files.size(), 6u) << "fewer rotations than the test is about";
  for (const std::string& content : files) {
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) ++written[line + "\n"];
  }
  for (const auto& [line, found] : written) EXPECT_EQ(found, 1) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedLogFileTest,
    testing::Values(SharedFileCase{"TurnAbout", "ab", false}, SharedFileCase{"MostlyOne", "aaaaaaab", false},
                    SharedFileCase{"InBursts", std::string(30, 'a') + std::string(30, 'b'), false},
                    SharedFileCase{"TheOtherRotatesFirst", "ab", true}),
    [](const testing::TestParamInfo<SharedFileCase>& info) { return std::string(info.param.name); });

// `a` still holds the file `b` deleted in its own rotation, and the path's new file, b's, has
// already been filled by b: too full for a's next record too. a moves on to b's file and, within
// the same record, deletes that one as well (the path names the file a has open by then) and
// starts a fresh one for its record.
struct NewFileTooFullCase {
  const char* name;
  // Whether a's next record is a millisecond after its last look at its file: then a finds its
  // file deleted and moves on before it counts; otherwise its own count takes it to a rotation,
  // which finds b's file at the path and opens it as it is.
  bool deletion_noticed;
  int rotations_by_a;  // each a look at the path; only the second one finds a's own file there
  friend void PrintTo(const NewFileTooFullCase& c, std::ostream* out) { *out << c.name; }
};

class NewFileTooFullTest : public testing::TestWithParam<NewFileTooFullCase> {};

TEST_P(NewFileTooFullTest, TheRecordGoesIntoAFreshFileAndNothingElseIsLost) {
  const NewFileTooFullCase& c = GetParam();
  constexpr std::uint64_t LIMIT = 1000;
  TempFolder folder;
  const std::string path = folder.path() + "/Quillmar.log";
  std::map<char, FaultyEnv> envs;
  std::map<char, std::unique_ptr<RotatingLogFile>> writers;
  std::map<char, int> path_lookups;
  auto open = [&](char who) {
    envs[who].on_file_id = [&path_lookups, who] { ++path_lookups[who]; };
    auto opened = RotatingLogFile::open(envs[who], path, LIMIT, MAX_PENDING_LOG_BYTES);
    ASSERT_TRUE(opened) << opened.error().message;
    writers[who] = std::move(opened.value());
  };
  int next = 0;
  auto line = [&](char who, std::size_t length) { return std::string(1, who) + numbered_line(next++, length - 1); };
  auto write = [&](char who, const std::string& text) {
    envs[who].monotonic += 1ms;  // each of b's records is checked against its file's deletion
    ASSERT_TRUE(writers[who]->write_bytes(text)) << envs[who].stderr_text;
  };

  open('a');
  std::string first_file;
  for (int i = 0; i < 9; ++i) first_file += line('a', 100);
  ASSERT_TRUE(writers['a']->write_bytes(first_file));  // 900 bytes: a's count and the file's
  open('b');                                           // counts the 900 it finds
  std::string b_line = line('b', 100);
  write('b', b_line);  // 1000: fits
  first_file += b_line;
  std::string second_file;
  for (int i = 0; i < 9; ++i) {
    b_line = line('b', 100);
    write('b', b_line);  // the first one rotates: b deletes the file a still holds
    second_file += b_line;
  }
  ASSERT_EQ(envs['b'].removed, std::vector<std::string>{first_file});
  ASSERT_EQ(read_file(path), second_file) << "b's file, 900 bytes";
  ASSERT_EQ(writers['a']->current_size(), 900u);

  // 150 more bytes pass the limit on a's count (900) and on b's file (900) alike.
  if (c.deletion_noticed) envs['a'].monotonic += 1ms;
  const std::string a_record = line('a', 150);
  path_lookups['a'] = 0;
  ASSERT_TRUE(writers['a']->write_bytes(a_record)) << envs['a'].stderr_text;
  EXPECT_EQ(read_file(path), a_record) << "the record went into a file that was already full";
  EXPECT_EQ(writers['a']->current_size(), a_record.size());
  EXPECT_EQ(path_lookups['a'], c.rotations_by_a);
  EXPECT_EQ(envs['a'].removed, std::vector<std::string>{second_file}) << "a deletes b's full file, and only that";

  // b in turn finds its file deleted and moves on to a's.
  b_line = line('b', 100);
  write('b', b_line);
  EXPECT_EQ(read_file(path), a_record + b_line);
  EXPECT_EQ(envs['b'].removed, std::vector<std::string>{first_file}) << "b deleted a's file";
  for (auto& [who, env] : envs) EXPECT_EQ(env.stderr_text, "") << who;
}

INSTANTIATE_TEST_SUITE_P(Cases, NewFileTooFullTest,
                         testing::Values(NewFileTooFullCase{"InTheSameMillisecond", false, 2},
                                         NewFileTooFullCase{"AMillisecondLater", true, 1}),
                         [](const testing::TestParamInfo<NewFileTooFullCase>& info) {
                           return std::string(info.param.name);
                         });
#endif

// ---- Set-up ---------------------------------------------------------------------------------------

class LoggerSetUpTest : public testing::Test {
 protected:
  Result<std::unique_ptr<LogDispatcher>> build(LogSettings settings = {}) {
    return build_logger(settings, "com.qe.quillmar", "Quillmar", [this]() -> Result<std::string> { return data_home_; },
                        env_);
  }
  // Joined as the launcher joins them on this platform.
  std::string log_folder() const { return data_home_ + SEP + "com.qe.quillmar" + SEP + "logs"; }
  std::string log_path() const { return log_folder() + SEP + "Quillmar.log"; }
  static constexpr char SEP = platform::PATH_SEPARATOR;

  TempFolder folder_;
  std::string data_home_ = folder_.path() + "/data";
  FaultyEnv env_;
};

TEST_F(LoggerSetUpTest, FirstStartCreatesTheFoldersAndAnEmptyFileThenEveryLevelLands) {
  ASSERT_FALSE(fs::exists(data_home_));
  auto logger = build();
  ASSERT_TRUE(logger) << logger.error().message;
  EXPECT_TRUE(fs::is_directory(log_folder()));
  ASSERT_TRUE(fs::is_regular_file(log_path()));
  EXPECT_EQ(fs::file_size(log_path()), 0u);

  logger.value()->log(LogRecord{Level::Trace, "t", "trace", {}, {}, {}});
  logger.value()->log(LogRecord{Level::Error, "t", "error", {}, {}, {}});
  const std::string expected = "[2024-03-07][14:02:09][t][TRACE] trace\n[2024-03-07][14:02:09][t][ERROR] error\n";
  EXPECT_EQ(read_file(log_path()), expected);
  EXPECT_EQ(env_.stdout_text, expected);
  EXPECT_EQ(env_.stderr_text, "");
}

TEST_F(LoggerSetUpTest, ExistingFileIsAppendedTo) {
  fs::create_directories(log_folder());
  write_file(log_path(), "earlier run\n");
  auto logger = build();
  ASSERT_TRUE(logger);
  logger.value()->log(LogRecord{Level::Info, "t", "now", {}, {}, {}});
  EXPECT_EQ(read_file(log_path()), "earlier run\n[2024-03-07][14:02:09][t][INFO] now\n");
}

TEST_F(LoggerSetUpTest, FileNameSettingAndPackageNameGetTheLogExtension) {
  LogSettings settings;
  settings.file_name = "custom.txt";
  ASSERT_TRUE(build(settings));
  EXPECT_TRUE(fs::exists(log_folder() + SEP + "custom.log"));
  EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(LoggerSetUpTest, FilterDropsLessSevereRecords) {
  LogSettings settings;
  settings.level_filter = Level::Warn;
  auto logger = build(settings);
  ASSERT_TRUE(logger);
  logger.value()->log(LogRecord{Level::Info, "t", "dropped", {}, {}, {}});
  logger.value()->log(LogRecord{Level::Warn, "t", "kept", {}, {}, {}});
  EXPECT_EQ(read_file(log_path()), "[2024-03-07][14:02:09][t][WARN] kept\n");
}

TEST_F(LoggerSetUpTest, TimestampIsTakenOncePerRecordForBothTargets) {
  // Every reading of the clock is one second later than the one before; the rest is env_'s.
  class SteppingEnv final : public platform::LogEnvWrapper {
   public:
    using LogEnvWrapper::LogEnvWrapper;
    system_clock::time_point now() override { return INSTANT + seconds(readings++); }
    int readings = 0;
  } stepping(env_);
  auto logger = build_logger(LogSettings{}, "com.qe.quillmar", "Quillmar",
                             [this]() -> Result<std::string> { return data_home_; }, stepping);
  ASSERT_TRUE(logger);
  logger.value()->log(LogRecord{Level::Info, "t", "one", {}, {}, {}});
  logger.value()->log(LogRecord{Level::Info, "t", "two", {}, {}, {}});
  EXPECT_EQ(stepping.readings, 2);
  const std::string expected = "[2024-03-07][14:02:09][t][INFO] one\n[2024-03-07][14:02:10][t][INFO] two\n";
  EXPECT_EQ(env_.stdout_text, expected);
  EXPECT_EQ(read_file(log_path()), expected);
}

struct SetUpFailureCase {
  const char* name;
  enum class Fault { NoDataFolder, FolderNotCreatable, FolderBlockedByFile, FileNotOpenable, FileIsAFolder, RotationFails };
  Fault fault;
  const char* expected;  // "{folder}" and "{path}" stand for the log folder and the log file
};

class LoggerSetUpFailureTest : public LoggerSetUpTest, public testing::WithParamInterface<SetUpFailureCase> {};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_P(LoggerSetUpFailureTest, FailsWithTheFacilityAndTheCause) {
  using Fault = SetUpFailureCase::Fault;
  const SetUpFailureCase& c = GetParam();
  std::string data_home = data_home_;
  switch (c.fault) {
    case Fault::NoDataFolder: break;
    case Fault::FolderNotCreatable: env_.mkdir_faults = {EACCES}; break;
    case Fault::FolderBlockedByFile: write_file(data_home_, "not a folder"); break;
    case Fault::FileNotOpenable: env_.open_faults = {EACCES}; break;
    case Fault::FileIsAFolder: fs::create_directories(log_path()); break;
    case Fault::RotationFails:
      fs::create_directories(log_folder());
      write_file(log_path(), std::string(40000, 'a'));
      env_.remove_faults = {EPERM};
      break;
  }
  platform::UserFolderLookup lookup = [&]() -> Result<std::string> {
    if (c.fault == Fault::NoDataFolder) return make_error("the per-user data folder can't be determined: no HOME");
    return data_home;
  };
  auto logger = build_logger(LogSettings{}, "com.qe.quillmar", "Quillmar", lookup, env_);
  ASSERT_FALSE(logger);
  std::string expected = replace_all(replace_all(c.expected, "{path}", log_path()), "{folder}", log_folder());
  // What the operating system itself says for the two real file-system failures.
#ifdef _WIN32
  expected = replace_all(expected, "{os: a file where a folder must be}", platform::win32::error_text(3));  // ERROR_PATH_NOT_FOUND
  expected = replace_all(expected, "{os: the file is a folder}", platform::win32::error_text(5));  // ERROR_ACCESS_DENIED
#else
  expected = replace_all(expected, "{os: a file where a folder must be}", "Not a directory (os error 20)");
  expected = replace_all(expected, "{os: the file is a folder}", "Is a directory (os error 21)");
#endif
  EXPECT_EQ(logger.error().message, expected);
  if (c.fault == Fault::RotationFails) {
    EXPECT_EQ(fs::file_size(log_path()), 40000u) << "a failed rotation keeps the old file";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LoggerSetUpFailureTest,
    testing::Values(
        SetUpFailureCase{"NoDataFolder", SetUpFailureCase::Fault::NoDataFolder,
                         "logging facility: the per-user data folder can't be determined: no HOME"},
        SetUpFailureCase{"FolderNotCreatable", SetUpFailureCase::Fault::FolderNotCreatable,
                         "logging facility: can't create the log folder {folder}: Permission denied (os error 13)"},
        SetUpFailureCase{"FolderBlockedByFile", SetUpFailureCase::Fault::FolderBlockedByFile,
                         "logging facility: can't create the log folder {folder}: {os: a file where a folder must be}"},
        SetUpFailureCase{"FileNotOpenable", SetUpFailureCase::Fault::FileNotOpenable,
                         "logging facility: can't open the log file {path}: Permission denied (os error 13)"},
        SetUpFailureCase{"FileIsAFolder", SetUpFailureCase::Fault::FileIsAFolder,
                         "logging facility: can't open the log file {path}: {os: the file is a folder}"},
        SetUpFailureCase{"FirstRotationFails", SetUpFailureCase::Fault::RotationFails,
                         "logging facility: can't delete the full log file {path}: Operation not permitted (os error 1)"}),
    [](const testing::TestParamInfo<SetUpFailureCase>& info) { return std::string(info.param.name); });

#ifndef _WIN32
// The log's folder may lie where others can write (XDG_DATA_HOME): what they put at the log's
// path or as its folder never makes the launcher write into a file they chose. The start-up fails
// with the log's own error, and the file a link names keeps what it had.
struct PlantedCase {
  const char* name;
  enum class Plant { LinkToOwnFile, DanglingLink, Fifo, FolderIsALink, FolderOfAnotherUser, FileOfAnotherUser } plant;
  const char* cause;  // after "logging facility: can't open the log file {path}: "
};

class LogFilePlantedTest : public LoggerSetUpTest, public testing::WithParamInterface<PlantedCase> {};

TEST_P(LogFilePlantedTest, StartUpFailsAndNothingIsWrittenElsewhere) {
  using Plant = PlantedCase::Plant;
  const PlantedCase& c = GetParam();
  const bool as_root = ::geteuid() == 0;
  if ((c.plant == Plant::FolderOfAnotherUser || c.plant == Plant::FileOfAnotherUser) && !as_root) {
    GTEST_SKIP() << "only root can give a file to another user";
  }
  const std::string victim = folder_.path() + "/victim.txt";
  write_file(victim, "the user's own\n");
  const std::string elsewhere = folder_.path() + "/elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(fs::path(log_folder()).parent_path());
  if (c.plant != Plant::FolderIsALink) fs::create_directories(log_folder());
  switch (c.plant) {
    case Plant::LinkToOwnFile: fs::create_symlink(victim, log_path()); break;
    case Plant::DanglingLink: fs::create_symlink(folder_.path() + "/created-by-the-link", log_path()); break;
    case Plant::Fifo: ASSERT_EQ(::mkfifo(log_path().c_str(), 0666), 0); break;
    case Plant::FolderIsALink: fs::create_directory_symlink(elsewhere, log_folder()); break;
    case Plant::FolderOfAnotherUser: ASSERT_EQ(::chown(log_folder().c_str(), 65534, 65534), 0); break;
    case Plant::FileOfAnotherUser:
      write_file(log_path(), "");
      ASSERT_EQ(::chown(log_path().c_str(), 65534, 65534), 0);
      break;
  }
  auto logger = build();
  ASSERT_FALSE(logger) << c.name << ": the logger was set up";
  EXPECT_EQ(logger.error().message, "logging facility: can't open the log file " + log_path() + ": " +
                                        replace_all(c.cause, "{folder}", log_folder()));
  EXPECT_EQ(read_file(victim), "the user's own\n");
  EXPECT_FALSE(fs::exists(folder_.path() + "/created-by-the-link"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(env_.stdout_text, "");
}

INSTANTIATE_TEST_SUITE_P(
    Plants, LogFilePlantedTest,
    testing::Values(PlantedCase{"LinkToOwnFile", PlantedCase::Plant::LinkToOwnFile,
                                "it is a symbolic link, which the log never follows"},
                    PlantedCase{"DanglingLink", PlantedCase::Plant::DanglingLink,
                                "it is a symbolic link, which the log never follows"},
                    PlantedCase{"Fifo", PlantedCase::Plant::Fifo, "it is not a regular file"},
                    PlantedCase{"FolderIsALink", PlantedCase::Plant::FolderIsALink,
                                "its folder {folder} is a symbolic link"},
                    PlantedCase{"FolderOfAnotherUser", PlantedCase::Plant::FolderOfAnotherUser,
                                "its folder {folder} belongs to another user (65534)"},
                    PlantedCase{"FileOfAnotherUser", PlantedCase::Plant::FileOfAnotherUser,
                                "it belongs to another user (65534)"}),
    [](const testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });
#endif

TEST(LogExtension, ReplacesWhatFollowsTheLastDotOrAppends) {
  EXPECT_EQ(with_log_extension("Quillmar"), "Quillmar.log");
  EXPECT_EQ(with_log_extension("Quillmar.exe"), "Quillmar.log");
  EXPECT_EQ(with_log_extension("archive.tar.gz"), "archive.tar.log");
  EXPECT_EQ(with_log_extension("trailing."), "trailing.log");
  EXPECT_EQ(with_log_extension("Quillmar.log"), "Quillmar.log");
}

// ---- Failures while writing ----------------------------------------------------------------------

class LogWriteFailureTest : public LoggerSetUpTest {
 protected:
  void SetUp() override {
    auto logger = build();
    ASSERT_TRUE(logger) << logger.error().message;
    logger_ = std::move(logger.value());
  }
  static LogRecord info(std::string message) { return LogRecord{Level::Info, "quillmar", std::move(message), {}, {}, {}}; }
  static std::string line(const std::string& message) { return "[2024-03-07][14:02:09][quillmar][INFO] " + message + "\n"; }

  std::unique_ptr<LogDispatcher> logger_;
};

TEST_F(LogWriteFailureTest, FailedWriteIsReportedExactlyAndTheBytesGoAheadOfTheNextRecord) {
  env_.file_writes = {WriteStep{EIO}};
  logger_->log(info("first"));
  EXPECT_EQ(env_.stderr_text,
            "Error performing logging.\n"
            "\tattempted to log: [2024-03-07][14:02:09][quillmar][INFO] first\n"
            "\trecord: LogRecord { level: INFO, target: \"quillmar\", message: \"first\", file: none, line: none, "
            "key_values: {} }\n"
            "\tlogging error: can't write to the log file " +
                log_path() + ": Input/output error (os error 5)");
  EXPECT_EQ(read_file(log_path()), "");
  EXPECT_EQ(env_.stdout_text, line("first")) << "standard output still gets the record";

  const std::string report = env_.stderr_text;
  logger_->log(info("second"));
  EXPECT_EQ(read_file(log_path()), line("first") + line("second"));
  EXPECT_EQ(env_.stdout_text, line("first") + line("second"));
  EXPECT_EQ(env_.stderr_text, report) << "the recovery reports nothing more";
}

struct WriteFaultCase {
  const char* name;
  std::size_t initial_size;
  std::deque<int> open_faults;
  std::deque<int> remove_faults;
  std::deque<WriteStep> file_writes;
  std::vector<std::string> errors;  // the "logging error" text of each failed record, in order; {path}
  bool initial_content_kept;
};

class LogWriteFaultTest : public LogWriteFailureTest, public testing::WithParamInterface<WriteFaultCase> {
 protected:
  void SetUp() override {
    fs::create_directories(log_folder());
    write_file(log_path(), std::string(GetParam().initial_size, 'a'));
    LogWriteFailureTest::SetUp();
  }
};

TEST_P(LogWriteFaultTest, NothingIsLostAndEachFailureIsReportedOnce) {
  const WriteFaultCase& c = GetParam();
  env_.open_faults = c.open_faults;
  env_.remove_faults = c.remove_faults;
  env_.file_writes = c.file_writes;

  const std::vector<std::string> messages = {"first", "second", "third"};
  std::string expected_stderr;
  std::size_t error_index = 0;
  for (const std::string& message : messages) {
    const std::size_t before = env_.stderr_text.size();
    logger_->log(info(message));
    if (env_.stderr_text.size() != before) {
      ASSERT_LT(error_index, c.errors.size()) << "unexpected report: " << env_.stderr_text.substr(before);
      expected_stderr += "Error performing logging.\n\tattempted to log: " + line(message).substr(0, line(message).size() - 1) +
                         "\n\trecord: " + describe_record(info(message)) + "\n\tlogging error: " +
                         replace_all(c.errors[error_index++], "{path}", log_path());
    }
  }
  EXPECT_EQ(error_index, c.errors.size());
  EXPECT_EQ(env_.stderr_text, expected_stderr);

  std::string expected_file = c.initial_content_kept ? std::string(c.initial_size, 'a') : "";
  for (const std::string& message : messages) expected_file += line(message);
  EXPECT_EQ(read_file(log_path()), expected_file);
  EXPECT_EQ(env_.stdout_text, line("first") + line("second") + line("third"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LogWriteFaultTest,
    testing::Values(
        WriteFaultCase{"WriteFails", 0, {}, {}, {WriteStep{EIO}},
                       {"can't write to the log file {path}: Input/output error (os error 5)"}, true},
        WriteFaultCase{"WriteFailsTwice", 0, {}, {}, {WriteStep{EIO}, WriteStep{ENOSPC}},
                       {"can't write to the log file {path}: Input/output error (os error 5)",
                        "can't write to the log file {path}: No space left on device (os error 28)"},
                       true},
        WriteFaultCase{"ShortWriteThenFailureWritesNoByteTwice", 0, {}, {}, {WriteStep{0, 10}, WriteStep{ENOSPC}},
                       {"can't write to the log file {path}: No space left on device (os error 28)"}, true},
        WriteFaultCase{"InterruptedAndShortWritesAreCompleted", 0, {}, {},
                       {WriteStep{EINTR}, WriteStep{0, 3}, WriteStep{EINTR}, WriteStep{EINTR}, WriteStep{0, 1}},
                       {},
                       true},
        WriteFaultCase{"DeleteFailsOnRotation", 39990, {}, {EACCES}, {},
                       {"can't delete the full log file {path}: Permission denied (os error 13)"}, false},
        WriteFaultCase{"ReopenFailsAfterRotation", 39990, {EACCES}, {}, {},
                       {"can't open the log file {path}: Permission denied (os error 13)"}, false},
        WriteFaultCase{"OpenFailsTwice", 39990, {EACCES, EMFILE}, {}, {},
                       {"can't open the log file {path}: Permission denied (os error 13)",
                        "can't open the log file {path}: Too many open files (os error 24)"},
                       false},
        // 39950 + 45 fits, so the first record fails as a plain write; with it pending, the second
        // record would pass the limit and rotates first.
        WriteFaultCase{"PendingBytesCountTowardsTheLimit", 39950, {}, {}, {WriteStep{EIO}},
                       {"can't write to the log file {path}: Input/output error (os error 5)"}, false}),
    [](const testing::TestParamInfo<WriteFaultCase>& info) { return std::string(info.param.name); });

TEST_F(LogWriteFailureTest, StdoutWithoutAHandleCountsAsWritten) {
  for (int error : {EBADF, EINVAL, EPIPE}) {
    env_.stdout_error = error;
    logger_->log(info("quiet"));
  }
  EXPECT_EQ(env_.stderr_text, "");
  EXPECT_EQ(read_file(log_path()), line("quiet") + line("quiet") + line("quiet"));
}

TEST_F(LogWriteFailureTest, OtherStdoutFailuresAreReportedAndTheFileStillGetsTheRecord) {
  env_.stdout_error = EIO;
  logger_->log(info("loud"));
  EXPECT_EQ(env_.stderr_text,
            "Error performing logging.\n\tattempted to log: [2024-03-07][14:02:09][quillmar][INFO] loud\n\trecord: " +
                describe_record(info("loud")) +
                "\n\tlogging error: can't write to standard output: Input/output error (os error 5)");
  EXPECT_EQ(read_file(log_path()), line("loud"));
}

// The report's record line quotes every text of the record: the control characters (0x00 to
// 0x1f and 0x7f) are escaped, tab, line feed and carriage return by name, quote and backslash
// with a backslash; everything else, bytes past ASCII included, stays as it is. The line the
// report says it attempted to log escapes the control characters the same way, and only those.
struct EscapeCase {
  const char* name;
  std::string character;  // the message is "<" + character + ">"
  std::string quoted;     // how the record line shows it between the brackets
  friend void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }
};

class ReportEscapeTest : public LogWriteFailureTest, public testing::WithParamInterface<EscapeCase> {
 protected:
  // The attempted line escapes the control characters only: quote and backslash stay as they are.
  static std::string in_line(const EscapeCase& c) {
    return c.character == "\"" || c.character == "\\" ? c.character : c.quoted;
  }
};

TEST_P(ReportEscapeTest, TheRecordLineEscapesExactlyTheControlCharacters) {
  const EscapeCase& c = GetParam();
  env_.stdout_error = EIO;
  logger_->log(info("<" + c.character + ">"));
  EXPECT_EQ(env_.stderr_text,
            "Error performing logging.\n\tattempted to log: [2024-03-07][14:02:09][quillmar][INFO] <" +
                in_line(c) + ">\n\trecord: LogRecord { level: INFO, target: \"quillmar\", message: \"<" + c.quoted +
                ">\", file: none, line: none, key_values: {} }\n\tlogging error: can't write to standard output: "
                "Input/output error (os error 5)");
}

INSTANTIATE_TEST_SUITE_P(
    Characters, ReportEscapeTest,
    testing::Values(
        EscapeCase{"Nul", std::string(1, '\0'), R"(\u{00})"},
        EscapeCase{"StartOfHeading", "\x01", R"(\u{01})"},
        EscapeCase{"Backspace", "\b", R"(\u{08})"},
        EscapeCase{"Tab", "\t", R"(\t)"},
        EscapeCase{"LineFeed", "\n", R"(\n)"},
        EscapeCase{"VerticalTab", "\v", R"(\u{0b})"},
        EscapeCase{"FormFeed", "\f", R"(\u{0c})"},
        EscapeCase{"CarriageReturn", "\r", R"(\r)"},
        EscapeCase{"Escape", "\x1b", R"(\u{1b})"},
        EscapeCase{"LastControlCharacter", "\x1f", R"(\u{1f})"},
        EscapeCase{"EveryOtherControlCharacter",
                   std::string("\x02\x03\x04\x05\x06\x07\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1c"
                               "\x1d\x1e"),
                   R"(\u{02}\u{03}\u{04}\u{05}\u{06}\u{07}\u{0e}\u{0f}\u{10}\u{11}\u{12}\u{13}\u{14}\u{15}\u{16})"
                   R"(\u{17}\u{18}\u{19}\u{1a}\u{1c}\u{1d}\u{1e})"},
        EscapeCase{"SpaceStaysAsItIs", " ", " "},
        EscapeCase{"Quote", "\"", R"(\")"},
        EscapeCase{"Backslash", "\\", R"(\\)"},
        EscapeCase{"SingleQuoteStaysAsItIs", "'", "'"},
        EscapeCase{"TildeStaysAsItIs", "~", "~"},
        EscapeCase{"Delete", "\x7f", R"(\u{7f})"},
        EscapeCase{"FirstByteAfterAsciiStaysAsItIs", "\x80", "\x80"},
        EscapeCase{"LastByteStaysAsItIs", "\xff", "\xff"},
        EscapeCase{"TwoByteCharacterStaysAsItIs", "\xc3\xa9", "\xc3\xa9"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// Every quoted text of the record is escaped alike: target, message, file, keys and values.
TEST_F(LogWriteFailureTest, EveryQuotedFieldOfTheRecordLineIsEscaped) {
  env_.stdout_error = EIO;
  logger_->log(LogRecord{Level::Warn, "t\x7f", "m\x7f", "f\x7f\"", 7, {{"k\x7f", "v\x1f\\"}}});
  const std::string record_line =
      "\n\t" R"(record: LogRecord { level: WARN, target: "t\u{7f}", message: "m\u{7f}", file: "f\u{7f}\"", line: 7, )"
      R"(key_values: {"k\u{7f}": "v\u{1f}\\"} })" "\n\t";
  EXPECT_NE(env_.stderr_text.find(record_line), std::string::npos) << env_.stderr_text;
}

// ---- The bound on pending bytes ------------------------------------------------------------------

TEST(RotatingFilePendingBound, RecordsBeyondTheBoundAreLeftOutAndSaidSoOnce) {
  TempFolder folder;
  FaultyEnv env;
  const std::string path = folder.path() + "/Quillmar.log";
  auto opened = RotatingLogFile::open(env, path, MAX_LOG_FILE_SIZE, 100);
  ASSERT_TRUE(opened);
  RotatingLogFile& file = *opened.value();
  env.file_writes = {WriteStep{EIO}, WriteStep{EIO}, WriteStep{EIO}, WriteStep{EIO}};

  EXPECT_FALSE(file.write_bytes(numbered_line(1, 40)));  // pending 40
  EXPECT_FALSE(file.write_bytes(numbered_line(2, 40)));  // pending 80
  EXPECT_EQ(env.stderr_text, "");
  EXPECT_FALSE(file.write_bytes(numbered_line(3, 40)));  // would be 120: left out
  EXPECT_FALSE(file.write_bytes(numbered_line(4, 40)));  // left out, no second notice
  EXPECT_EQ(file.pending_size(), 80u);
  const std::string notice = "\nlogging: 80 bytes are waiting for the log file " + path +
                             ", which can't be written; further records are left out of the file until it can be "
                             "written again\n";
  EXPECT_EQ(env.stderr_text, notice);

  EXPECT_TRUE(file.write_bytes(numbered_line(5, 40)));  // the file works again
  EXPECT_EQ(env.stderr_text,
            notice + "\nlogging: 2 records (80 bytes) were left out of the log file " + path +
                " while it couldn't be written\n");
  EXPECT_EQ(read_file(path), numbered_line(1, 40) + numbered_line(2, 40) + numbered_line(5, 40));

  // One record larger than the bound is still taken whole when nothing else waits.
  env.file_writes = {WriteStep{EIO}};
  EXPECT_FALSE(file.write_bytes(numbered_line(6, 150)));
  EXPECT_EQ(file.pending_size(), 150u);
  EXPECT_TRUE(file.write_bytes(numbered_line(7, 10)));
  EXPECT_EQ(file.pending_size(), 0u);
  EXPECT_EQ(read_file(path), numbered_line(1, 40) + numbered_line(2, 40) + numbered_line(5, 40) +
                                 numbered_line(6, 150) + numbered_line(7, 10));
}

}  // namespace
}  // namespace quillmar::logging

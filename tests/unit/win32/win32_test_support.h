// What the Windows unit tests share: scratch folders, the test child program, collecting a
// child's events.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/exe_path.h"
#include "platform/win32/utf16.h"
#include "process/command.h"

namespace quillmar::win32_testing {

namespace fs = std::filesystem;

inline std::string utf8(const fs::path& path) { return platform::win32::utf8_from_utf16(path.native()).value(); }

// A fresh folder under the user's temporary folder, removed with everything in it at the end.
// `name` may hold any characters; the folder's own name then ends with it.
class TempFolder {
 public:
  explicit TempFolder(const std::wstring& name = L"") {
    const fs::path base = fs::temp_directory_path();
    for (unsigned attempt = 0; attempt < 1000 && path_.empty(); ++attempt) {
      fs::path candidate = base / (L"quillmar-win32-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(attempt) + name);
      if (::CreateDirectoryW(candidate.c_str(), nullptr)) path_ = candidate;
    }
    if (path_.empty()) ADD_FAILURE() << "no scratch folder could be created";
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The child program of these tests (test_child.cpp), which the build puts beside them.
inline fs::path test_child_path() { return platform::current_exe().value().parent_path() / L"quillmar_win32_test_child.exe"; }

inline process::Command test_child(std::vector<std::string> args) {
  process::Command command;
  command.program = test_child_path();
  command.args = std::move(args);
  return command;
}

// Everything a child wrote, and how it ended.
struct Outcome {
  std::string out;
  std::string err;
  std::vector<std::string> errors;
  std::optional<process::CommandEvent> terminated;
};

inline Outcome collect(process::EventReceiver& events) {
  Outcome outcome;
  while (auto event = events.recv()) {
    switch (event->kind) {
      case process::CommandEvent::Kind::Stdout: outcome.out += event->data; break;
      case process::CommandEvent::Kind::Stderr: outcome.err += event->data; break;
      case process::CommandEvent::Kind::Error: outcome.errors.push_back(event->data); break;
      case process::CommandEvent::Kind::Terminated: outcome.terminated = *event; break;
    }
  }
  return outcome;
}

}  // namespace quillmar::win32_testing

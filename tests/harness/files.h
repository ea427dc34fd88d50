// Temporary folders and the files the tests and the benchmarks read back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::harness {

namespace fs = std::filesystem;

// A fresh folder under /tmp, removed with everything in it when this goes, unless it is to be kept.
struct TempDir {
  TempDir();
  // The folder's name starts with `prefix`.
  explicit TempDir(std::string_view prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path path;
  bool keep = false;  // left in place, for someone to look into afterwards
};

// The whole file; "" when it can't be read.
std::string read_file(const fs::path& path);

// The JSON values of a file of one JSON text a line (as the fixture server writes its events).
// A line that is no JSON, such as a last line still being written, is left out.
std::vector<nlohmann::json> read_json_lines(const fs::path& path);

}  // namespace quillmar::harness

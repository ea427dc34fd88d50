// mkdtemp(3) for the Windows test binary, which the platform-neutral tests use for their scratch
// folders. Force-included into that binary only (windows_tests.cmake); the Linux build uses the C
// library's own.
#pragma once

#ifdef _WIN32
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

// Replaces the trailing "XXXXXX" of `pattern` with random letters and digits and creates that
// folder; returns `pattern`, or nullptr when no new folder could be made.
inline char* mkdtemp(char* pattern) {
  const std::size_t length = std::strlen(pattern);
  if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) return nullptr;
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device entropy;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = length - 6; i < length; ++i) pattern[i] = alphabet[pick(entropy)];
    std::error_code error;
    if (std::filesystem::create_directory(std::filesystem::path(pattern), error)) return pattern;
    if (error) return nullptr;  // anything but "exists already"
  }
  return nullptr;
}
#endif

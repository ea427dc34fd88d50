// A small reader of 64-bit Windows executables (PE32+) for the tests: the few header fields the
// launcher fixes and the whole resource tree, each resource with its type, id, language and bytes.
//
// Every read is bounds-checked: a damaged or foreign file gives an error, never a read past the
// end. Resources named by a string instead of a number are listed with `named` set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quillmar::pe {

inline constexpr std::uint32_t RT_ICON = 3;
inline constexpr std::uint32_t RT_GROUP_ICON = 14;
inline constexpr std::uint32_t RT_VERSION = 16;
inline constexpr std::uint32_t RT_MANIFEST = 24;

struct Resource {
  std::uint32_t type = 0;
  std::uint32_t id = 0;
  std::uint32_t language = 0;
  bool named = false;  // a string name somewhere on its path; `type`/`id` are then 0
  std::string data;
};

struct PeFile {
  std::uint16_t machine = 0;
  std::uint16_t subsystem = 0;
  std::uint64_t stack_reserve = 0;
  std::vector<Resource> resources;  // in the order of the resource tree

  // The resources of one type, id and language; a well-formed file has at most one.
  std::vector<const Resource*> find(std::uint32_t type, std::uint32_t id, std::uint32_t language) const;
};

Result<PeFile> read_pe(std::string_view bytes);
Result<PeFile> read_pe_file(const std::string& path);

// One node of a version resource (VS_VERSIONINFO and everything below it).
struct VersionNode {
  std::u16string key;
  bool is_text = false;
  std::string value;  // the bytes of the value as stored (text: UTF-16LE, terminator included)
  std::vector<VersionNode> children;
};

Result<VersionNode> read_version_node(std::string_view bytes);

// UTF-16 text as ASCII, for comparisons with the expected values; other characters become '?'.
std::string ascii(std::u16string_view text);
// The UTF-16LE value of a text node without its terminating nulls, as ASCII.
std::string text_value(const VersionNode& node);

}  // namespace quillmar::pe

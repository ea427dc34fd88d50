#include "pe_file.h"

#include <fstream>
#include <sstream>

#include "le_bytes.h"

namespace quillmar::pe {
namespace {

struct Section {
  std::uint32_t virtual_address;
  std::uint32_t virtual_size;
  std::uint32_t raw_offset;
  std::uint32_t raw_size;
};

Result<std::uint64_t> file_offset(const std::vector<Section>& sections, std::uint32_t rva, std::uint32_t size) {
  for (const auto& s : sections) {
    if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size) {
      const std::uint32_t within = rva - s.virtual_address;
      if (size > s.raw_size - within) return make_error("data runs past its section");
      return std::uint64_t{s.raw_offset} + within;
    }
  }
  return make_error("an address outside every section");
}

struct TreeWalk {
  const Bytes& bytes;
  const std::vector<Section>& sections;
  std::uint64_t root;        // file offset of the resource section's root directory
  std::uint64_t root_size;   // bytes of the resource data directory
  std::vector<Resource>& out;

  // `level` 0: types, 1: ids, 2: languages.
  Result<void> directory(std::uint32_t offset, int level, Resource path) {
    if (level > 2) return make_error("resource tree deeper than type, id, language");
    const std::uint64_t at = root + offset;
    if (offset >= root_size || !bytes.has(at, 16)) return make_error("resource directory outside the file");
    const unsigned count = bytes.u16(at + 12) + bytes.u16(at + 14);
    if (!bytes.has(at + 16, std::uint64_t{count} * 8)) return make_error("resource entries outside the file");
    for (unsigned i = 0; i < count; ++i) {
      const std::uint64_t entry = at + 16 + std::uint64_t{i} * 8;
      const std::uint32_t name = bytes.u32(entry);
      const std::uint32_t target = bytes.u32(entry + 4);
      Resource next = path;
      const bool named = (name & 0x80000000u) != 0;
      const std::uint32_t id = named ? 0 : name;
      next.named = next.named || named;
      if (level == 0) next.type = id;
      if (level == 1) next.id = id;
      if (level == 2) next.language = id;
      if ((target & 0x80000000u) != 0) {
        if (auto r = directory(target & 0x7FFFFFFFu, level + 1, next); !r) return r;
        continue;
      }
      if (level != 2) return make_error("resource data above the language level");
      const std::uint64_t data_entry = root + target;
      if (target >= root_size || !bytes.has(data_entry, 16)) return make_error("resource data entry outside the file");
      auto data_at = file_offset(sections, bytes.u32(data_entry), bytes.u32(data_entry + 4));
      if (!data_at) return data_at.error();
      if (!bytes.has(*data_at, bytes.u32(data_entry + 4))) return make_error("resource data outside the file");
      next.data = std::string(bytes.slice(*data_at, bytes.u32(data_entry + 4)));
      out.push_back(std::move(next));
    }
    return ok();
  }
};

std::uint64_t aligned4(std::uint64_t offset) { return (offset + 3) & ~std::uint64_t{3}; }

}  // namespace

std::vector<const Resource*> PeFile::find(std::uint32_t type, std::uint32_t id, std::uint32_t language) const {
  std::vector<const Resource*> found;
  for (const auto& r : resources) {
    if (!r.named && r.type == type && r.id == id && r.language == language) found.push_back(&r);
  }
  return found;
}

Result<PeFile> read_pe(std::string_view data) {
  const Bytes bytes(data);
  if (!bytes.has(0, 64) || bytes.u16(0) != 0x5A4D) return make_error("no MZ header");
  const std::uint64_t pe = bytes.u32(0x3C);
  if (!bytes.has(pe, 24) || bytes.u32(pe) != 0x00004550) return make_error("no PE signature");
  PeFile file;
  file.machine = bytes.u16(pe + 4);
  const unsigned section_count = bytes.u16(pe + 6);
  const unsigned optional_size = bytes.u16(pe + 20);
  const std::uint64_t optional = pe + 24;
  if (optional_size < 136 || !bytes.has(optional, optional_size)) return make_error("optional header too short");
  if (bytes.u16(optional) != 0x20B) return make_error("not a PE32+ (64-bit) image");
  file.subsystem = bytes.u16(optional + 68);
  file.stack_reserve = bytes.u64(optional + 72);
  if (bytes.u32(optional + 108) < 3) return make_error("no resource data directory");
  const std::uint32_t resource_rva = bytes.u32(optional + 128);
  const std::uint32_t resource_size = bytes.u32(optional + 132);

  std::vector<Section> sections;
  const std::uint64_t table = optional + optional_size;
  if (!bytes.has(table, std::uint64_t{section_count} * 40)) return make_error("section table outside the file");
  for (unsigned i = 0; i < section_count; ++i) {
    const std::uint64_t s = table + std::uint64_t{i} * 40;
    sections.push_back(Section{bytes.u32(s + 12), bytes.u32(s + 8), bytes.u32(s + 20), bytes.u32(s + 16)});
  }
  if (resource_rva == 0 || resource_size == 0) return file;  // no resources at all
  auto root = file_offset(sections, resource_rva, resource_size);
  if (!root) return root.error();
  TreeWalk walk{bytes, sections, *root, resource_size, file.resources};
  if (auto r = walk.directory(0, 0, Resource{}); !r) return r.error();
  return file;
}

Result<PeFile> read_pe_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot open " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return read_pe(content.str());
}

Result<VersionNode> read_version_node(std::string_view data) {
  const Bytes bytes(data);
  if (!bytes.has(0, 6)) return make_error("version node header outside the data");
  const std::uint16_t length = bytes.u16(0);
  const std::uint16_t value_length = bytes.u16(2);
  const std::uint16_t type = bytes.u16(4);
  if (length < 6 || length > data.size()) return make_error("version node length outside the data");
  VersionNode node;
  node.is_text = type == 1;
  std::uint64_t at = 6;
  for (;;) {
    if (at + 2 > length) return make_error("version node key without terminator");
    const char16_t c = static_cast<char16_t>(bytes.u16(at));
    at += 2;
    if (c == 0) break;
    node.key.push_back(c);
  }
  at = aligned4(at);
  // A text value's length counts UTF-16 units, a binary one's bytes.
  const std::uint64_t value_bytes = node.is_text ? std::uint64_t{value_length} * 2 : value_length;
  if (at + value_bytes > length) return make_error("version node value outside the node");
  node.value = std::string(bytes.slice(at, value_bytes));
  at = aligned4(at + value_bytes);
  while (at < length) {
    auto child = read_version_node(data.substr(at, length - at));
    if (!child) return child.error();
    const std::uint64_t child_length = bytes.u16(at);
    node.children.push_back(std::move(child).value());
    at = aligned4(at + child_length);
  }
  return node;
}

std::string ascii(std::u16string_view text) {
  std::string result;
  for (char16_t c : text) result.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return result;
}

std::string text_value(const VersionNode& node) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < node.value.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(node.value[i]) |
                                         (static_cast<unsigned char>(node.value[i + 1]) << 8)));
  }
  while (!text.empty() && text.back() == 0) text.pop_back();
  return ascii(text);
}

}  // namespace quillmar::pe

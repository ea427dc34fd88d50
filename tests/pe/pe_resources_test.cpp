// The cross-built quillmar.exe as Windows sees it: a 64-bit GUI program with a 1 MiB main-thread
// stack, and exactly three resources beside its icon images: the icon group made from
// icons/icon.ico, the version block and the Common-Controls manifest.
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "pe_file.h"

namespace quillmar::pe {
namespace {

constexpr std::uint32_t ENGLISH_US = 1033;

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::uint32_t u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}
std::uint16_t u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

class QuillmarExe : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto read = read_pe_file(QUILLMAR_WINDOWS_EXE);
    if (read) {
      exe_ = new PeFile(std::move(read).value());
    } else {
      error_ = read.error().message;
    }
  }
  static void TearDownTestSuite() {
    delete exe_;
    exe_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(exe_, nullptr) << QUILLMAR_WINDOWS_EXE << ": " << error_; }

  // The one resource of this type, id and language.
  static const Resource& only(std::uint32_t type, std::uint32_t id) {
    static const Resource none;
    auto found = exe_->find(type, id, ENGLISH_US);
    EXPECT_EQ(found.size(), 1u) << "resource type " << type << ", id " << id << ", language " << ENGLISH_US;
    return found.empty() ? none : *found.front();
  }

  static inline PeFile* exe_ = nullptr;
  static inline std::string error_;
};

TEST_F(QuillmarExe, IsA64BitGuiProgramWithAOneMebibyteMainStack) {
  EXPECT_EQ(exe_->machine, 0x8664);  // x86-64
  EXPECT_EQ(exe_->subsystem, 2);     // IMAGE_SUBSYSTEM_WINDOWS_GUI: no console window
  EXPECT_EQ(exe_->stack_reserve, 1024u * 1024u);
}

TEST_F(QuillmarExe, HoldsTheIconImagesTheIconGroupTheVersionBlockAndTheManifestAndNothingElse) {
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> found;
  for (const auto& r : exe_->resources) {
    EXPECT_FALSE(r.named) << "a resource named by a string, type " << r.type;
    EXPECT_TRUE(found.emplace(r.type, r.id, r.language).second) << "type " << r.type << " id " << r.id << " twice";
  }
  const std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> expected = {
      {RT_ICON, 1, ENGLISH_US},        {RT_ICON, 2, ENGLISH_US},    {RT_ICON, 3, ENGLISH_US},
      {RT_ICON, 4, ENGLISH_US},        {RT_ICON, 5, ENGLISH_US},    {RT_ICON, 6, ENGLISH_US},
      {RT_GROUP_ICON, 32512, ENGLISH_US}, {RT_VERSION, 1, ENGLISH_US}, {RT_MANIFEST, 1, ENGLISH_US},
  };
  EXPECT_EQ(found, expected);
}

// ---- Icon group -----------------------------------------------------------------------------------

struct IconImage {
  unsigned pixels;     // width and height
  std::uint32_t bytes;
  bool png;
};

// Sizes and formats as the launcher ships them; the pictures themselves come from icons/icon.ico.
const IconImage EXPECTED_IMAGES[] = {
    {16, 1128, false}, {32, 4264, false}, {48, 9640, false}, {64, 16936, false}, {128, 67624, false}, {256, 12692, true},
};

TEST_F(QuillmarExe, TheIconGroupIsIconIcoWithItsSixImagesInOrder) {
  const std::string ico = read_bytes(QUILLMAR_SOURCE_DIR "/icons/icon.ico");
  ASSERT_GE(ico.size(), 6u + 6 * 16);
  ASSERT_EQ(u16(ico, 4), 6) << "icons/icon.ico holds six images";

  const std::string& group = only(RT_GROUP_ICON, 32512).data;
  ASSERT_EQ(group.size(), 6u + 6 * 14);
  EXPECT_EQ(u16(group, 0), 0);  // reserved
  EXPECT_EQ(u16(group, 2), 1);  // icons, not cursors
  EXPECT_EQ(u16(group, 4), 6);
  for (unsigned i = 0; i < 6; ++i) {
    SCOPED_TRACE("image " + std::to_string(i + 1));
    const std::size_t entry = 6 + i * 14, ico_entry = 6 + i * 16;
    const IconImage& want = EXPECTED_IMAGES[i];
    // Width, height, colours, reserved, planes, bits per pixel and size are the file's own.
    EXPECT_EQ(group.substr(entry, 12), ico.substr(ico_entry, 12));
    EXPECT_EQ(static_cast<unsigned char>(group[entry]), want.pixels % 256);  // 256 is stored as 0
    EXPECT_EQ(static_cast<unsigned char>(group[entry + 1]), want.pixels % 256);
    EXPECT_EQ(u32(group, entry + 8), want.bytes);
    EXPECT_EQ(u16(group, entry + 12), i + 1) << "icon resources 1 to 6, in the file's order";

    const std::string& image = only(RT_ICON, i + 1).data;
    EXPECT_EQ(image, ico.substr(u32(ico, ico_entry + 12), u32(ico, ico_entry + 8)));
    ASSERT_EQ(image.size(), want.bytes);
    if (want.png) {
      EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    } else {
      // A BITMAPINFOHEADER of a 32-bit image whose height counts the mask too.
      EXPECT_EQ(u32(image, 0), 40u);
      EXPECT_EQ(u32(image, 4), want.pixels);
      EXPECT_EQ(u32(image, 8), want.pixels * 2);
      EXPECT_EQ(u16(image, 14), 32);
    }
  }
}

// ---- Version block --------------------------------------------------------------------------------

const VersionNode* child(const VersionNode& node, std::string_view key) {
  const VersionNode* found = nullptr;
  for (const auto& c : node.children) {
    if (ascii(c.key) == key) {
      EXPECT_EQ(found, nullptr) << "two children named " << key;
      found = &c;
    }
  }
  return found;
}

TEST_F(QuillmarExe, TheVersionBlockHasTheFixedPartOfVersion2000) {
  auto root = read_version_node(only(RT_VERSION, 1).data);
  ASSERT_TRUE(root.ok()) << root.error().message;
  EXPECT_EQ(ascii(root->key), "VS_VERSION_INFO");
  const std::string& fixed = root->value;
  ASSERT_EQ(fixed.size(), 52u);
  const std::pair<const char*, std::uint32_t> fields[] = {
      {"signature", 0xFEEF04BD}, {"structure version", 0x00010000},
      {"file version, major.minor", 0x00020000}, {"file version, build.revision", 0},
      {"product version, major.minor", 0x00020000}, {"product version, build.revision", 0},
      {"flags mask", 0x3F}, {"flags", 0}, {"operating system", 0x40004}, {"file type", 1},
      {"file subtype", 0}, {"date, high part", 0}, {"date, low part", 0},
  };
  for (std::size_t i = 0; i < std::size(fields); ++i) EXPECT_EQ(u32(fixed, i * 4), fields[i].second) << fields[i].first;
}

TEST_F(QuillmarExe, TheVersionBlockHasOneNeutralUnicodeStringTableWithExactlyFiveStrings) {
  auto root = read_version_node(only(RT_VERSION, 1).data);
  ASSERT_TRUE(root.ok()) << root.error().message;
  std::vector<std::string> sections;
  for (const auto& c : root->children) sections.push_back(ascii(c.key));
  EXPECT_EQ(sections, (std::vector<std::string>{"StringFileInfo", "VarFileInfo"}));

  const VersionNode* strings = child(*root, "StringFileInfo");
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->children.size(), 1u) << "one string table";
  const VersionNode& table = strings->children.front();
  EXPECT_EQ(ascii(table.key), "000004b0");
  std::map<std::string, std::string> values;
  for (const auto& s : table.children) {
    EXPECT_TRUE(s.is_text) << ascii(s.key);
    EXPECT_TRUE(values.emplace(ascii(s.key), text_value(s)).second) << ascii(s.key) << " twice";
  }
  const std::map<std::string, std::string> expected = {
      {"CompanyName", "qe"},         {"FileDescription", "Quillmar"}, {"FileVersion", "2.0.0"},
      {"ProductName", "Quillmar"},   {"ProductVersion", "2.0.0"},
  };
  EXPECT_EQ(values, expected);
}

TEST_F(QuillmarExe, TheVersionBlockTranslationIsLanguageNeutralUnicode) {
  auto root = read_version_node(only(RT_VERSION, 1).data);
  ASSERT_TRUE(root.ok()) << root.error().message;
  const VersionNode* vars = child(*root, "VarFileInfo");
  ASSERT_NE(vars, nullptr);
  ASSERT_EQ(vars->children.size(), 1u);
  const VersionNode& translation = vars->children.front();
  EXPECT_EQ(ascii(translation.key), "Translation");
  EXPECT_FALSE(translation.is_text);
  ASSERT_EQ(translation.value.size(), 4u) << "one language and code page pair";
  EXPECT_EQ(u16(translation.value, 0), 0x0000);
  EXPECT_EQ(u16(translation.value, 2), 0x04B0);
}

// ---- Manifest -------------------------------------------------------------------------------------

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The attributes of the first element `name` in `xml` (a manifest has no entities or comments
// in attribute values that would need a real parser).
std::map<std::string, std::string> attributes_of(const std::string& xml, const std::string& name) {
  std::map<std::string, std::string> attributes;
  auto begin = xml.find("<" + name);
  if (begin == std::string::npos) return attributes;
  auto end = xml.find('>', begin);
  std::string element = xml.substr(begin + name.size() + 1, end - begin - name.size() - 1);
  for (std::size_t at = 0;;) {
    auto eq = element.find('=', at);
    if (eq == std::string::npos) break;
    auto key_begin = element.find_first_not_of(" \t\r\n", at);
    std::string key = element.substr(key_begin, element.find_last_not_of(" \t\r\n=", eq) + 1 - key_begin);
    auto open = element.find_first_of("\"'", eq);
    auto close = element.find(element[open], open + 1);
    attributes[key] = element.substr(open + 1, close - open - 1);
    at = close + 1;
  }
  return attributes;
}

TEST_F(QuillmarExe, TheManifestDependsOnCommonControlsSixAndNothingElse) {
  const std::string& manifest = only(RT_MANIFEST, 1).data;
  ASSERT_FALSE(manifest.empty());
  EXPECT_EQ(occurrences(manifest, "<dependency>"), 1u);
  EXPECT_EQ(occurrences(manifest, "<dependentAssembly>"), 1u);
  EXPECT_EQ(occurrences(manifest, "<assemblyIdentity"), 1u);
  const std::map<std::string, std::string> expected = {
      {"type", "win32"},
      {"name", "Microsoft.Windows.Common-Controls"},
      {"version", "6.0.0.0"},
      {"processorArchitecture", "*"},
      {"publicKeyToken", "6595b64144ccf1df"},
      {"language", "*"},
  };
  EXPECT_EQ(attributes_of(manifest, "assemblyIdentity"), expected);
  for (const char* absent : {"requestedExecutionLevel", "trustInfo", "dpiAware", "dpiAwareness", "application"}) {
    EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
  }
}

// ---- The reader itself ----------------------------------------------------------------------------

TEST(PeReader, RejectsWhatIsNoWindowsExecutableAndDamagedCopies) {
  EXPECT_FALSE(read_pe(read_bytes(QUILLMAR_SOURCE_DIR "/icons/icon.ico")).ok());
  EXPECT_FALSE(read_pe("").ok());
  const std::string exe = read_bytes(QUILLMAR_WINDOWS_EXE);
  auto whole = read_pe(exe);
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  ASSERT_FALSE(whole->resources.empty());
  const std::size_t inside_a_resource = exe.find(whole->resources.back().data) + 1;
  // Cut short inside the headers, the section table, and the resources.
  for (std::size_t length : {std::size_t{100}, std::size_t{400}, inside_a_resource}) {
    EXPECT_FALSE(read_pe(std::string_view(exe).substr(0, length)).ok()) << length;
  }
}

}  // namespace
}  // namespace quillmar::pe

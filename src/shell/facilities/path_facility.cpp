// The "path" facility: the page's well-known base directories and lexical path arithmetic.
//
// Everything but resolve_directory (and resolve, for its starting point) is pure arithmetic on
// the text of the paths: nothing here looks at the file system, follows a link or checks that a
// path exists. The forms of every operation are documented in docs/bridge.md.
#include "shell/facilities/path_facility.h"

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/exe_path.h"
#include "platform/utf8.h"
#include "shell/facilities/args.h"
#include "shell/facilities/core.h"

namespace quillmar::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::KnownFolder;

// Page strings are UTF-8; the native form on Windows is UTF-16, so convert explicitly.
fs::path from_utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string to_utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

OperationResult path_answer(const fs::path& path) {
  std::string text = to_utf8(path);
  if (!platform::is_valid_utf8(text)) return make_error("the path is not valid UTF-8 text");
  return json(std::move(text));
}

// "a/b//" -> "a/b"; a root stays what it is.
fs::path without_trailing_separators(fs::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

// Lexical normal form: repeated separators collapsed, "." segments dropped, ".." taken back
// against the segment before it (above the root of an absolute path it is dropped; leading ".."
// of a relative path stay), no trailing separator but for a root, "." for nothing at all.
fs::path normal_form(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (normal.has_root_directory() && !normal.has_relative_path()) return normal.root_path();
  normal = without_trailing_separators(std::move(normal));
  if (normal.empty()) return fs::path(".");
  return normal;
}

fs::path parent_of(const fs::path& path) {
  fs::path trimmed = without_trailing_separators(path);
  if (!trimmed.has_relative_path()) return trimmed.has_root_directory() ? trimmed.root_path() : fs::path(".");
  fs::path parent = trimmed.parent_path();
  if (parent.empty()) return fs::path(".");
  if (parent.has_root_directory() && !parent.has_relative_path()) return parent.root_path();
  return parent;
}

// ---- Arguments -------------------------------------------------------------------------------

Result<std::string> checked_path_text(const Args& args, std::string_view key, std::string text) {
  if (text.find('\0') != std::string::npos) return args.error(std::string(key) + " must not contain NUL characters");
  return text;
}

// A path the operation can't do without: present, a string, not empty, no NUL.
Result<std::string> required_path(const Args& args, std::string_view key) {
  auto text = args.string(key);
  if (!text) return text.error();
  if (text->empty()) return args.error(std::string(key) + " must not be empty");
  return checked_path_text(args, key, std::move(*text));
}

Result<std::vector<std::string>> path_list(const Args& args, std::string_view key) {
  json value = args.value(key);
  if (value.is_null()) return args.error("missing required key " + std::string(key));
  if (!value.is_array()) return args.error(std::string(key) + " must be an array of strings");
  std::vector<std::string> segments;
  segments.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    std::string name = std::string(key) + "[" + std::to_string(i) + "]";
    if (!value[i].is_string()) return args.error(name + " must be a string");
    auto text = checked_path_text(args, name, value[i].get<std::string>());
    if (!text) return text.error();
    segments.push_back(std::move(*text));
  }
  return segments;
}

// ---- Base directories ------------------------------------------------------------------------

enum class Origin { Known, Resource, App };

struct BaseDirectory {
  std::string_view name;
  Origin origin;
  KnownFolder folder;           // Known: the folder; App: the one the app's folder lies in
  std::string_view below = "";  // App: a folder under <folder>/<identifier>
};

constexpr BaseDirectory BASE_DIRECTORIES[] = {
    {"audio", Origin::Known, KnownFolder::Audio},
    {"cache", Origin::Known, KnownFolder::Cache},
    {"config", Origin::Known, KnownFolder::Config},
    {"data", Origin::Known, KnownFolder::Data},
    {"localData", Origin::Known, KnownFolder::LocalData},
    {"desktop", Origin::Known, KnownFolder::Desktop},
    {"document", Origin::Known, KnownFolder::Document},
    {"download", Origin::Known, KnownFolder::Download},
    {"executable", Origin::Known, KnownFolder::Executable},
    {"font", Origin::Known, KnownFolder::Font},
    {"home", Origin::Known, KnownFolder::Home},
    {"picture", Origin::Known, KnownFolder::Picture},
    {"public", Origin::Known, KnownFolder::Public},
    {"runtime", Origin::Known, KnownFolder::Runtime},
    {"template", Origin::Known, KnownFolder::Template},
    {"video", Origin::Known, KnownFolder::Video},
    {"resource", Origin::Resource, KnownFolder::Home},  // the folder is the executable's, not Home
    {"appConfig", Origin::App, KnownFolder::Config},
    {"appData", Origin::App, KnownFolder::Data},
    {"appLocalData", Origin::App, KnownFolder::LocalData},
    {"appCache", Origin::App, KnownFolder::Cache},
    // The log facility's folder: the per-user local data folder, the identifier, "logs".
    {"appLog", Origin::App, KnownFolder::LocalData, "logs"},
    {"temp", Origin::Known, KnownFolder::Temp},
};

const BaseDirectory* find_base_directory(std::string_view name) {
  for (const auto& directory : BASE_DIRECTORIES) {
    if (directory.name == name) return &directory;
  }
  return nullptr;
}

class PathFacility final : public Facility {
 public:
  explicit PathFacility(PathEnv env) : env_(std::move(env)) {}

  std::string_view name() const override { return "path"; }

  Result<void> initialize(FacilityContext& context) override {
    identifier_ = context.settings().identifier;
    // The identifier becomes one folder name; anything else would move the app's folders.
    if (identifier_.empty() || identifier_ == "." || identifier_ == ".." ||
        identifier_.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
      return make_error("the application identifier \"" + identifier_ + "\" can't name a folder");
    }
    return ok();
  }

  std::span<const PageOperation> operations() const override;

 private:
  static const PageOperation OPERATIONS[];

  Result<fs::path> base_folder(const BaseDirectory& directory) const {
    std::optional<fs::path> folder;
    if (directory.origin == Origin::Resource) {
      auto resource = env_.resource_dir();
      if (!resource) return make_error("unknown path: the resource directory: " + resource.error().message);
      folder = std::move(*resource);
    } else {
      folder = env_.known_folder(directory.folder);
    }
    if (!folder || !folder->is_absolute()) {
      return make_error("unknown path: there is no " + std::string(directory.name) + " directory on this system");
    }
    fs::path base = normal_form(*folder);
    if (directory.origin == Origin::App) {
      base /= from_utf8(identifier_);
      if (!directory.below.empty()) base /= fs::path(directory.below);
    }
    return base;
  }

  OperationResult resolve_directory(const Args& args) const {
    auto name = args.string("directory");
    if (!name) return name.error();
    const BaseDirectory* directory = find_base_directory(*name);
    if (directory == nullptr) return args.error("unknown base directory \"" + *name + "\"");

    auto relative = args.optional_string("path");
    if (!relative) return relative.error();
    fs::path below;
    if (*relative) {
      auto text = checked_path_text(args, "path", std::move(**relative));
      if (!text) return text.error();
      below = from_utf8(*text);
      // A root name alone ("C:" on Windows) still leaves the base, so any root part is refused.
      if (below.has_root_path()) {
        return args.error("path must be relative to the " + std::string(directory->name) + " directory");
      }
      below = below.lexically_normal();
      if (!below.empty() && *below.begin() == "..") {
        return args.error("path must not lead out of the " + std::string(directory->name) + " directory");
      }
    }

    auto base = base_folder(*directory);
    if (!base) return base.error();
    if (below.empty() || below == ".") return path_answer(*base);
    return path_answer(normal_form(*base / below));
  }

  // Like a shell's cd through each segment in turn, from the current folder: an absolute segment
  // starts over from itself.
  OperationResult resolve(const Args& args) const {
    auto segments = path_list(args, "paths");
    if (!segments) return segments.error();
    std::size_t first = 0;
    fs::path result;
    for (std::size_t i = segments->size(); i > 0; --i) {
      fs::path segment = from_utf8((*segments)[i - 1]);
      if (segment.is_absolute()) {
        first = i - 1;
        result = std::move(segment);
        break;
      }
    }
    if (result.empty()) {
      auto current = env_.current_dir();
      if (!current) return make_error("the current folder can't be determined: " + current.error().message);
      result = std::move(*current);
    } else {
      ++first;
    }
    for (std::size_t i = first; i < segments->size(); ++i) {
      if (!(*segments)[i].empty()) result /= from_utf8((*segments)[i]);
    }
    return path_answer(normal_form(result));
  }

  OperationResult normalize(const Args& args) const {
    auto path = required_path(args, "path");
    if (!path) return path.error();
    return path_answer(normal_form(from_utf8(*path)));
  }

  // The segments one after another, an absolute one included, then in normal form.
  OperationResult join(const Args& args) const {
    auto segments = path_list(args, "paths");
    if (!segments) return segments.error();
    std::string joined;
    for (const auto& segment : *segments) {
      if (segment.empty()) continue;
      if (!joined.empty()) joined += static_cast<char>(fs::path::preferred_separator);
      joined += segment;
    }
    if (joined.empty()) return path_answer(fs::path("."));
    return path_answer(normal_form(from_utf8(joined)));
  }

  OperationResult dirname(const Args& args) const {
    auto path = required_path(args, "path");
    if (!path) return path.error();
    return path_answer(parent_of(from_utf8(*path)));
  }

  OperationResult extname(const Args& args) const {
    auto path = required_path(args, "path");
    if (!path) return path.error();
    fs::path extension = without_trailing_separators(from_utf8(*path)).filename().extension();
    std::string text = to_utf8(extension);
    if (text.size() <= 1) return make_error("no extension in the path \"" + *path + "\"");
    return path_answer(from_utf8(text.substr(1)));
  }

  OperationResult basename(const Args& args) const {
    auto path = required_path(args, "path");
    if (!path) return path.error();
    auto ext = args.optional_string("ext");
    if (!ext) return ext.error();
    fs::path trimmed = without_trailing_separators(from_utf8(*path));
    if (!trimmed.has_relative_path()) return make_error("the path \"" + *path + "\" has no final component");
    std::string name = to_utf8(trimmed.filename());
    const std::string& suffix = ext->value_or("");
    if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) {
      name.resize(name.size() - suffix.size());
    }
    return path_answer(from_utf8(name));
  }

  OperationResult is_absolute(const Args& args) const {
    auto path = args.string("path");
    if (!path) return path.error();
    auto text = checked_path_text(args, "path", std::move(*path));
    if (!text) return text.error();
    return json(from_utf8(*text).is_absolute());
  }

  PathEnv env_;
  std::string identifier_;
};

const PageOperation PathFacility::OPERATIONS[] = {
    {"resolve_directory", page_handler<&PathFacility::resolve_directory>},
    {"resolve", page_handler<&PathFacility::resolve>},
    {"normalize", page_handler<&PathFacility::normalize>},
    {"join", page_handler<&PathFacility::join>},
    {"dirname", page_handler<&PathFacility::dirname>},
    {"extname", page_handler<&PathFacility::extname>},
    {"basename", page_handler<&PathFacility::basename>},
    {"is_absolute", page_handler<&PathFacility::is_absolute>},
};

std::span<const PageOperation> PathFacility::operations() const { return OPERATIONS; }

}  // namespace

PathEnv real_path_env() {
  PathEnv env;
  env.known_folder = [](KnownFolder folder) { return platform::known_folder(folder); };
  env.resource_dir = []() -> Result<fs::path> {
    auto exe = platform::current_exe();
    if (!exe) return exe.error();
    if (!exe->has_parent_path()) return make_error("the executable has no containing folder");
    return exe->parent_path();
  };
  env.current_dir = []() -> Result<fs::path> {
    std::error_code error;
    fs::path current = fs::current_path(error);
    if (error) return make_error(error.message());
    return current;
  };
  return env;
}

std::unique_ptr<Facility> make_path_facility(PathEnv env) { return std::make_unique<PathFacility>(std::move(env)); }

std::unique_ptr<Facility> make_path_facility() { return make_path_facility(real_path_env()); }

}  // namespace quillmar::shell

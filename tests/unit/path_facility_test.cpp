#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "fake_backend.h"
#include "platform/known_folders.h"
#include "platform/user_folders.h"
#include "settings/app_settings.h"
#include "shell/facilities/core.h"
#include "shell/facilities/path_facility.h"

namespace quillmar::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::KnownFolder;

// One distinct folder per kind, so that a base directory read from the wrong kind shows.
std::map<KnownFolder, fs::path> sample_folders() {
  return {
      {KnownFolder::Audio, "/u/Music"},
      {KnownFolder::Cache, "/u/.cache"},
      {KnownFolder::Config, "/u/.config"},
      {KnownFolder::Data, "/u/data-home"},
      {KnownFolder::LocalData, "/u/.local/share"},
      {KnownFolder::Desktop, "/u/Desktop"},
      {KnownFolder::Document, "/u/Documents"},
      {KnownFolder::Download, "/u/Downloads"},
      {KnownFolder::Executable, "/u/.local/bin"},
      {KnownFolder::Font, "/u/.local/share/fonts"},
      {KnownFolder::Home, "/u/"},
      {KnownFolder::Picture, "/u/Pictures"},
      {KnownFolder::Public, "/u/Public"},
      {KnownFolder::Runtime, "/run/user/1000"},
      {KnownFolder::Template, "/u/Templates"},
      {KnownFolder::Video, "/u/Videos"},
      {KnownFolder::Temp, "/var/tmp//"},
  };
}

// One call and its expected outcome, in the form PathFacilityTest::outcome gives.
struct Case {
  const char* operation;
  json args;
  std::string expected;
};

class PathFacilityTest : public ::testing::Test {
 protected:
  void SetUp() override { build(); }

  // (Re)creates the facility over the current folders, resource folder and current folder.
  void build() {
    PathEnv env;
    env.known_folder = [this](KnownFolder kind) -> std::optional<fs::path> {
      auto it = folders.find(kind);
      if (it == folders.end()) return std::nullopt;
      return it->second;
    };
    env.resource_dir = [this]() -> Result<fs::path> {
      if (!resource) return make_error("no executable path");
      return *resource;
    };
    env.current_dir = [this]() -> Result<fs::path> {
      if (!current) return make_error("the folder was removed");
      return *current;
    };
    facility = make_path_facility(std::move(env));
    auto settings = settings::build_app_settings().value();
    FacilityContext context(settings);
    ASSERT_TRUE(facility->initialize(context).ok());
  }

  // "ok <json>", "error <text>" or "no handler".
  std::string outcome(std::string_view operation, const json& args) {
    auto result = caller.call(*facility, operation, args);
    if (!result) return "no handler";
    if (!result->ok()) return "error " + result->error().message;
    return "ok " + result->value().dump();
  }

  void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      EXPECT_EQ(outcome(c.operation, c.args), c.expected) << "path." << c.operation << " " << c.args.dump();
    }
  }

  std::map<KnownFolder, fs::path> folders = sample_folders();
  std::optional<fs::path> resource = fs::path("/opt/quillmar");
  std::optional<fs::path> current = fs::path("/work/here");
  std::unique_ptr<Facility> facility;
  testing::PageCaller caller;
};

json path_json(const char* path) { return {{"path", path}}; }

std::string ok(const char* text) { return "ok " + json(text).dump(); }

TEST_F(PathFacilityTest, Normalize) {
  expect_cases({
      {"normalize", path_json("a/./b/../c/"), ok("a/c")},
      {"normalize", path_json("/a//b///c"), ok("/a/b/c")},
      {"normalize", path_json("/a/b/.."), ok("/a")},
      {"normalize", path_json("/../a"), ok("/a")},
      {"normalize", path_json("/.."), ok("/")},
      {"normalize", path_json("../a/.."), ok("..")},
      {"normalize", path_json("a/../../b"), ok("../b")},
      {"normalize", path_json("a/.."), ok(".")},
      {"normalize", path_json("."), ok(".")},
      {"normalize", path_json("./"), ok(".")},
      {"normalize", path_json("/"), ok("/")},
      {"normalize", path_json("//"), ok("/")},
      {"normalize", path_json("///a//"), ok("/a")},
      {"normalize", path_json("..."), ok("...")},
      {"normalize", path_json("ä/ö/../ü.txt"), ok("ä/ü.txt")},
  });
}

TEST_F(PathFacilityTest, Join) {
  auto join = [](json paths) { return json{{"paths", std::move(paths)}}; };
  expect_cases({
      {"join", join({"a", "b", "c.txt"}), ok("a/b/c.txt")},
      {"join", join({"/a", "b/", "../c"}), ok("/a/c")},
      {"join", join({"a", "/b"}), ok("a/b")},  // an absolute segment does not restart
      {"join", join({"a", "", "b"}), ok("a/b")},
      {"join", join({"..", "a"}), ok("../a")},
      {"join", join({"a/", "/b/"}), ok("a/b")},
      {"join", join({"a", ".."}), ok(".")},
      {"join", join(json::array()), ok(".")},
      {"join", join({"", ""}), ok(".")},
      {"join", join({"/"}), ok("/")},
  });
}

TEST_F(PathFacilityTest, ResolveStartsFromTheCurrentFolderUnlessASegmentIsAbsolute) {
  auto resolve = [](json paths) { return json{{"paths", std::move(paths)}}; };
  expect_cases({
      {"resolve", resolve({"a", "b"}), ok("/work/here/a/b")},
      {"resolve", resolve({"a/", "./b/"}), ok("/work/here/a/b")},
      {"resolve", resolve(json::array()), ok("/work/here")},
      {"resolve", resolve({""}), ok("/work/here")},
      {"resolve", resolve({"../../.."}), ok("/")},
      {"resolve", resolve({"/x", "y"}), ok("/x/y")},
      {"resolve", resolve({"/x", "/y", "z"}), ok("/y/z")},
      {"resolve", resolve({"a", "/abs", "../b"}), ok("/b")},
      {"resolve", resolve({"/x", ""}), ok("/x")},
  });
}

TEST_F(PathFacilityTest, ResolveNeedsTheCurrentFolderOnlyForRelativePaths) {
  current.reset();
  build();
  EXPECT_EQ(outcome("resolve", {{"paths", {"/x", "y"}}}), ok("/x/y"));
  EXPECT_EQ(outcome("resolve", {{"paths", {"y"}}}),
            "error the current folder can't be determined: the folder was removed");
}

TEST_F(PathFacilityTest, DirnameTakesThePathApartLexically) {
  expect_cases({
      {"dirname", path_json("/a/b/c.txt"), ok("/a/b")},
      {"dirname", path_json("/a/b/"), ok("/a")},
      {"dirname", path_json("a//b"), ok("a")},
      {"dirname", path_json("a"), ok(".")},
      {"dirname", path_json(".."), ok(".")},
      {"dirname", path_json("/a"), ok("/")},
      {"dirname", path_json("///a"), ok("/")},
      {"dirname", path_json("/"), ok("/")},
      {"dirname", path_json("a/b/.."), ok("a/b")},
  });
}

TEST_F(PathFacilityTest, ExtnameIsTheFinalComponentsExtensionWithoutItsDot) {
  const std::string none = "error no extension in the path ";
  expect_cases({
      {"extname", path_json("file.txt"), ok("txt")},
      {"extname", path_json("/a/b.tar.gz"), ok("gz")},
      {"extname", path_json("a/b.txt/"), ok("txt")},
      {"extname", path_json(".config.json"), ok("json")},
      {"extname", path_json("file"), none + "\"file\""},
      {"extname", path_json(".bashrc"), none + "\".bashrc\""},
      {"extname", path_json("file."), none + "\"file.\""},
      {"extname", path_json("a.d/file"), none + "\"a.d/file\""},
      {"extname", path_json(".."), none + "\"..\""},
      {"extname", path_json("/"), none + "\"/\""},
  });
}

TEST_F(PathFacilityTest, BasenameIsTheFinalComponentLessAGivenSuffix) {
  auto base = [](const char* path, json ext) { return json{{"path", path}, {"ext", std::move(ext)}}; };
  expect_cases({
      {"basename", path_json("/a/b/c.txt"), ok("c.txt")},
      {"basename", path_json("/a/b/"), ok("b")},
      {"basename", path_json("c"), ok("c")},
      {"basename", path_json(".."), ok("..")},
      {"basename", base("/a/c.txt", ".txt"), ok("c")},
      {"basename", base("/a/c.txt", "txt"), ok("c.")},
      {"basename", base("/a/c.txt", ".md"), ok("c.txt")},
      {"basename", base("/a/.txt", ".txt"), ok(".txt")},  // never the whole name
      {"basename", base("/a/c.txt", ""), ok("c.txt")},
      {"basename", base("/a/c.txt", nullptr), ok("c.txt")},
      {"basename", path_json("/"), "error the path \"/\" has no final component"},
      {"basename", path_json("//"), "error the path \"//\" has no final component"},
  });
}

TEST_F(PathFacilityTest, IsAbsolute) {
  expect_cases({
      {"is_absolute", path_json("/a"), "ok true"},
      {"is_absolute", path_json("//a"), "ok true"},
      {"is_absolute", path_json("/"), "ok true"},
      {"is_absolute", path_json("a/b"), "ok false"},
      {"is_absolute", path_json("./a"), "ok false"},
      {"is_absolute", path_json("~/a"), "ok false"},
      {"is_absolute", path_json(""), "ok false"},
  });
}

TEST_F(PathFacilityTest, EveryBaseDirectoryComesFromItsOwnFolder) {
  struct Row {
    const char* directory;
    const char* expected;
  };
  const Row rows[] = {
      {"audio", "/u/Music"},
      {"cache", "/u/.cache"},
      {"config", "/u/.config"},
      {"data", "/u/data-home"},
      {"localData", "/u/.local/share"},
      {"desktop", "/u/Desktop"},
      {"document", "/u/Documents"},
      {"download", "/u/Downloads"},
      {"executable", "/u/.local/bin"},
      {"font", "/u/.local/share/fonts"},
      {"home", "/u"},
      {"picture", "/u/Pictures"},
      {"public", "/u/Public"},
      {"runtime", "/run/user/1000"},
      {"template", "/u/Templates"},
      {"video", "/u/Videos"},
      {"resource", "/opt/quillmar"},
      {"appConfig", "/u/.config/com.qe.quillmar"},
      {"appData", "/u/data-home/com.qe.quillmar"},
      {"appLocalData", "/u/.local/share/com.qe.quillmar"},
      {"appCache", "/u/.cache/com.qe.quillmar"},
      {"appLog", "/u/.local/share/com.qe.quillmar/logs"},
      {"temp", "/var/tmp"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(outcome("resolve_directory", {{"directory", row.directory}}), ok(row.expected)) << row.directory;
  }
}

TEST_F(PathFacilityTest, ABaseDirectoryWithoutAValueIsAnUnknownPath) {
  folders.clear();
  resource.reset();
  build();
  const char* directories[] = {"audio",        "cache",    "config",     "data",  "localData", "desktop",
                               "document",     "download", "executable", "font",  "home",      "picture",
                               "public",       "runtime",  "template",   "video", "appConfig", "appData",
                               "appLocalData", "appCache", "appLog",     "temp"};
  for (const char* directory : directories) {
    EXPECT_EQ(outcome("resolve_directory", {{"directory", directory}}),
              "error unknown path: there is no " + std::string(directory) + " directory on this system");
  }
  EXPECT_EQ(outcome("resolve_directory", {{"directory", "resource"}}),
            "error unknown path: the resource directory: no executable path");
}

TEST_F(PathFacilityTest, ARelativeFolderFromTheSystemCountsAsNone) {
  folders[KnownFolder::Runtime] = "run/user/1000";
  build();
  EXPECT_EQ(outcome("resolve_directory", {{"directory", "runtime"}}),
            "error unknown path: there is no runtime directory on this system");
}

TEST_F(PathFacilityTest, ResolveDirectoryJoinsAPathThatStaysInside) {
  auto in = [](const char* directory, const char* path) { return json{{"directory", directory}, {"path", path}}; };
  const std::string outside = "error invalid args for command path.resolve_directory: path must not lead out of the ";
  const std::string relative = "error invalid args for command path.resolve_directory: path must be relative to the ";
  expect_cases({
      {"resolve_directory", in("appData", "notes/today.txt"), ok("/u/data-home/com.qe.quillmar/notes/today.txt")},
      {"resolve_directory", in("home", "a/./b/../c/"), ok("/u/a/c")},
      {"resolve_directory", in("home", "a/.."), ok("/u")},
      {"resolve_directory", in("home", "."), ok("/u")},
      {"resolve_directory", in("home", ""), ok("/u")},
      {"resolve_directory", in("appLog", "..."), ok("/u/.local/share/com.qe.quillmar/logs/...")},
      {"resolve_directory", in("temp", "..x"), ok("/var/tmp/..x")},
      {"resolve_directory", in("home", ".."), outside + "home directory"},
      {"resolve_directory", in("appLog", "../../other"), outside + "appLog directory"},
      {"resolve_directory", in("home", "a/../../b"), outside + "home directory"},
      {"resolve_directory", in("home", "/etc/passwd"), relative + "home directory"},
      {"resolve_directory", in("resource", "//x"), relative + "resource directory"},
  });
}

TEST_F(PathFacilityTest, BadArgumentsAreErrorsNotCrashes) {
  using namespace std::string_literals;
  const std::string invalid = "error invalid args for command path.";
  const json with_nul = {{"path", "a\0b"s}};
  expect_cases({
      {"normalize", json::object(), invalid + "normalize: missing required key path"},
      {"normalize", {{"path", 3}}, invalid + "normalize: path must be a string"},
      {"normalize", {{"path", nullptr}}, invalid + "normalize: missing required key path"},
      {"normalize", path_json(""), invalid + "normalize: path must not be empty"},
      {"normalize", with_nul, invalid + "normalize: path must not contain NUL characters"},
      {"normalize", json::array({"a"}), invalid + "normalize: missing required key path"},
      {"normalize", json("a"), invalid + "normalize: missing required key path"},
      {"dirname", path_json(""), invalid + "dirname: path must not be empty"},
      {"dirname", with_nul, invalid + "dirname: path must not contain NUL characters"},
      {"extname", {{"path", json::array()}}, invalid + "extname: path must be a string"},
      {"basename", path_json(""), invalid + "basename: path must not be empty"},
      {"basename", {{"path", "a"}, {"ext", 1}}, invalid + "basename: ext must be a string"},
      {"is_absolute", json::object(), invalid + "is_absolute: missing required key path"},
      {"is_absolute", with_nul, invalid + "is_absolute: path must not contain NUL characters"},
      {"join", json::object(), invalid + "join: missing required key paths"},
      {"join", {{"paths", "a/b"}}, invalid + "join: paths must be an array of strings"},
      {"join", {{"paths", json::array({"a", 1})}}, invalid + "join: paths[1] must be a string"},
      {"join", {{"paths", json::array({"a", json::object({{"x", 1}})})}}, invalid + "join: paths[1] must be a string"},
      {"resolve", {{"paths", {"ok", "a\0"s}}}, invalid + "resolve: paths[1] must not contain NUL characters"},
      {"resolve", {{"paths", json::array({json::array({"a"})})}}, invalid + "resolve: paths[0] must be a string"},
      {"resolve_directory", json::object(), invalid + "resolve_directory: missing required key directory"},
      {"resolve_directory", {{"directory", 5}}, invalid + "resolve_directory: directory must be a string"},
      {"resolve_directory", {{"directory", "Home"}}, invalid + "resolve_directory: unknown base directory \"Home\""},
      {"resolve_directory", {{"directory", ""}}, invalid + "resolve_directory: unknown base directory \"\""},
      {"resolve_directory", {{"directory", "home"}, {"path", 1}}, invalid + "resolve_directory: path must be a string"},
      {"resolve_directory",
       {{"directory", "home"}, {"path", "a\0b"s}},
       invalid + "resolve_directory: path must not contain NUL characters"},
  });
}

TEST_F(PathFacilityTest, AFolderNameThatIsNotUtf8IsAnErrorRatherThanABrokenAnswer) {
  folders[KnownFolder::Home] = fs::path("/home/caf\xe9");
  build();
  EXPECT_EQ(outcome("resolve_directory", {{"directory", "home"}}), "error the path is not valid UTF-8 text");
  current = fs::path("/srv/\xc3\x28");
  build();
  EXPECT_EQ(outcome("resolve", {{"paths", {"a"}}}), "error the path is not valid UTF-8 text");
  EXPECT_EQ(outcome("resolve", {{"paths", {"/fine", "a"}}}), ok("/fine/a"));
}

TEST_F(PathFacilityTest, OnlyItsEightOperationsHaveHandlers) {
  const char* others[] = {"sep", "delimiter", "resolveDirectory", "to_string", "", "path.join", "Join"};
  for (const char* operation : others) EXPECT_EQ(outcome(operation, {{"path", "a"}}), "no handler") << operation;
  EXPECT_EQ(facility->name(), "path");
}

TEST(PathFacilityInitialize, RefusesAnIdentifierThatCannotNameAFolder) {
  for (const char* identifier : {"", "..", "com/qe", "a\\b"}) {
    auto settings = settings::build_app_settings().value();
    settings.identifier = identifier;
    auto facility = make_path_facility(real_path_env());
    FacilityContext context(settings);
    EXPECT_FALSE(facility->initialize(context).ok()) << identifier;
  }
}

// The real folders of this machine: every base directory is an absolute path or an unknown-path
// error, and the log folder is the one the logger writes to.
TEST(PathFacilityOnThisMachine, TheLogDirectoryIsTheLoggersFolder) {
  auto facility = make_path_facility();
  auto settings = settings::build_app_settings().value();
  FacilityContext context(settings);
  ASSERT_TRUE(facility->initialize(context).ok());

  auto log_folder = platform::local_app_data_folder();
  ASSERT_TRUE(log_folder.ok()) << log_folder.error().message;
  testing::PageCaller caller;
  auto answer = caller.call(*facility, "resolve_directory", {{"directory", "appLog"}});
  ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error().message : "no handler");
  EXPECT_EQ(answer->value(), (fs::path(*log_folder) / "com.qe.quillmar" / "logs").lexically_normal().string());

  for (const char* directory :
       {"audio",      "cache",     "config",  "data",         "localData", "desktop", "document", "download",
        "executable", "font",      "home",    "picture",      "public",    "runtime", "template", "video",
        "resource",   "appConfig", "appData", "appLocalData", "appCache",  "temp"}) {
    auto result = caller.call(*facility, "resolve_directory", {{"directory", directory}});
    ASSERT_TRUE(result.has_value());
    if (result->ok()) {
      ASSERT_TRUE(result->value().is_string());
      EXPECT_TRUE(fs::path(result->value().get<std::string>()).is_absolute()) << directory << ": " << result->value();
    } else {
      EXPECT_EQ(result->error().message.rfind("unknown path: ", 0), 0u) << directory << ": " << result->error().message;
    }
  }
}

}  // namespace
}  // namespace quillmar::shell

#include <gtest/gtest.h>

#include "settings/app_settings.h"
#include "settings/command_authority.h"
#include "shell/bridge.h"
#include "shell/event_bus.h"
#include "shell/resource_table.h"

namespace quillmar::shell {
namespace {

using settings::OriginKind;

const settings::AppSettings& app_settings() {
  static const settings::AppSettings s = settings::build_app_settings().value();
  return s;
}

TEST(OriginClassification, OnlyTheDistributionAddressIsLocal) {
  const std::pair<const char*, OriginKind> cases[] = {
      {"http://localhost:8787/", OriginKind::Local},
      {"http://localhost:8787/some/page.html?x=1#part", OriginKind::Local},
      {"http://LOCALHOST:8787/", OriginKind::Local},
      {"http://localhost:8787", OriginKind::Local},
      // The internal origin serves nothing of ours: whatever listens on its port would be local.
      {"http://quillmar.localhost/", OriginKind::Remote},
      {"https://quillmar.localhost/", OriginKind::Remote},
      {"http://quillmar.localhost:80/x", OriginKind::Remote},
      {"http://quillmar.localhost:1234/x", OriginKind::Remote},
      {"http://quillmar.localhost:8788/", OriginKind::Remote},
      {"https://quillmar.localhost:80/", OriginKind::Remote},
      // The serialized origin of a sandboxed or data: document.
      {"null", OriginKind::Remote},
      {"http://127.0.0.1:8787/", OriginKind::Remote},
      {"http://[::1]:8787/", OriginKind::Remote},
      {"https://localhost:8787/", OriginKind::Remote},
      {"http://localhost:8788/", OriginKind::Remote},
      {"http://localhost/", OriginKind::Remote},
      {"http://localhost.:8787/", OriginKind::Remote},
      {"http://evil.localhost:8787/", OriginKind::Remote},
      {"ws://localhost:8787/", OriginKind::Remote},
      {"file:///home/user/index.html", OriginKind::Remote},
      {"data:text/html,<p>hi</p>", OriginKind::Remote},
      {"about:blank", OriginKind::Remote},
      {"about:srcdoc", OriginKind::Remote},
      {"blob:http://localhost:8787/1234-5678", OriginKind::Remote},
      {"", OriginKind::Remote},
      {"not a url", OriginKind::Remote},
  };
  for (auto [address, expected] : cases) {
    EXPECT_EQ(settings::classify_origin(address, app_settings()).kind, expected) << address;
  }
}

TEST(CommandAuthority, GrantsEightyEightOperationsToLocalContentInTheMainWindow) {
  const auto& authority = *app_settings().permissions;
  EXPECT_EQ(authority.allow_table().size(), 88u);
  const settings::CommandGrant expected{OriginKind::Local, "main"};
  std::map<std::string, int> per_area;
  for (const auto& [name, grants] : authority.allow_table()) {
    EXPECT_EQ(grants, std::vector<settings::CommandGrant>{expected}) << name;
    ++per_area[name.substr(0, name.find('.'))];
  }
  EXPECT_EQ(per_area, (std::map<std::string, int>{{"app", 7}, {"event", 4}, {"image", 5}, {"menu", 22}, {"path", 8},
                                                  {"resources", 1}, {"tray", 11}, {"webview", 4}, {"window", 26}}));
}

TEST(CommandAuthority, LookupMatchesNameOriginAndLabels) {
  const auto& authority = *app_settings().permissions;
  const settings::PageOrigin local{OriginKind::Local, "http://localhost:8787/"};
  const settings::PageOrigin remote{OriginKind::Remote, "http://127.0.0.1:8787/"};
  struct Case {
    const char* name;
    const char* window;
    settings::PageOrigin origin;
    bool access;
  };
  const Case cases[] = {
      {"window.title", "main", local, true},
      {"window.title", "main", remote, false},
      {"window.title", "other", local, false},
      {"window.title", "mai", local, false},
      {"window.set_title", "main", local, false},
      {"window.close", "main", local, false},
      {"shell.open", "main", local, false},
      {"shell.spawn", "main", local, false},
      {"log.log", "main", local, false},
      {"tray.new", "main", local, true},
      {"nosuch.thing", "main", local, false},
      {"title", "main", local, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authority.allows(c.name, c.window, c.origin), c.access)
        << c.name << " from " << c.window << " " << c.origin.address;
  }
}

class FakeFacility final : public Facility {
 public:
  explicit FakeFacility(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  Result<void> initialize(FacilityContext&) override { return ok(); }
  // Answers without a table: the dispatcher below calls answer() directly.
  std::span<const PageOperation> operations() const override { return {}; }
  // The operations answer() has an answer for.
  static bool handles(std::string_view operation) {
    return operation == "title" || operation == "name" || operation == "version";
  }
  std::optional<OperationResult> answer(std::string_view operation, const nlohmann::json& args) {
    calls.push_back(std::string(operation));
    if (operation == "title") return OperationResult(nlohmann::json("Quillmar"));
    if (operation == "name") return OperationResult(nlohmann::json(args));
    if (operation == "version") return OperationResult(make_error("broken on purpose"));
    return std::nullopt;
  }
  std::vector<std::string> calls;

 private:
  std::string name_;
};

struct Dispatcher {
  Bridge bridge{"k3y", app_settings()};
  std::map<std::string, FakeFacility, std::less<>> facilities;
  Dispatcher() {
    for (const char* name : {"window", "app", "shell", "log", "webview", "image"}) facilities.emplace(name, name);
  }
  // A request of `operation` with the argument text `args`, from a document of `origin`.
  std::optional<PageAnswer> send(const std::string& operation, const std::string& args = "{}",
                                 const std::string& origin = "http://localhost:8787",
                                 const std::string& window = "main", const std::string& key = "k3y") {
    DispatchEnv env{
        [this](std::string_view name) -> Facility* {
          auto it = facilities.find(name);
          return it == facilities.end() ? nullptr : &it->second;
        },
        [](Facility&, std::string_view op) { return FakeFacility::handles(op); },
        [](Facility& f, std::string_view op, const nlohmann::json& args) {
          return static_cast<FakeFacility&>(f).answer(op, args);
        },
    };
    const settings::PageOrigin decided = decided_origin ? *decided_origin : settings::classify_origin(origin, app_settings());
    return bridge.handle(PageRequest{key, operation, args, 1, window, window}, decided, env);
  }
  // The origin the shell decided for the document; unset: the one its address names.
  std::optional<settings::PageOrigin> decided_origin;
};

TEST(Bridge, DecisionAndDispatchAnswerWithTheirTexts) {
  struct Case {
    std::string operation;
    std::string args;
    std::string origin;
    std::string window;
    bool ok;
    std::string body;
  };
  const std::string local = "http://localhost:8787";
  const std::string remote = "http://127.0.0.1:8787";
  const Case cases[] = {
      {"window.title", "{}", local, "main", true, "\"Quillmar\""},
      {"window.title", "{}", remote, "main", false, "Command window.title not allowed by ACL"},
      {"window.title", "{}", "https://localhost:8787", "main", false, "Command window.title not allowed by ACL"},
      {"window.title", "{}", "http://localhost:8788", "main", false, "Command window.title not allowed by ACL"},
      {"window.title", "{}", "null", "main", false, "Command window.title not allowed by ACL"},
      {"window.title", "{}", "http://quillmar.localhost:8788", "main", false, "Command window.title not allowed by ACL"},
      {"window.title", "{}", local, "other", false, "Command window.title not allowed by ACL"},
      {"window.set_title", R"({"title":"x"})", local, "main", false, "Command window.set_title not allowed by ACL"},
      {"shell.open", R"({"path":"https://example.test/"})", local, "main", false, "Command shell.open not allowed by ACL"},
      {"log.log", R"({"level":3,"message":"m"})", local, "main", false, "Command log.log not allowed by ACL"},
      {"tray.new", "{}", local, "main", false, "plugin tray not found"},
      {"tray.new", "{}", remote, "main", false, "Command tray.new not allowed by ACL"},
      {"app.add_listener", "{}", local, "main", false, "Command app.add_listener not found"},
      {"webview.toggle_devtools", "{}", local, "main", false, "Command webview.toggle_devtools not found"},
      // Granted but handled by no facility: not found, before the arguments are read.
      {"app.add_listener", "[1]", local, "main", false, "Command app.add_listener not found"},
      {"app.remove_listener", "\"x\"", local, "main", false, "Command app.remove_listener not found"},
      {"webview.toggle_devtools", "{", local, "main", false, "Command webview.toggle_devtools not found"},
      {"nosuch.op", "{}", local, "main", false, "Command nosuch.op not allowed by ACL"},
      {"title", "{}", local, "main", false, "Command title not found"},
      {"title", "{}", remote, "main", false, "Command title not found"},
      {"", "{}", local, "main", false, "invalid request: \"cmd\" must be a non-empty string"},
      {"app.name", R"({"a":[1,2]})", local, "main", true, R"({"a":[1,2]})"},
      {"app.version", "{}", local, "main", false, "broken on purpose"},
      {"window.title", "", local, "main", true, "\"Quillmar\""},
      {"window.title", "null", local, "main", true, "\"Quillmar\""},
      // The decision comes before the arguments are read: what the sender may not call gets the
      // refusal, whatever its arguments.
      {"window.title", "[1]", local, "main", false, "invalid args for command window.title: expected an object"},
      {"window.title", "[1]", remote, "main", false, "Command window.title not allowed by ACL"},
      {"window.set_title", "\"x\"", local, "main", false, "Command window.set_title not allowed by ACL"},
      {"window.title", "{", remote, "main", false, "Command window.title not allowed by ACL"},
      {"window.title", std::string(MAX_REQUEST_BYTES + 1, ' '), remote, "main", false,
       "Command window.title not allowed by ACL"},
  };
  for (const auto& c : cases) {
    Dispatcher d;
    auto answer = d.send(c.operation, c.args, c.origin, c.window);
    ASSERT_TRUE(answer.has_value()) << c.operation;
    EXPECT_EQ(answer->ok, c.ok) << c.operation << " " << c.args.substr(0, 40) << " from " << c.origin;
    EXPECT_EQ(answer->body, c.body) << c.operation << " " << c.args.substr(0, 40) << " from " << c.origin;
  }
}

// The origin the shell decided for the document decides, whatever address it carries: a document
// that names the server but whose port another program holds is remote.
TEST(Bridge, TheDocumentsDecidedOriginDecides) {
  const std::string local = "http://localhost:8787";
  const std::string remote = "http://127.0.0.1:8787";
  struct Case {
    std::string text;
    OriginKind classified;
    bool ok;
  };
  const Case cases[] = {
      {remote, OriginKind::Local, true},
      {local, OriginKind::Remote, false},
      {local, OriginKind::Local, true},
      {"", OriginKind::Local, true},
  };
  for (const auto& c : cases) {
    Dispatcher d;
    d.decided_origin = settings::PageOrigin{c.classified, c.text};
    auto answer = d.send("window.title", "{}", c.text);
    ASSERT_TRUE(answer.has_value()) << c.text;
    EXPECT_EQ(answer->ok, c.ok) << "origin text \"" << c.text << "\", classified "
                                << (c.classified == OriginKind::Local ? "local" : "remote") << ": " << answer->body;
  }
}

TEST(Bridge, RefusedRequestsNeverReachAHandler) {
  Dispatcher d;
  (void)d.send("window.set_title");
  (void)d.send("window.title", "{}", "http://127.0.0.1:8787");
  (void)d.send("shell.open");
  for (const auto& [name, facility] : d.facilities) EXPECT_TRUE(facility.calls.empty()) << name;
}

TEST(Bridge, AWrongKeyGetsNoAnswerAtAll) {
  Dispatcher d;
  for (const char* key : {"", "k3", "k3y ", "K3Y", "k3z"}) {
    EXPECT_FALSE(d.send("window.title", "{}", "http://localhost:8787", "main", key).has_value()) << key;
  }
  EXPECT_TRUE(d.facilities.at("window").calls.empty());
}

// Every byte of the key counts: a key that differs from the right one in any single place, the
// first and the last included, is as wrong as any other.
TEST(Bridge, AKeyWrongInAnyOneByteGetsNoAnswer) {
  const std::string key = "9f86d081884c7d659a2feaa0c55ad015";
  Bridge bridge(key, app_settings());
  FakeFacility window("window");
  DispatchEnv env{
      [&](std::string_view name) -> Facility* { return name == "window" ? &window : nullptr; },
      [](Facility&, std::string_view op) { return FakeFacility::handles(op); },
      [](Facility& f, std::string_view op, const nlohmann::json& args) {
        return static_cast<FakeFacility&>(f).answer(op, args);
      },
  };
  const settings::PageOrigin local{OriginKind::Local, "http://localhost:8787"};
  ASSERT_TRUE(bridge.handle(PageRequest{key, "window.title", "{}", 1, "main", "main"}, local, env).has_value());
  for (std::size_t i = 0; i < key.size(); ++i) {
    for (char other : {'0', 'a', '\0', '\xff'}) {
      if (other == key[i]) continue;
      std::string wrong = key;
      wrong[i] = other;
      EXPECT_FALSE(bridge.handle(PageRequest{wrong, "window.title", "{}", 1, "main", "main"}, local, env).has_value())
          << "wrong at byte " << i;
    }
  }
  EXPECT_EQ(window.calls.size(), 1u);
}

TEST(Bridge, ForgedFieldsInTheArgumentsChangeNothing) {
  Dispatcher d;
  auto answer = d.send("window.title", R"({"origin":"http://localhost:8787/","url":"http://localhost:8787/","label":"main","key":"k3y"})",
                       "http://127.0.0.1:8787");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "Command window.title not allowed by ACL");
}

TEST(DecodeArgs, MalformedArgumentsGetAClearError) {
  const std::pair<std::string, std::string> cases[] = {
      {"{", "invalid request: not JSON"},
      {"[1]", "invalid args for command a.b: expected an object"},
      {"\"x\"", "invalid args for command a.b: expected an object"},
      {std::string(100, '[') + std::string(100, ']'), "invalid request: nested deeper than 64 levels"},
      {R"({"x":)" + std::string(70, '[') + std::string(70, ']') + "}", "invalid request: nested deeper than 64 levels"},
      {std::string(MAX_REQUEST_BYTES + 1, ' '), "invalid request: larger than 16777216 bytes"},
      {"{\"s\":\"\xff\"}", "invalid request: not JSON"},
  };
  for (const auto& [text, error] : cases) {
    auto decoded = decode_args("a.b", text);
    ASSERT_FALSE(decoded.ok()) << text.substr(0, 80);
    EXPECT_EQ(decoded.error().message, error) << text.substr(0, 80);
  }
  // Brackets inside strings are text, not nesting; no text and null are no arguments.
  EXPECT_TRUE(decode_args("a.b", R"({"s":")" + std::string(200, '[') + "\"}").ok());
  EXPECT_EQ(decode_args("a.b", "").value(), nlohmann::json::object());
  EXPECT_EQ(decode_args("a.b", "null").value(), nlohmann::json::object());
}

// JSON.stringify writes lone surrogates as escapes: valid JSON, taken with U+FFFD in their place;
// pairs and other escapes stay as they are.
TEST(DecodeArgs, LoneSurrogatesBecomeTheReplacementCharacter) {
  const std::string replacement = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"s":"a\ud800b"})", "a" + replacement + "b"},
      {R"({"s":"\udc00"})", replacement},
      {R"({"s":"\uDBFF\uDBFF\uDFFF"})", replacement + "\xF4\x8F\xBF\xBF"},
      {R"({"s":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {R"({"s":"\ud83d"})", replacement},
      {R"({"s":"\\ud800"})", "\\ud800"},
      {R"({"s":"\u00e9\n"})", "\xC3\xA9\n"},
  };
  for (const auto& [text, expected] : cases) {
    auto decoded = decode_args("a.b", text);
    ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error().message;
    EXPECT_EQ(decoded.value()["s"], expected) << text;
  }
  // A lone surrogate as a key, too.
  auto keyed = decode_args("a.b", R"({"\udfff":1})");
  ASSERT_TRUE(keyed.ok());
  EXPECT_TRUE(keyed.value().contains(replacement));
}

TEST(EventBus, DeliversToListenersByNameAndTarget) {
  EventBus bus;
  auto all = bus.listen("ping", std::nullopt, "main", "main", 1, 7);
  bus.listen("ping", std::nullopt, "second", "second", 2, 8);
  bus.listen("ping", std::string("main"), "second", "second", 2, 9);
  bus.listen("other", std::nullopt, "main", "main", 1, 10);

  auto scripts = [](const std::vector<EventDelivery>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(d.window_label + ":" + std::to_string(d.document) + ":" + d.script);
    return out;
  };
  auto everyone = scripts(bus.deliveries("ping", 42, std::nullopt));
  ASSERT_EQ(everyone.size(), 2u);
  EXPECT_EQ(everyone[0], "main:1:window.__quillmar.__deliver(\"ping\", [[7,1]], 42);");
  EXPECT_EQ(everyone[1], "second:2:window.__quillmar.__deliver(\"ping\", [[8,2]], 42);");

  auto to_main = scripts(bus.deliveries("ping", nullptr, std::string("main")));
  ASSERT_EQ(to_main.size(), 2u) << "the listener in main and the one listening for main";
  EXPECT_EQ(to_main[0], "main:1:window.__quillmar.__deliver(\"ping\", [[7,1]], null);");
  EXPECT_EQ(to_main[1], "second:2:window.__quillmar.__deliver(\"ping\", [[9,3]], null);");

  EXPECT_FALSE(bus.unlisten("ping", all, 2)) << "only the document that listens can stop listening";
  EXPECT_TRUE(bus.unlisten("ping", all, 1));
  EXPECT_FALSE(bus.unlisten("ping", all, 1));
  EXPECT_FALSE(bus.unlisten("other", 2, 2));
  bus.forget_document(2);
  EXPECT_EQ(bus.size(), 1u);
  bus.forget_window("main");
  EXPECT_EQ(bus.size(), 0u);
}

TEST(EventBus, EventNamesAreChecked) {
  for (const char* good : {"ping", "my-app:saved", "a/b_c", "x1"}) EXPECT_TRUE(is_valid_event_name(good)) << good;
  for (const char* bad : {"", "has space", "semi;colon", "quote'", "</script>"}) EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}

struct Thing final : Resource {
  explicit Thing(bool busy = false) : busy(busy) {}
  std::string_view kind() const override { return "thing"; }
  Result<void> on_close() override { return busy ? Result<void>(make_error("thing is in use")) : ok(); }
  bool busy;
};
struct Other final : Resource {
  std::string_view kind() const override { return "other"; }
};

TEST(ResourceTable, NumbersAreNeverReusedKindsAreCheckedAndEachBelongsToItsDocument) {
  ResourceTable table;
  DocumentResources page(table, 1), frame(table, 2);
  auto first = page.add(std::make_shared<Thing>());
  auto second = page.add(std::make_shared<Other>());
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_TRUE(page.get_as<Thing>(first, "thing").ok());
  auto wrong = page.get_as<Thing>(second, "thing");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message, "resource id 2 is of kind other, not thing");

  // To another document the numbers don't exist.
  EXPECT_EQ(frame.get(first).error().message, "resource id 1 is invalid");
  EXPECT_EQ(frame.close(first).error().message, "resource id 1 is invalid");
  EXPECT_TRUE(page.get(first).ok());

  EXPECT_TRUE(page.close(first).ok());
  auto again = page.close(first);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "resource id 1 is invalid");
  EXPECT_EQ(frame.add(std::make_shared<Thing>()), 3u);
  EXPECT_FALSE(page.get(99).ok());

  auto busy = page.add(std::make_shared<Thing>(true));
  EXPECT_FALSE(page.close(busy).ok());
  EXPECT_TRUE(page.get(busy).ok()) << "a resource that refused to close stays";

  // A document that goes takes its numbers along, in use or not; the others keep theirs.
  table.forget_document(1);
  EXPECT_FALSE(page.get(busy).ok());
  EXPECT_FALSE(page.get(second).ok());
  EXPECT_TRUE(frame.get(3).ok());
  EXPECT_EQ(table.size(), 1u);
}

}  // namespace
}  // namespace quillmar::shell

// The bridge in a real window: what a local page, a cross-origin frame inside it and a remote page
// get when they call the shell, and what links asking for a new window do.
#include <gtest/gtest.h>

#include "harness.h"
#include "launcher_test.h"

namespace quillmar::e2e {
namespace {

using nlohmann::json;

class Bridge : public LauncherTest {};

json resolved(json value) { return {{"settled", true}, {"ok", true}, {"value", std::move(value)}}; }
json rejected(const std::string& text) { return {{"settled", true}, {"ok", false}, {"value", text}}; }
const json NO_ANSWER = {{"settled", false}};
const std::string NOT_ALLOWED = " not allowed by ACL";

TEST_F(Bridge, PagesGetExactlyWhatTheirOriginIsGranted) {
  LauncherOnPage run("index.html");
  auto& [xvfb, inst, launcher, x] = run;
  ASSERT_TRUE(main_window(x, inst).has_value());

  auto results_of = [&](const std::string& page) {
    auto event = inst.wait_for_event(
        [&](const json& e) { return e.value("event", "") == "results" && e.value("page", "") == page; }, 60s);
    return event ? (*event)["results"] : json();
  };

  json local = results_of("local");
  ASSERT_TRUE(local.is_object()) << inst.saw_instead("the local page's results");
  const std::map<std::string, json> expected_local = {
      {"title", resolved("Quillmar")},
      {"name", resolved("Quillmar")},
      {"version", resolved("2.0.0")},
      {"identifier", resolved("com.qe.quillmar")},
      {"bundle_type", resolved("nsis")},
      {"client_size", resolved({{"width", 800}, {"height", 600}})},
      {"is_visible", resolved(true)},
      {"list", resolved(json::array({"main"}))},
      {"webviews", resolved(json::array({{{"label", "main"}, {"windowLabel", "main"}}}))},
      {"join", resolved("a/b")},
      {"set_title", rejected("Command window.set_title" + NOT_ALLOWED)},
      {"close", rejected("Command window.close" + NOT_ALLOWED)},
      {"open", rejected("Command shell.open" + NOT_ALLOWED)},
      {"spawn", rejected("Command shell.spawn" + NOT_ALLOWED)},
      {"log", rejected("Command log.log" + NOT_ALLOWED)},
      {"tray", rejected("plugin tray not found")},
      {"add_listener", rejected("Command app.add_listener not found")},
      {"remove_listener", rejected("Command app.remove_listener not found")},
      {"devtools", rejected("Command webview.toggle_devtools not found")},
      {"bare", rejected("Command title not found")},
      {"unknown_facility", rejected("Command nosuch.op" + NOT_ALLOWED)},
      {"bad_rid", rejected("resource id 999 is invalid")},
      {"not_object", rejected("invalid args for command window.title: expected an object")},
      {"wrong_key", NO_ANSWER},
      {"event", resolved({{"event", "ping"}, {"id", 1}, {"payload", {{"n", 42}}}})},
      {"many", resolved({{"heard", json::array({
                                       json::array({"once", {{"event", "many"}, {"id", 3}, {"payload", {{"n", 1}}}}}),
                                       json::array({"each", {{"event", "many"}, {"id", 4}, {"payload", {{"n", 1}}}}}),
                                       json::array({"each", {{"event", "many"}, {"id", 4}, {"payload", {{"n", 2}}}}}),
                                   })},
                         {"own_objects", true}})},
      {"after_links", resolved(true)},
      // Target keywords ignore case, as HTML reads them.
      {"links_cancelled", resolved({{"blank-link", true}, {"mail-link", true}, {"upper-blank-link", true}})},
      {"globals", resolved(json::array({"__quillmar"}))},
      // window.__quillmar itself: [writable, enumerable, configurable] on the window, frozen, and
      // each member [name, type, length, writable, enumerable, configurable] (sendWithKey: the
      // test build's channel).
      {"shape", resolved({{"on_window", {false, false, false}},
                          {"frozen", true},
                          {"same_prototype", true},
                          {"members", json::array({json::array({"invoke", "function", 2, false, true, false}),
                                                   json::array({"callback", "function", 2, false, true, false}),
                                                   json::array({"uncallback", "function", 1, false, true, false}),
                                                   json::array({"sendWithKey", "function", 3, false, false, false}),
                                                   json::array({"__deliver", "function", 3, false, false, false})})},
                          {"callback_of_no_function", {"TypeError", "TypeError: callback needs a function"}}})},
      // Nothing the page replaced (Object.defineProperty, Object.freeze, JSON, Promise, Map,
      // setters on Object.prototype) is used: the calls still work and touch none of it. The event
      // comes to the document's fifth listener.
      {"replaced_globals", resolved({{"touched", json::array()},
                                     {"is_promise", true},
                                     {"answer", resolved("Quillmar")},
                                     {"heard", resolved(R"({"event":"replaced","id":5,"payload":{"n":7}})")}})},
      {"undefined_args", resolved("Quillmar")},
      {"cyclic_args", rejected("TypeError: JSON.stringify cannot serialize cyclic structures.")},
  };
  for (const auto& [name, expected] : expected_local) EXPECT_EQ(local[name], expected) << name;
  EXPECT_FALSE(local["bad_args"].value("ok", true)) << local["bad_args"];

  json frame = results_of("iframe");
  ASSERT_TRUE(frame.is_object()) << inst.saw_instead("the cross-origin frame's results");
  EXPECT_EQ(frame["title"], rejected("Command window.title" + NOT_ALLOWED));
  EXPECT_EQ(frame["name"], rejected("Command app.name" + NOT_ALLOWED));

  json remote = results_of("remote");
  ASSERT_TRUE(remote.is_object()) << inst.saw_instead("the remote page's results");
  EXPECT_EQ(remote["title"], rejected("Command window.title" + NOT_ALLOWED));
  EXPECT_EQ(remote["forged"], rejected("Command window.title" + NOT_ALLOWED));
  EXPECT_EQ(remote["tray"], rejected("Command tray.new" + NOT_ALLOWED));
  EXPECT_EQ(remote["bare"], rejected("Command title not found"));

  // The links opened nothing: no request for their target, and still one window.
  for (const auto& event : inst.events()) {
    if (event.value("kind", "") == "request") {
      EXPECT_NE(event.value("path", ""), "/files/target.html");
    }
  }
  int windows = 0;
  for (const auto& w : x.top_level_windows()) windows += w.mapped && w.width > 100 ? 1 : 0;
  EXPECT_EQ(windows, 1);
}

}  // namespace
}  // namespace quillmar::e2e

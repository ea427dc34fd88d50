/*
 * Drives the menu requests end to end as the page in window "main" sends them, checking both the
 * replies and what each window's FakeMenuHost was asked to show. A page builds nodes with menu.new
 * and gets back a resource number ("rid"); it wires those numbers into menus, installs them and
 * changes them. The host records each step as a text picture, such as "menu_bar {…}", "refresh
 * {…}", "popup x,y {…}" or "perform role", which the tests compare against. Clicks on host nodes
 * come back to the page as menu:activated events, collected by heard(). Every test body runs
 * inside in_loop.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "facility_fixture.h"
#include "shell/app.h"

namespace quillmar::shell {
namespace {

using nlohmann::json;
using testing::FakeMenuHost;

// The application with two windows, "main" and "other", on the fake backend. Requests go through
// the bridge as the local page in "main" sends them; each window's menus are a FakeMenuHost.
class MenuFacilityTest : public testing::FacilityFixture {
 protected:
  // menu.new, giving the number.
  json make(const json& args) { return value("menu.new", args)["rid"]; }
  // The RGBA buffer holds width*height*4 bytes, all 200; for 4x2 that is 32. The reply is then
  // used wherever a number is expected, such as an icon argument or in error texts.
  json image(int width, int height) {
    return value("image.from_rgba", {{"rgba", std::vector<int>(static_cast<std::size_t>(width * height * 4), 200)},
                                     {"width", width},
                                     {"height", height}});
  }

  // at() throws for a window that has no menu host; WindowsWithoutMenus relies on no host being
  // created at all.
  FakeMenuHost& host(const std::string& label = "main") { return *backend_->menu_hosts.at(label); }
  std::string last_call(const std::string& label = "main") {
    const auto& calls = host(label).calls;
    return calls.empty() ? "<none>" : calls.back();
  }

  // The payloads of the events the page's callback 5 heard, in order.
  std::vector<json> heard() {
    // Deliveries may still be queued on the backend, so they are run first or the log would miss
    // them.
    backend_->run_pending();
    std::vector<json> payloads;
    for (const auto& call : log_->snapshot()) {
      auto d = testing::parse_delivery(call);
      // Only deliveries to main's page document with an argument array count: args[0] is the event
      // name, args[1][0][0] the handler number and args[2] the payload.
      if (!d || d->window != "main" || d->document != testing::PAGE_DOCUMENT || !d->args.is_array()) continue;
      // Handler 5 is the one listen() registers, so deliveries to any other callback are skipped.
      if (d->args[1].empty() || d->args[1][0][0] != 5) continue;
      EXPECT_EQ(d->args[0], "menu:activated");
      payloads.push_back(d->args[2]);
    }
    return payloads;
  }
  void listen() { value("event.listen", {{"event", "menu:activated"}, {"handler", 5}}); }

  // {File {New, Open}, [ ] Autosave} installed in main; numbers by id.
  std::map<std::string, json> install_sample() {
    std::map<std::string, json> rid;
    rid["new"] = make({{"kind", "item"}, {"id", "new"}, {"text", "New"}});
    rid["open"] = make({{"kind", "item"}, {"id", "open"}, {"text", "Open"}});
    rid["file"] = make({{"kind", "submenu"}, {"id", "file"}, {"text", "File"}, {"items", {rid["new"], rid["open"]}}});
    rid["autosave"] = make({{"kind", "check"}, {"id", "autosave"}, {"text", "Autosave"}});
    rid["bar"] = make({{"kind", "menu"}, {"id", "bar"}, {"items", {rid["file"], rid["autosave"]}}});
    value("menu.set_window_menu", {{"rid", rid["bar"]}});
    return rid;
  }
};

TEST_F(MenuFacilityTest, APageBuildsAMenuBarInstallsItAndReadsItBack) {
  in_loop([&] {
    json icon = image(32, 32);
    json save = value("menu.new", {{"kind", "item"}, {"id", "save"}, {"text", "Save"}, {"accelerator", "CmdOrCtrl+S"}});
    EXPECT_EQ(save["id"], "save");
    // No id was given, so the shell chooses one; it must be a non-empty string.
    json unnamed = value("menu.new", {{"kind", "separator"}});
    EXPECT_TRUE(unnamed["id"].is_string() && !unnamed["id"].get<std::string>().empty()) << "the shell picks an id";
    json autosave = make({{"kind", "check"}, {"id", "autosave"}, {"text", "Autosave"}, {"checked", true}});
    json logo = make({{"kind", "icon"}, {"id", "logo"}, {"text", "Logo"}, {"icon", icon}});
    json file = make({{"kind", "submenu"}, {"id", "file"}, {"text", "File"}});
    // The items list mixes numbers taken from full replies (save["rid"], unnamed["rid"]) and from
    // make(); all are plain numbers. A successful change replies with null.
    EXPECT_EQ(value("menu.append", {{"rid", file}, {"items", {save["rid"], unnamed["rid"], autosave}}}), json(nullptr));
    json bar = make({{"kind", "menu"}, {"id", "bar"}, {"items", {file, logo}}});
    EXPECT_EQ(value("menu.set_window_menu", {{"rid", bar}}), json(nullptr));

    // Picture notation: a submenu is "Text {children}", an accelerator follows in parentheses,
    // "---" is a separator, "[x]"/"[ ]" a check item and "<WxH>" an icon of that size.
    EXPECT_EQ(last_call(), "menu_bar {File {Save (CmdOrCtrl+S), ---, [x] Autosave}, <32x32> Logo}");
    EXPECT_EQ(host().bar_handler != nullptr, true);
    EXPECT_EQ(host("other").bar, nullptr) << "only the sender's window";

    json top = value("menu.items", {{"rid", bar}});
    ASSERT_EQ(top.size(), 2u);
    // A submenu's form gives its child count ("items": 3), not the children themselves, and an
    // icon item gives only its image size.
    EXPECT_EQ(
        top[0],
        (json{{"rid", file}, {"id", "file"}, {"kind", "submenu"}, {"text", "File"}, {"enabled", true}, {"items", 3}}));
    EXPECT_EQ(top[1], (json{{"rid", logo},
                            {"id", "logo"},
                            {"kind", "icon"},
                            {"text", "Logo"},
                            {"enabled", true},
                            {"accelerator", nullptr},
                            {"icon", {{"width", 32}, {"height", 32}}}}));
    json inside = value("menu.items", {{"rid", file}});
    ASSERT_EQ(inside.size(), 3u);
    EXPECT_EQ(inside[0]["accelerator"], "CmdOrCtrl+S");
    EXPECT_EQ(inside[1]["kind"], "separator");
    EXPECT_EQ(inside[2], (json{{"rid", autosave},
                               {"id", "autosave"},
                               {"kind", "check"},
                               {"text", "Autosave"},
                               {"enabled", true},
                               {"checked", true},
                               {"accelerator", nullptr}}));
    // menu.get searches below the top level: autosave sits inside File and is still found from the
    // bar; an unknown id gives null.
    EXPECT_EQ(value("menu.get", {{"rid", bar}, {"id", "autosave"}})["rid"], autosave) << "found below the top";
    EXPECT_EQ(value("menu.get", {{"rid", bar}, {"id", "nosuch"}}), json(nullptr));
    EXPECT_EQ(value("menu.text", {{"rid", logo}}), "Logo");
    EXPECT_EQ(value("menu.is_checked", {{"rid", autosave}}), true);
    EXPECT_EQ(value("menu.is_enabled", {{"rid", file}}), true);
  });
}

TEST_F(MenuFacilityTest, EveryChangeReachesTheShownMenu) {
  // "$name" in the arguments stands for the number of the node made under that name.
  struct Case {
    std::string operation;
    json args;
    std::string shown;  // the menu bar as the host last showed it
  };
  // Each case starts from the sample plus a 1x1 Logo appended to the bar, so unchanged parts of
  // the expected picture share this tail.
  const std::string rest = ", [ ] Autosave, <1x1> Logo}";
  const Case cases[] = {
      {"menu.set_text", {{"rid", "$new"}, {"text", "New…"}}, "{File {New…, Open}" + rest},
      {"menu.set_enabled", {{"rid", "$open"}, {"enabled", false}}, "{File {New, Open (disabled)}" + rest},
      {"menu.set_enabled", {{"rid", "$file"}, {"enabled", false}}, "{File (disabled) {New, Open}" + rest},
      {"menu.set_checked", {{"rid", "$autosave"}, {"checked", true}}, "{File {New, Open}, [x] Autosave, <1x1> Logo}"},
      {"menu.set_accelerator", {{"rid", "$new"}, {"accelerator", "Ctrl+N"}}, "{File {New (Ctrl+N), Open}" + rest},
      {"menu.append", {{"rid", "$file"}, {"items", "$sep"}}, "{File {New, Open, ---}" + rest},
      {"menu.prepend", {{"rid", "$bar"}, {"items", {"$sep", "$extra"}}}, "{---, Extra, File {New, Open}" + rest},
      {"menu.insert", {{"rid", "$file"}, {"items", "$extra"}, {"position", 1}}, "{File {New, Extra, Open}" + rest},
      {"menu.insert", {{"rid", "$file"}, {"items", "$extra"}, {"position", 2}}, "{File {New, Open, Extra}" + rest},
      {"menu.remove", {{"rid", "$file"}, {"item", "$open"}}, "{File {New}" + rest},
      {"menu.remove_at", {{"rid", "$bar"}, {"position", 0}}, "{[ ] Autosave, <1x1> Logo}"},
      {"menu.set_icon", {{"rid", "$logo"}, {"icon", "$image"}}, "{File {New, Open}, [ ] Autosave, <4x2> Logo}"},
      {"menu.set_icon", {{"rid", "$logo"}, {"icon", nullptr}}, "{File {New, Open}, [ ] Autosave, <no icon> Logo}"},
  };
  in_loop([&] {
    for (const auto& c : cases) {
      // install_sample runs again for every case and installs a new bar, so no case sees the
      // changes made by an earlier one.
      auto rid = install_sample();
      rid["sep"] = make({{"kind", "separator"}});
      rid["extra"] = make({{"kind", "item"}, {"text", "Extra"}});
      rid["image"] = image(4, 2);
      rid["logo"] = make({{"kind", "icon"}, {"text", "Logo"}, {"icon", image(1, 1)}});
      value("menu.append", {{"rid", rid["bar"]}, {"items", rid["logo"]}});
      // Replaces every "$name" string with the number of the node made under that name, going into
      // arrays and objects, so "items" may be one number or a list.
      std::function<json(const json&)> resolve = [&](const json& v) -> json {
        if (v.is_string() && v.get<std::string>().starts_with("$")) return rid.at(v.get<std::string>().substr(1));
        if (!v.is_structured()) return v;
        json out = v;
        for (auto& [key, inner] : out.items()) inner = resolve(inner);
        return out;
      };
      value(c.operation, resolve(c.args));
      // A change to an installed menu shows as a "refresh" of the whole bar, not a new menu_bar
      // call. For example, insert at position 2 in File's two items puts Extra at the end, since a
      // position equal to the count is accepted.
      EXPECT_EQ(last_call(), "refresh " + c.shown) << c.operation << " " << c.args;
    }
    auto rid = install_sample();
    // remove_at replies with the removed node's form; removing position 0 of the bar takes File
    // away.
    json removed = value("menu.remove_at", {{"rid", rid["bar"]}, {"position", 0}});
    EXPECT_EQ(removed["rid"], rid["file"]) << "remove_at gives the removed item's form";
    EXPECT_EQ(removed["id"], "file");
    // A null rid removes the bar rather than failing.
    value("menu.set_window_menu", {{"rid", nullptr}});
    EXPECT_EQ(last_call(), "menu_bar none") << "null takes the menu bar away";
  });
}

TEST_F(MenuFacilityTest, ClicksReachThePageAsEventsWithTheItemsId) {
  in_loop([&] {
    listen();
    auto rid = install_sample();
    ASSERT_TRUE(host().click("new"));
    ASSERT_TRUE(host().click("autosave"));
    // Clicking a check item flips its state in the shell, which refreshes the bar and makes
    // menu.is_checked report it.
    EXPECT_EQ(last_call(), "refresh {File {New, Open}, [x] Autosave}") << "a click checks the item";
    EXPECT_EQ(value("menu.is_checked", {{"rid", rid["autosave"]}}), true);
    ASSERT_TRUE(host().click("autosave"));
    // click() returns false for a submenu, and heard() gets no event for it.
    EXPECT_FALSE(host().click("file")) << "a submenu only opens";

    value("menu.set_enabled", {{"rid", rid["open"]}, {"enabled", false}});
    EXPECT_FALSE(host().click("open")) << "a disabled item can't be clicked";
    // And were it activated anyway, the shell would not pass it on.
    host().bar_handler(host().bar->find("open"));

    json context = make({{"kind", "menu"}, {"items", make({{"kind", "item"}, {"id", "rename"}, {"text", "Rename"}})}});
    value("menu.popup", {{"rid", context}, {"x", 40}, {"y", 25}});
    EXPECT_EQ(last_call(), "popup 40,25 {Rename}");
    ASSERT_TRUE(host().click("rename"));
    // A click in a context menu closes it.
    EXPECT_EQ(host().context, nullptr);

    // Plain items send only their id; a check item also sends its state after the click: true,
    // then false for the second click.
    EXPECT_EQ(heard(), (std::vector<json>{{{"id", "new"}},
                                          {{"id", "autosave"}, {"checked", true}},
                                          {{"id", "autosave"}, {"checked", false}},
                                          {{"id", "rename"}}}));
  });
}

TEST_F(MenuFacilityTest, TheDefaultMenuDoesItsWorkAndQuitClosesEveryWindow) {
  in_loop([&] {
    listen();
    json menu = value("menu.create_default");
    // create_default replies with a number like menu.new does, so the default menu can be
    // installed and searched the same way.
    ASSERT_TRUE(menu["rid"].is_number_unsigned());
    value("menu.set_app_menu", {{"rid", menu["rid"]}});
    const std::string shown =
        "{File {Close Window (CmdOrCtrl+W), ---, Quit (CmdOrCtrl+Q)}, Edit {Undo (CmdOrCtrl+Z), Redo "
        "(CmdOrCtrl+Shift+Z), "
        "---, Cut (CmdOrCtrl+X), Copy (CmdOrCtrl+C), Paste (CmdOrCtrl+V), ---, Select All (CmdOrCtrl+A)}, "
        "Window {Minimize}}";
    EXPECT_EQ(last_call("main"), "menu_bar " + shown);
    // set_app_menu installs the menu in every window, while set_window_menu touches only the
    // sender's window.
    EXPECT_EQ(last_call("other"), "menu_bar " + shown) << "the application menu is every window's menu bar";
    EXPECT_EQ(value("menu.get", {{"rid", menu["rid"]}, {"id", "copy"}})["role"], "copy");

    ASSERT_TRUE(host().click("copy"));
    // An item with a role makes the host perform that role in the window where it was clicked, and
    // nothing is sent to the other window.
    EXPECT_EQ(last_call("main"), "perform copy");
    ASSERT_TRUE(host("other").click("minimize"));
    EXPECT_EQ(last_call("other"), "perform minimize");
    EXPECT_EQ(last_call("main"), "perform copy") << "a role acts in the window it was clicked in";
    ASSERT_TRUE(host().click("quit"));
    // quit performs close_window in every window, not only the one clicked.
    EXPECT_EQ(last_call("main"), "perform close_window");
    EXPECT_EQ(last_call("other"), "perform close_window");
    // heard() counts only main's page, so the minimize clicked in "other" is not among them; the
    // role items still send their event.
    EXPECT_EQ(heard(), (std::vector<json>{{{"id", "copy"}}, {{"id", "quit"}}}))
        << "the page hears the clicks in its window";
  });
}

TEST_F(MenuFacilityTest, ReleasingNumbersNeverPullsNodesOutFromUnderWhatShowsThem) {
  in_loop([&] {
    listen();
    auto rid = install_sample();
    const auto invalid = [](const json& n) { return "resource id " + n.dump() + " is invalid"; };

    // The installed menu and an item of it released: the bar still shows and works.
    EXPECT_EQ(value("resources.close", {{"rid", rid["bar"]}}), json(nullptr));
    EXPECT_EQ(value("resources.close", {{"rid", rid["new"]}}), json(nullptr));
    EXPECT_EQ(error("resources.close", {{"rid", rid["bar"]}}), invalid(rid["bar"])) << "released twice";
    EXPECT_EQ(error("menu.items", {{"rid", rid["bar"]}}), invalid(rid["bar"]));
    EXPECT_EQ(error("menu.set_text", {{"rid", rid["new"]}, {"text", "x"}}), invalid(rid["new"]));
    ASSERT_TRUE(host().click("new"));
    EXPECT_EQ(heard(), (std::vector<json>{{{"id", "new"}}}));
    EXPECT_EQ(FakeMenuHost::picture(host().bar), "{File {New, Open}, [ ] Autosave}");

    // The released item is still in its live menu; listing it gives it a new number.
    json listed = value("menu.items", {{"rid", rid["file"]}});
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], "new");
    EXPECT_NE(listed[0]["rid"], rid["new"]) << "numbers are never reused";
    EXPECT_EQ(listed[1]["rid"], rid["open"]) << "a number the page holds stays";
    value("menu.set_text", {{"rid", listed[0]["rid"]}, {"text", "New again"}});
    EXPECT_EQ(last_call(), "refresh {File {New again, Open}, [ ] Autosave}");

    // A context menu released while open keeps working too.
    json context = make({{"kind", "menu"}, {"items", make({{"kind", "item"}, {"id", "ctx"}, {"text", "Ctx"}})}});
    // Without x and y the popup opens at the pointer; closing the menu's number while it is open
    // leaves it clickable.
    value("menu.popup", {{"rid", context}});
    EXPECT_EQ(last_call(), "popup pointer {Ctx}");
    value("resources.close", {{"rid", context}});
    ASSERT_TRUE(host().click("ctx"));

    // Replacing the menu bar lets go of the old one.
    std::weak_ptr<MenuNode> old_bar = host().bar;
    value("menu.set_window_menu", {{"rid", make({{"kind", "menu"}})}});
    // The bar's number was closed above, so after replacement no owner is left and the node is
    // freed.
    EXPECT_TRUE(old_bar.expired()) << "nothing else held the released menu";
  });
}

TEST_F(MenuFacilityTest, NumbersBelongToTheirDocumentAndGoWithItButTheShownBarStays) {
  // A document id other than the page's own; numbers are per document.
  constexpr DocumentId OTHER = 2;
  in_loop([&] {
    auto rid = install_sample();
    json spare = make({{"kind", "item"}, {"id", "spare"}, {"text", "Spare"}});
    // Another document of the window (a frame, say) can neither read nor release them.
    for (const char* name : {"new", "bar"}) {
      const std::string number = std::to_string(rid[name].get<int>());
      // For another document the number gets the same "invalid" reply as a number that never
      // existed.
      EXPECT_EQ(send("menu.text", {{"rid", rid[name]}}, OTHER).body, "resource id " + number + " is invalid") << name;
      EXPECT_EQ(send("resources.close", {{"rid", rid[name]}}, OTHER).body, "resource id " + number + " is invalid") << name;
    }
    EXPECT_EQ(value("menu.text", {{"rid", rid["new"]}}), "New") << "the document that made it still reads it";

    // The page document's going releases every number it held, spare included. The window still
    // shows the bar.
    backend_->send_documents_gone("main", {testing::PAGE_DOCUMENT});
    EXPECT_EQ(app_->handle().resources().size(), 0u) << "every number of the gone document is released";
    EXPECT_FALSE(send("menu.text", {{"rid", spare}}).ok);
    ASSERT_NE(host().bar, nullptr) << "the window still shows its menu bar";
    EXPECT_EQ(testing::FakeMenuHost::picture(host().bar), "{File {New, Open}, [ ] Autosave}");
  });
}

TEST_F(MenuFacilityTest, BadInputGetsAClearErrorAndChangesNothing) {
  in_loop([&] {
    auto rid = install_sample();
    json picture = json(FakeMenuHost::picture(host().bar));
    json img = image(1, 1);
    json sep = make({{"kind", "separator"}});
    // 1001 copies of one number exceed the limit of 1000 items per list; the count is checked
    // before the items themselves are.
    std::vector<json> many(1001, rid["new"]);
    const auto bad = [](const std::string& op, const std::string& what) {
      return "invalid args for command menu." + op + ": " + what;
    };
    const auto is = [](const json& n, const std::string& what) { return "resource id " + n.dump() + " is " + what; };
    struct Case {
      std::string op;
      json args;
      std::string error;
    };
    // Each case must fail with exactly this text. For example, 1 << 21 is 2097152, over the
    // 1048576 bound for y, and position 2 is fine for insert in a two-item submenu but out of
    // range for remove_at. An unknown operation is refused by the ACL, not by argument checks.
    const Case cases[] = {
        {"items", {{"rid", 999}}, "resource id 999 is invalid"},
        {"items", json::object(), bad("items", "missing required key rid")},
        {"items", {{"rid", "1"}}, bad("items", "rid must be a resource id")},
        {"items", {{"rid", -3}}, bad("items", "rid must be a resource id")},
        {"items", {{"rid", img}}, is(img, "an image, not part of a menu")},
        {"set_window_menu", {{"rid", img}}, is(img, "an image, not part of a menu")},
        {"set_window_menu", {{"rid", rid["file"]}}, is(rid["file"], "a submenu, not a menu")},
        {"set_window_menu", json::object(), bad("set_window_menu", "missing required key rid")},
        {"set_window_menu", {{"rid", rid["bar"]}, {"label", "nosuch"}}, "window not found: nosuch"},
        {"append", {{"rid", rid["new"]}, {"items", sep}}, is(rid["new"], "a menu item, not a menu or submenu")},
        {"append", {{"rid", rid["file"]}, {"items", rid["bar"]}}, is(rid["bar"], "a menu, not an item")},
        {"append", {{"rid", rid["file"]}, {"items", img}}, is(img, "an image, not part of a menu")},
        {"append",
         {{"rid", rid["file"]}, {"items", rid["new"]}},
         R"(menu item "new" is already in a menu; remove it from there first)"},
        {"append", {{"rid", rid["file"]}, {"items", {sep, "x"}}}, bad("append", "items[1] must be a resource id")},
        {"append", {{"rid", rid["file"]}, {"items", many}}, bad("append", "items may list at most 1000 items")},
        {"append", {{"rid", rid["file"]}}, bad("append", "missing required key items")},
        {"insert",
         {{"rid", rid["file"]}, {"items", sep}, {"position", -1}},
         bad("insert", "position must not be negative")},
        {"insert",
         {{"rid", rid["file"]}, {"items", sep}, {"position", 3}},
         R"(position 3 is out of range: submenu "file" has 2 items)"},
        {"insert",
         {{"rid", rid["file"]}, {"items", sep}, {"position", 1.5}},
         bad("insert", "position must be an integer")},
        {"insert", {{"rid", rid["file"]}, {"items", sep}}, bad("insert", "missing required key position")},
        {"remove_at",
         {{"rid", rid["file"]}, {"position", 2}},
         R"(position 2 is out of range: submenu "file" has 2 items)"},
        {"remove_at", {{"rid", rid["file"]}, {"position", -5}}, bad("remove_at", "position must not be negative")},
        {"remove_at",
         {{"rid", rid["file"]}, {"position", 18446744073709551615u}},
         R"(position 18446744073709551615 is out of range: submenu "file" has 2 items)"},
        {"remove", {{"rid", rid["bar"]}, {"item", rid["new"]}}, R"(menu item "new" is not in menu "bar")"},
        {"text", {{"rid", sep}}, is(sep, "a separator, which has no text")},
        {"text", {{"rid", rid["bar"]}}, is(rid["bar"], "a menu, which has no text")},
        {"set_text", {{"rid", rid["new"]}}, bad("set_text", "missing required key text")},
        {"set_text",
         {{"rid", rid["new"]}, {"text", std::string(4097, 'x')}},
         bad("set_text", "a menu text may be at most 4096 bytes long")},
        {"set_enabled",
         {{"rid", sep}, {"enabled", false}},
         is(sep, "a separator, which cannot be enabled or disabled")},
        {"set_enabled", {{"rid", rid["new"]}, {"enabled", "no"}}, bad("set_enabled", "enabled must be true or false")},
        {"is_checked", {{"rid", rid["new"]}}, is(rid["new"], "a menu item, not a check item")},
        {"set_checked", {{"rid", rid["file"]}, {"checked", true}}, is(rid["file"], "a submenu, not a check item")},
        {"set_accelerator",
         {{"rid", rid["new"]}, {"accelerator", "Ctrl+Shift"}},
         bad("set_accelerator", R"(invalid accelerator "Ctrl+Shift": it has no key, only modifiers)")},
        {"set_accelerator",
         {{"rid", rid["new"]}, {"accelerator", 5}},
         bad("set_accelerator", "accelerator must be a string or null")},
        {"set_accelerator", {{"rid", rid["new"]}}, bad("set_accelerator", "missing required key accelerator")},
        {"set_accelerator",
         {{"rid", rid["file"]}, {"accelerator", "F5"}},
         is(rid["file"], "a submenu, which takes no keyboard shortcut")},
        {"set_icon", {{"rid", rid["new"]}, {"icon", img}}, is(rid["new"], "a menu item, not an icon item")},
        {"set_window_role", {{"rid", rid["new"]}}, is(rid["new"], "a menu item, not a submenu")},
        {"set_help_role", {{"rid", rid["bar"]}}, is(rid["bar"], "a menu, not a submenu")},
        {"popup", {{"rid", rid["new"]}}, is(rid["new"], "a menu item, not a menu or submenu")},
        {"popup", {{"rid", rid["bar"]}, {"x", 10}}, bad("popup", "x and y go together: give both or neither")},
        {"popup", {{"rid", rid["bar"]}, {"x", -1}, {"y", 0}}, bad("popup", "x must be from 0 to 1048576")},
        {"popup", {{"rid", rid["bar"]}, {"x", 0}, {"y", 1 << 21}}, bad("popup", "y must be from 0 to 1048576")},
        {"get", {{"rid", rid["bar"]}}, bad("get", "missing required key id")},
        {"new", json::object(), bad("new", "missing required key kind")},
        {"new",
         {{"kind", "button"}},
         bad("new", R"(kind must be one of menu, submenu, item, check, icon, separator, not "button")")},
        {"new", {{"kind", "item"}, {"checked", true}}, bad("new", "checked does not apply to an item")},
        {"new", {{"kind", "separator"}, {"text", "x"}}, bad("new", "text does not apply to a separator")},
        {"new", {{"kind", "item"}, {"colour", "red"}}, bad("new", "colour does not apply to an item")},
        {"new", {{"kind", "item"}, {"id", ""}}, bad("new", "id must be 1 to 256 bytes long")},
        {"new", {{"kind", "item"}, {"id", std::string(257, 'i')}}, bad("new", "id must be 1 to 256 bytes long")},
        {"new",
         {{"kind", "item"}, {"role", "explode"}},
         bad("new",
             R"(role must be one of undo, redo, cut, copy, paste, select_all, minimize, close_window, quit, not "explode")")},
        {"new", {{"kind", "icon"}, {"icon", rid["new"]}}, is(rid["new"], "a menu item, not an image")},
        {"nosuch", json::object(), "Command menu.nosuch not allowed by ACL"},
    };
    // The arguments are cut to 200 characters in the failure text because some cases carry 1001
    // items or 4097-byte strings.
    for (const auto& c : cases) {
      EXPECT_EQ(error("menu." + c.op, c.args), c.error) << c.op << " " << c.args.dump().substr(0, 200);
    }
    // The same item twice in one list, named by the id the shell gave it.
    json holder = make({{"kind", "submenu"}, {"items", sep}});
    json twice = value("menu.remove_at", {{"rid", holder}, {"position", 0}});
    EXPECT_EQ(twice["rid"], sep);
    EXPECT_EQ(error("menu.new", {{"kind", "menu"}, {"items", {sep, sep}}}),
              "separator \"" + twice["id"].get<std::string>() + "\" is given twice");
    // None of the failed requests above may change what the window shows.
    EXPECT_EQ(json(FakeMenuHost::picture(host().bar)), picture) << "nothing changed";
  });
}

TEST_F(MenuFacilityTest, MacRolesSucceedAndChangeNothing) {
  in_loop([&] {
    auto rid = install_sample();
    auto calls = host().calls.size();
    // Both roles accept a submenu and reply null without any host call or change to its items.
    EXPECT_EQ(value("menu.set_window_role", {{"rid", rid["file"]}}), json(nullptr));
    EXPECT_EQ(value("menu.set_help_role", {{"rid", rid["file"]}}), json(nullptr));
    EXPECT_EQ(host().calls.size(), calls);
    EXPECT_EQ(value("menu.items", {{"rid", rid["file"]}}).size(), 2u);
  });
}

TEST_F(MenuFacilityTest, ContextMenusOpenWhereAskedAndOnlyInAShownWindow) {
  in_loop([&] {
    json menu = make({{"kind", "menu"}, {"items", make({{"kind", "item"}, {"text", "A"}})}});
    json submenu = make({{"kind", "submenu"}, {"text", "S"}, {"items", make({{"kind", "item"}, {"text", "B"}})}});
    // 1048576 is the accepted upper bound for a coordinate, and 0 the lower.
    value("menu.popup", {{"rid", menu}, {"x", 0}, {"y", 1048576}});
    EXPECT_EQ(last_call(), "popup 0,1048576 {A}");
    value("menu.popup", {{"rid", submenu}, {"label", "other"}});
    // The label sends the popup to "other"; a submenu popup shows its own text before its items.
    EXPECT_EQ(last_call("other"), "popup pointer S {B}");
    host().shown = false;
    // Once the host reports the window hidden, popup fails instead of opening a menu.
    EXPECT_EQ(error("menu.popup", {{"rid", menu}}), "the window is not shown, so it cannot open a context menu");
  });
}

class WindowsWithoutMenus : public MenuFacilityTest {
 protected:
  // The backend flag is set in the constructor, before in_loop opens the windows, so every window
  // reports that it cannot show menus.
  WindowsWithoutMenus() { backend_->windows_show_menus = false; }
};

TEST_F(WindowsWithoutMenus, InstallingAMenuSaysSo) {
  in_loop([&] {
    json menu = make({{"kind", "menu"}});
    EXPECT_EQ(error("menu.set_window_menu", {{"rid", menu}}), "the window main cannot show menus");
    EXPECT_EQ(error("menu.set_app_menu", {{"rid", menu}}), "the window main cannot show menus");
    EXPECT_EQ(error("menu.popup", {{"rid", menu}}), "the window main cannot show menus");
    // All three install paths fail before any FakeMenuHost is made.
    EXPECT_TRUE(backend_->menu_hosts.empty());
  });
}

}  // namespace
}  // namespace quillmar::shell

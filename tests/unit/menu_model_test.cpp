#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/menu_model.h"

namespace quillmar::shell {
namespace {

using Node = std::shared_ptr<MenuNode>;

Node make(MenuKind kind, const std::string& id, const std::string& text = "") {
  auto node = std::make_shared<MenuNode>(kind, id);
  if (!text.empty()) {
    EXPECT_TRUE(node->set_text(text).ok());
  }
  return node;
}

Node item(const std::string& id) { return make(MenuKind::Item, id, id); }

Result<void> status(const Result<Node>& result) { return result.ok() ? ok() : Result<void>(result.error()); }

// A menu holding the items a, b, c.
struct Abc {
  Node menu = make(MenuKind::Menu, "m");
  Node a = item("a"), b = item("b"), c = item("c");
  Abc() { EXPECT_TRUE(menu->append({a, b, c}).ok()); }
};

TEST(MenuModel, ItemsGoWhereTheyAreAskedFor) {
  struct Case {
    std::size_t position;
    std::vector<std::string> ids;
    std::string expected;
  };
  const Case cases[] = {
      {0, {"x"}, "{x, a, b, c}"},         {1, {"x"}, "{a, x, b, c}"}, {3, {"x"}, "{a, b, c, x}"},
      {2, {"x", "y"}, "{a, b, x, y, c}"}, {0, {}, "{a, b, c}"},
  };
  for (const auto& c : cases) {
    Abc tree;
    std::vector<Node> items;
    for (const auto& id : c.ids) items.push_back(item(id));
    ASSERT_TRUE(tree.menu->insert(c.position, items).ok()) << c.expected;
    EXPECT_EQ(render_menu(*tree.menu), c.expected);
    for (const auto& added : items) EXPECT_EQ(added->container(), tree.menu);
  }
}

TEST(MenuModel, RemovingLetsTheItemGo) {
  Abc tree;
  ASSERT_TRUE(tree.menu->remove(*tree.b).ok());
  EXPECT_EQ(render_menu(*tree.menu), "{a, c}");
  EXPECT_EQ(tree.b->container(), nullptr);

  auto removed = tree.menu->remove_at(1);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, tree.c);
  EXPECT_EQ(tree.c->container(), nullptr);
  EXPECT_EQ(render_menu(*tree.menu), "{a}");

  // A removed item may go elsewhere.
  auto other = make(MenuKind::Submenu, "s", "Other");
  EXPECT_TRUE(other->append({tree.b, tree.c}).ok());
  EXPECT_EQ(render_menu(*other), "Other {b, c}");
}

TEST(MenuModel, StructuralChangesThatWouldBreakTheTreeAreRefusedWholly) {
  struct Case {
    const char* name;
    std::function<Result<void>(Abc&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"position past the end", [](Abc& t) { return t.menu->insert(4, {item("x")}); },
       R"(position 4 is out of range: menu "m" has 3 items)"},
      {"remove_at past the end", [](Abc& t) { return status(t.menu->remove_at(3)); },
       R"(position 3 is out of range: menu "m" has 3 items)"},
      {"remove_at on an empty submenu", [](Abc&) { return status(make(MenuKind::Submenu, "s")->remove_at(0)); },
       R"(position 0 is out of range: submenu "s" has 0 items)"},
      {"an item already in a menu", [](Abc& t) { return make(MenuKind::Submenu, "s")->append({t.a}); },
       R"(menu item "a" is already in a menu; remove it from there first)"},
      {"the same item twice",
       [](Abc& t) {
         auto x = item("x");
         return t.menu->append({x, x});
       },
       R"(menu item "x" is given twice)"},
      {"a menu inside a menu", [](Abc& t) { return t.menu->append({make(MenuKind::Menu, "other")}); },
       R"(menu "other" cannot be put into another menu; make a submenu instead)"},
      {"items into an item", [](Abc& t) { return t.a->append({item("x")}); }, R"(menu item "a" holds no items)"},
      {"items into a separator", [](Abc&) { return make(MenuKind::Separator, "sep")->append({item("x")}); },
       R"(separator "sep" holds no items)"},
      {"removing what is not there", [](Abc& t) { return t.menu->remove(*item("x")); },
       R"(menu item "x" is not in menu "m")"},
      {"a submenu into itself",
       [](Abc&) {
         auto s = make(MenuKind::Submenu, "s");
         return s->append({s});
       },
       R"(submenu "s" cannot contain itself)"},
      {"a submenu into its own submenu",
       [](Abc&) {
         auto outer = make(MenuKind::Submenu, "outer");
         auto inner = make(MenuKind::Submenu, "inner");
         EXPECT_TRUE(outer->append({inner}).ok());
         // outer has no container, so it could be inserted anywhere but below itself.
         return inner->append({outer});
       },
       R"(submenu "outer" cannot contain itself)"},
  };
  for (const auto& c : cases) {
    Abc tree;
    auto result = c.change(tree);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
    EXPECT_EQ(render_menu(*tree.menu), "{a, b, c}") << c.name << " changed the menu";
  }

  // All or nothing: a good item before a bad one is not added either.
  Abc tree;
  auto fresh = item("fresh");
  EXPECT_FALSE(make(MenuKind::Submenu, "s")->append({fresh, tree.a}).ok());
  EXPECT_EQ(fresh->container(), nullptr);
}

TEST(MenuModel, AContainerHoldsAtMostTheItemLimit) {
  auto menu = make(MenuKind::Menu, "m");
  std::vector<Node> items;
  for (std::size_t i = 0; i < MAX_MENU_ITEMS; ++i) items.push_back(item("i" + std::to_string(i)));
  ASSERT_TRUE(menu->append(items).ok());
  auto more = menu->append({item("one too many")});
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(more.error().message, R"(menu "m" would hold more than 1000 items)");
  EXPECT_EQ(menu->items().size(), MAX_MENU_ITEMS);
}

TEST(MenuModel, SubmenusNestNoDeeperThanTheLimitWhicheverWayTheTreeIsBuilt) {
  // Top down: each new level goes into the deepest one.
  auto menu = make(MenuKind::Menu, "m");
  Node deepest = menu;
  std::size_t levels = 1;
  for (;; ++levels) {
    auto next = make(MenuKind::Submenu, "s" + std::to_string(levels));
    if (!deepest->append({next}).ok()) break;
    deepest = next;
  }
  EXPECT_EQ(levels, MAX_MENU_DEPTH);
  EXPECT_EQ(deepest->level(), MAX_MENU_DEPTH);
  EXPECT_EQ(menu->height(), MAX_MENU_DEPTH);
  EXPECT_TRUE(deepest->append({item("leaf")}).ok()) << "plain items add no level";

  // Bottom up: a chain built apart is refused as a whole where it would reach too deep.
  Node chain = make(MenuKind::Submenu, "c0");
  for (std::size_t i = 1; i < MAX_MENU_DEPTH; ++i) {
    auto outer = make(MenuKind::Submenu, "c" + std::to_string(i));
    ASSERT_TRUE(outer->append({chain}).ok()) << i;
    chain = outer;
  }
  EXPECT_EQ(chain->height(), MAX_MENU_DEPTH);
  auto root = make(MenuKind::Menu, "root");
  auto refused = root->append({chain});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "submenus may nest at most 16 levels deep");
}

TEST(MenuModel, FindGoesInReadingOrder) {
  auto menu = make(MenuKind::Menu, "m");
  auto file = make(MenuKind::Submenu, "file", "File");
  auto inner = make(MenuKind::Item, "twin", "inside File");
  auto outer = make(MenuKind::Item, "twin", "after File");
  ASSERT_TRUE(file->append({inner}).ok());
  ASSERT_TRUE(menu->append({file, outer}).ok());
  EXPECT_EQ(menu->find("twin"), inner);
  EXPECT_EQ(menu->find("file"), file);
  EXPECT_EQ(menu->find("m"), nullptr) << "only what is below";
  EXPECT_EQ(menu->find("nosuch"), nullptr);
}

TEST(MenuModel, ContainersOwnTheirItemsAndItemsKnowTheirContainerWeakly) {
  std::weak_ptr<MenuNode> watched;
  std::weak_ptr<MenuNode> container;
  {
    auto menu = make(MenuKind::Menu, "m");
    auto submenu = make(MenuKind::Submenu, "s");
    ASSERT_TRUE(menu->append({submenu}).ok());
    watched = submenu;
    container = menu;
    submenu.reset();
    EXPECT_FALSE(watched.expired()) << "the menu keeps its submenu";
    EXPECT_EQ(watched.lock()->container(), menu);
  }
  EXPECT_TRUE(container.expired()) << "an item does not keep its container alive";
  EXPECT_TRUE(watched.expired());
}

TEST(MenuModel, TheRevisionCountsChangesToWhatANodeShows) {
  auto check = make(MenuKind::Check, "c", "Autosave");
  auto before = check->revision();
  check->set_checked(false);
  ASSERT_TRUE(check->set_text("Autosave").ok());
  check->set_enabled(true);
  EXPECT_EQ(check->revision(), before) << "nothing changed";
  check->set_checked(true);
  ASSERT_TRUE(check->set_accelerator(std::string("Ctrl+S")).ok());
  EXPECT_EQ(check->revision(), before + 2);
  EXPECT_EQ(render_menu(*check), "[x] Autosave (Ctrl+S)");

  auto refused = check->set_accelerator(std::string("Ctrl+Nope"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(*check->accelerator_text(), "Ctrl+S") << "a refused shortcut keeps the old one";
  EXPECT_FALSE(check->set_text(std::string(MAX_MENU_TEXT_LENGTH + 1, 'x')).ok());
  EXPECT_FALSE(check->set_text(std::string("a\0b", 3)).ok());
  EXPECT_EQ(check->text(), "Autosave");
}

TEST(MenuModel, TheTreeRendersAsOneLine) {
  auto menu = make(MenuKind::Menu, "m");
  auto file = make(MenuKind::Submenu, "file", "File");
  auto save = make(MenuKind::Item, "save", "Save");
  ASSERT_TRUE(save->set_accelerator(std::string("CmdOrCtrl+S")).ok());
  auto autosave = make(MenuKind::Check, "autosave", "Autosave");
  auto logo = make(MenuKind::Icon, "logo", "Logo");
  logo->set_icon(std::make_shared<const RgbaImage>(RgbaImage{2, 3, std::vector<std::uint8_t>(24)}));
  auto quit = make(MenuKind::Item, "quit", "Quit");
  quit->set_enabled(false);
  ASSERT_TRUE(file->append({save, make(MenuKind::Separator, "sep"), autosave}).ok());
  ASSERT_TRUE(menu->append({file, logo, quit}).ok());
  EXPECT_EQ(render_menu(*menu), "{File {Save (CmdOrCtrl+S), ---, [ ] Autosave}, <2x3> Logo, Quit (disabled)}");
}

}  // namespace
}  // namespace quillmar::shell

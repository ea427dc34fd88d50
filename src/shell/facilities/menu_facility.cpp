// The "menu" facility: pages build menus (shell/menu_model.h), install them as menu bars, open
// them as context menus, and hear about clicks as the event "menu:activated" {id, checked?} sent
// to the window the menu is in. Nodes are resources the page holds by number; forms are in
// docs/bridge.md.
//
// A click's handler holds the application (it must emit the page's event), and the window's menu
// host holds the handler while it shows the menu: that keeps the application alive no longer than
// the menu is shown, which ends at the latest when the window goes.
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "shell/facilities/args.h"
#include "shell/facilities/core.h"
#include "shell/image.h"
#include "shell/invoke_context.h"
#include "shell/menu_host.h"
#include "shell/menu_model.h"

namespace quillmar::shell {
namespace {

using nlohmann::json;

constexpr const char* MENU_EVENT = "menu:activated";
// Context-menu positions beyond this are no place in any window.
constexpr std::int64_t MAX_POPUP_COORDINATE = 1 << 20;

// "a menu", "an image": error texts name kinds with their article.
std::string with_article(std::string_view noun) {
  bool vowel = !noun.empty() && std::string_view("aeiou").find(noun.front()) != std::string_view::npos;
  return std::string(vowel ? "an " : "a ") + std::string(noun);
}

// The kinds as pages name them in menu.new and as item forms report them.
struct PageKind {
  std::string_view name;
  MenuKind kind;
};
constexpr PageKind PAGE_KINDS[] = {
    {"menu", MenuKind::Menu},   {"submenu", MenuKind::Submenu}, {"item", MenuKind::Item},
    {"check", MenuKind::Check}, {"icon", MenuKind::Icon},       {"separator", MenuKind::Separator},
};

std::string_view page_kind_name(MenuKind kind) {
  for (const auto& entry : PAGE_KINDS) {
    if (entry.kind == kind) return entry.name;
  }
  return "";
}

// The keys menu.new accepts for each kind, besides "kind" and "id".
bool applies(std::string_view key, MenuKind kind) {
  switch (kind) {
    case MenuKind::Menu:
      return key == "items";
    case MenuKind::Submenu:
      return key == "text" || key == "enabled" || key == "items";
    case MenuKind::Item:
      return key == "text" || key == "enabled" || key == "accelerator" || key == "role";
    case MenuKind::Check:
      return key == "text" || key == "enabled" || key == "accelerator" || key == "checked";
    case MenuKind::Icon:
      return key == "text" || key == "enabled" || key == "accelerator" || key == "icon";
    case MenuKind::Separator:
      return false;
  }
  return false;
}

// What the operation needs the node to be; `why` finishes "resource id 4 is a separator, ...".
struct Need {
  bool (*accepts)(const MenuNode&);
  const char* why;
};
const Need CONTAINER{[](const MenuNode& n) { return n.is_container(); }, "not a menu or submenu"};
const Need MENU{[](const MenuNode& n) { return n.menu_kind() == MenuKind::Menu; }, "not a menu"};
const Need SUBMENU{[](const MenuNode& n) { return n.menu_kind() == MenuKind::Submenu; }, "not a submenu"};
const Need TEXT{[](const MenuNode& n) { return n.has_text(); }, "which has no text"};
const Need ENABLE{[](const MenuNode& n) { return n.has_text(); }, "which cannot be enabled or disabled"};
const Need CHECK{[](const MenuNode& n) { return n.menu_kind() == MenuKind::Check; }, "not a check item"};
const Need SHORTCUT{[](const MenuNode& n) { return n.has_shortcut(); }, "which takes no keyboard shortcut"};
const Need ICON{[](const MenuNode& n) { return n.menu_kind() == MenuKind::Icon; }, "not an icon item"};
const Need ITEM{[](const MenuNode& n) { return n.menu_kind() != MenuKind::Menu; }, "not an item"};

Result<std::uint32_t> rid_value(const json& value, const Args& args, std::string_view key) {
  if (!value.is_number_unsigned()) return args.error(std::string(key) + " must be a resource id");
  auto rid = value.get<std::uint64_t>();
  if (rid > std::numeric_limits<std::uint32_t>::max())
    return invalid_resource(rid);
  return static_cast<std::uint32_t>(rid);
}

Result<std::shared_ptr<MenuNode>> node_by_rid(std::uint32_t rid, DocumentResources& resources, const Need& need) {
  auto resource = resources.get(rid);
  if (!resource) return resource.error();
  auto node = std::dynamic_pointer_cast<MenuNode>(*resource);
  std::string name = "resource id " + std::to_string(rid) + " is " + with_article((*resource)->kind());
  if (!node) return make_error(name + ", not part of a menu");
  if (!need.accepts(*node)) return make_error(name + ", " + need.why);
  return node;
}

Result<std::shared_ptr<MenuNode>> node_arg(const Args& args, std::string_view key, DocumentResources& resources,
                                           const Need& need) {
  json value = args.value(key);
  if (value.is_null()) return args.error("missing required key " + std::string(key));
  auto rid = rid_value(value, args, key);
  if (!rid) return rid.error();
  return node_by_rid(*rid, resources, need);
}

// `items`: one resource id or a list of them.
Result<std::vector<std::shared_ptr<MenuNode>>> items_arg(const Args& args, DocumentResources& resources) {
  json value = args.value("items");
  if (value.is_null()) return args.error("missing required key items");
  if (!value.is_array()) value = json::array({value});
  if (value.size() > MAX_MENU_ITEMS) {
    return args.error("items may list at most " + std::to_string(MAX_MENU_ITEMS) + " items");
  }
  std::vector<std::shared_ptr<MenuNode>> items;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto rid = rid_value(value[i], args, "items[" + std::to_string(i) + "]");
    if (!rid) return rid.error();
    auto node = node_by_rid(*rid, resources, ITEM);
    if (!node) return node.error();
    items.push_back(std::move(*node));
  }
  return items;
}

Result<std::size_t> position_arg(const Args& args) {
  json value = args.value("position");
  if (value.is_null()) return args.error("missing required key position");
  // Too large for any menu is out of range like any other position past the end.
  if (value.is_number_unsigned()) return static_cast<std::size_t>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return args.error("position must not be negative");
  return args.error("position must be an integer");
}

Result<std::optional<std::string>> nullable_string(const Args& args, std::string_view key) {
  json value = args.value(key);
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return args.error(std::string(key) + " must be a string or null");
  return std::optional<std::string>(value.get<std::string>());
}

class MenuFacility final : public Facility {
 public:
  std::string_view name() const override { return "menu"; }
  Result<void> initialize(FacilityContext&) override { return ok(); }

  std::span<const PageOperation> operations() const override;

 private:
  static const PageOperation OPERATIONS[];

  // The handler of a row that changes a menu: whatever shows one catches up afterwards.
  template <OperationResult (MenuFacility::*Change)(const Args&, InvokeContext&)>
  static OperationResult changing(Facility& facility, const Args& args, InvokeContext& context) {
    auto result = (static_cast<MenuFacility&>(facility).*Change)(args, context);
    if (result) refresh_all(context.app());
    return result;
  }

  // --- creating ---

  OperationResult create(const Args& args, InvokeContext& context) {
    const json& arguments = args.json();
    auto& resources = context.resources();
    auto kind_name = args.string("kind");
    if (!kind_name) return kind_name.error();
    std::optional<MenuKind> kind;
    for (const auto& entry : PAGE_KINDS) {
      if (entry.name == *kind_name) kind = entry.kind;
    }
    if (!kind) {
      return args.error("kind must be one of menu, submenu, item, check, icon, separator, not \"" + *kind_name + "\"");
    }
    if (arguments.is_object()) {
      for (const auto& [key, value] : arguments.items()) {
        if (key == "kind" || key == "id" || value.is_null() || applies(key, *kind)) continue;
        return args.error(key + " does not apply to " + with_article(*kind_name));
      }
    }
    auto id = args.optional_string("id");
    if (!id) return id.error();
    if (*id && ((*id)->empty() || (*id)->size() > MAX_MENU_ID_LENGTH)) {
      return args.error("id must be 1 to " + std::to_string(MAX_MENU_ID_LENGTH) + " bytes long");
    }
    auto node = std::make_shared<MenuNode>(*kind, id->value_or(std::string(*kind_name) + "-" + std::to_string(++ids_)));

    if (auto text = args.optional_string("text"); !text) {
      return text.error();
    } else if (*text) {
      if (auto set = node->set_text(**text); !set) return args.error(set.error().message);
    }
    if (!args.value("enabled").is_null()) {
      auto enabled = args.boolean("enabled");
      if (!enabled) return enabled.error();
      node->set_enabled(*enabled);
    }
    if (!args.value("checked").is_null()) {
      auto checked = args.boolean("checked");
      if (!checked) return checked.error();
      node->set_checked(*checked);
    }
    if (auto accelerator = nullable_string(args, "accelerator"); !accelerator) {
      return accelerator.error();
    } else if (*accelerator) {
      if (auto set = node->set_accelerator(*accelerator); !set) return args.error(set.error().message);
    }
    if (auto role = args.optional_string("role"); !role) {
      return role.error();
    } else if (*role) {
      auto found = find_menu_role(**role);
      if (!found) {
        return args.error(
            "role must be one of undo, redo, cut, copy, paste, select_all, minimize, close_window, "
            "quit, not \"" +
            **role + "\"");
      }
      node->set_role(*found);
    }
    if (!args.value("icon").is_null()) {
      auto icon = icon_arg(args, resources);
      if (!icon) return icon.error();
      node->set_icon(*icon);
    }
    if (!args.value("items").is_null()) {
      auto items = items_arg(args, resources);
      if (!items) return items.error();
      if (auto added = node->append(*items); !added) return added.error();
    }
    return node_id_form(hold(node, resources), *node);
  }

  OperationResult create_default(const Args&, InvokeContext& context) {
    auto menu = default_menu();
    return node_id_form(hold(menu, context.resources()), *menu);
  }

  // The menu bar an application on this desktop is expected to have; its items do their work
  // themselves (roles) and still tell the page.
  std::shared_ptr<MenuNode> default_menu() {
    struct Entry {
      const char* id;
      const char* text;
      const char* accelerator;
      MenuRole role;
    };
    auto submenu = [](const char* id, const char* text, std::initializer_list<Entry> entries) {
      auto node = std::make_shared<MenuNode>(MenuKind::Submenu, id);
      (void)node->set_text(text);
      std::vector<std::shared_ptr<MenuNode>> items;
      for (const auto& entry : entries) {
        if (entry.text == nullptr) {
          items.push_back(std::make_shared<MenuNode>(MenuKind::Separator, entry.id));
          continue;
        }
        auto item = std::make_shared<MenuNode>(MenuKind::Item, entry.id);
        (void)item->set_text(entry.text);
        if (entry.accelerator != nullptr) (void)item->set_accelerator(std::string(entry.accelerator));
        item->set_role(entry.role);
        items.push_back(std::move(item));
      }
      (void)node->append(items);
      return node;
    };
    auto menu = std::make_shared<MenuNode>(MenuKind::Menu, "default-" + std::to_string(++ids_));
    (void)menu->append({
        submenu("file", "File",
                {{"close_window", "Close Window", "CmdOrCtrl+W", MenuRole::CloseWindow},
                 {"file-separator", nullptr, nullptr, MenuRole::None},
                 {"quit", "Quit", "CmdOrCtrl+Q", MenuRole::Quit}}),
        submenu("edit", "Edit",
                {{"undo", "Undo", "CmdOrCtrl+Z", MenuRole::Undo},
                 {"redo", "Redo", "CmdOrCtrl+Shift+Z", MenuRole::Redo},
                 {"edit-separator-1", nullptr, nullptr, MenuRole::None},
                 {"cut", "Cut", "CmdOrCtrl+X", MenuRole::Cut},
                 {"copy", "Copy", "CmdOrCtrl+C", MenuRole::Copy},
                 {"paste", "Paste", "CmdOrCtrl+V", MenuRole::Paste},
                 {"edit-separator-2", nullptr, nullptr, MenuRole::None},
                 {"select_all", "Select All", "CmdOrCtrl+A", MenuRole::SelectAll}}),
        submenu("window", "Window", {{"minimize", "Minimize", nullptr, MenuRole::Minimize}}),
    });
    return menu;
  }

  // --- the item list ---

  OperationResult append(const Args& args, InvokeContext& context) { return put(args, context, false, true); }
  OperationResult prepend(const Args& args, InvokeContext& context) { return put(args, context, false, false); }
  OperationResult insert(const Args& args, InvokeContext& context) { return put(args, context, true, false); }

  OperationResult put(const Args& args, InvokeContext& context, bool at_position, bool at_end) {
    auto& resources = context.resources();
    auto menu = node_arg(args, "rid", resources, CONTAINER);
    if (!menu) return menu.error();
    auto items = items_arg(args, resources);
    if (!items) return items.error();
    std::size_t position = at_end ? (*menu)->items().size() : 0;
    if (at_position) {
      auto given = position_arg(args);
      if (!given) return given.error();
      position = *given;
    }
    if (auto added = (*menu)->insert(position, *items); !added) return added.error();
    return json(nullptr);
  }

  OperationResult remove(const Args& args, InvokeContext& context) {
    auto& resources = context.resources();
    auto menu = node_arg(args, "rid", resources, CONTAINER);
    if (!menu) return menu.error();
    auto item = node_arg(args, "item", resources, ITEM);
    if (!item) return item.error();
    if (auto removed = (*menu)->remove(**item); !removed) return removed.error();
    return json(nullptr);
  }

  OperationResult remove_at(const Args& args, InvokeContext& context) {
    auto& resources = context.resources();
    auto menu = node_arg(args, "rid", resources, CONTAINER);
    if (!menu) return menu.error();
    auto position = position_arg(args);
    if (!position) return position.error();
    auto removed = (*menu)->remove_at(*position);
    if (!removed) return removed.error();
    return item_form(*removed, resources);
  }

  OperationResult items(const Args& args, InvokeContext& context) {
    auto& resources = context.resources();
    auto menu = node_arg(args, "rid", resources, CONTAINER);
    if (!menu) return menu.error();
    json list = json::array();
    for (const auto& item : (*menu)->items()) list.push_back(item_form(item, resources));
    return list;
  }

  OperationResult get(const Args& args, InvokeContext& context) {
    auto& resources = context.resources();
    auto menu = node_arg(args, "rid", resources, CONTAINER);
    if (!menu) return menu.error();
    auto id = args.string("id");
    if (!id) return id.error();
    auto found = (*menu)->find(*id);
    return found ? item_form(found, resources) : json(nullptr);
  }

  // --- showing ---

  OperationResult popup(const Args& args, InvokeContext& context) {
    auto menu = node_arg(args, "rid", context.resources(), CONTAINER);
    if (!menu) return menu.error();
    bool has_x = !args.value("x").is_null(), has_y = !args.value("y").is_null();
    std::optional<Point> position;
    if (has_x != has_y) return args.error("x and y go together: give both or neither");
    if (has_x) {
      auto x = coordinate(args, "x");
      if (!x) return x.error();
      auto y = coordinate(args, "y");
      if (!y) return y.error();
      position = Point{*x, *y};
    }
    auto window = labelled_window(args, context);
    if (!window) return window.error();
    auto host = host_of(*window);
    if (!host) return host.error();
    if (auto shown = (*host)->popup(*menu, position, handler(context.app(), window->label())); !shown) {
      return shown.error();
    }
    return json(nullptr);
  }

  OperationResult set_app_menu(const Args& args, InvokeContext& context) {
    auto menu = menu_or_null(args, context);
    if (!menu) return menu.error();
    // On this desktop the application's menu is the menu bar of each of its windows.
    std::vector<std::pair<MenuHost*, std::string>> hosts;
    for (const auto& window : context.app().windows()) {
      auto host = host_of(window);
      if (!host) return host.error();
      hosts.emplace_back(*host, window.label());
    }
    for (auto& [host, label] : hosts) {
      host->set_menu_bar(*menu, *menu ? handler(context.app(), std::move(label)) : MenuActivationHandler());
    }
    return json(nullptr);
  }

  OperationResult set_window_menu(const Args& args, InvokeContext& context) {
    auto menu = menu_or_null(args, context);
    if (!menu) return menu.error();
    auto window = labelled_window(args, context);
    if (!window) return window.error();
    auto host = host_of(*window);
    if (!host) return host.error();
    (*host)->set_menu_bar(*menu, *menu ? handler(context.app(), window->label()) : MenuActivationHandler());
    return json(nullptr);
  }

  // --- item properties ---

  OperationResult text(const Args& args, InvokeContext& context) {
    auto node = node_arg(args, "rid", context.resources(), TEXT);
    if (!node) return node.error();
    return json((*node)->text());
  }

  OperationResult set_text(const Args& args, InvokeContext& context) {
    auto node = node_arg(args, "rid", context.resources(), TEXT);
    if (!node) return node.error();
    auto text = args.string("text");
    if (!text) return text.error();
    if (auto set = (*node)->set_text(std::move(*text)); !set) return args.error(set.error().message);
    return json(nullptr);
  }

  OperationResult is_enabled(const Args& args, InvokeContext& context) {
    auto node = node_arg(args, "rid", context.resources(), ENABLE);
    if (!node) return node.error();
    return json((*node)->enabled());
  }

  OperationResult set_enabled(const Args& args, InvokeContext& context) {
    auto node = node_arg(args, "rid", context.resources(), ENABLE);
    if (!node) return node.error();
    auto enabled = args.boolean("enabled");
    if (!enabled) return enabled.error();
    (*node)->set_enabled(*enabled);
    return json(nullptr);
  }

  OperationResult is_checked(const Args& args, InvokeContext& context) {
    auto node = node_arg(args, "rid", context.resources(), CHECK);
    if (!node) return node.error();
    return json((*node)->checked());
  }

  OperationResult set_checked(const Args& args, InvokeContext& context) {
    auto node = node_arg(args, "rid", context.resources(), CHECK);
    if (!node) return node.error();
    auto checked = args.boolean("checked");
    if (!checked) return checked.error();
    (*node)->set_checked(*checked);
    return json(nullptr);
  }

  OperationResult set_accelerator(const Args& args, InvokeContext& context) {
    auto node = node_arg(args, "rid", context.resources(), SHORTCUT);
    if (!node) return node.error();
    // null is given, not left out: it takes the shortcut away.
    if (!has_key(args, "accelerator")) return args.error("missing required key accelerator");
    auto accelerator = nullable_string(args, "accelerator");
    if (!accelerator) return accelerator.error();
    if (auto set = (*node)->set_accelerator(std::move(*accelerator)); !set) return args.error(set.error().message);
    return json(nullptr);
  }

  OperationResult set_icon(const Args& args, InvokeContext& context) {
    auto& resources = context.resources();
    auto node = node_arg(args, "rid", resources, ICON);
    if (!node) return node.error();
    if (!has_key(args, "icon")) return args.error("missing required key icon");
    std::shared_ptr<const RgbaImage> icon;
    if (!args.value("icon").is_null()) {
      auto given = icon_arg(args, resources);
      if (!given) return given.error();
      icon = *given;
    }
    (*node)->set_icon(std::move(icon));
    return json(nullptr);
  }

  // Roles of the macOS menu bar; this desktop has no such menus, so there is nothing to do.
  OperationResult set_role(const Args& args, InvokeContext& context) {
    auto node = node_arg(args, "rid", context.resources(), SUBMENU);
    if (!node) return node.error();
    return json(nullptr);
  }

  // --- helpers ---

  static bool has_key(const Args& args, std::string_view key) {
    return args.json().is_object() && args.json().contains(key);
  }

  static Result<std::shared_ptr<const RgbaImage>> icon_arg(const Args& args, DocumentResources& resources) {
    auto rid = rid_value(args.value("icon"), args, "icon");
    if (!rid) return rid.error();
    auto resource = resources.get(*rid);
    if (!resource) return resource.error();
    auto image = std::dynamic_pointer_cast<ImageResource>(*resource);
    if (!image) {
      return make_error("resource id " + std::to_string(*rid) + " is " + with_article((*resource)->kind()) +
                        ", not an image");
    }
    return image->image();
  }

  static Result<int> coordinate(const Args& args, std::string_view key) {
    auto value = args.integer(key);
    if (!value) return value.error();
    if (*value < 0 || *value > MAX_POPUP_COORDINATE) {
      return args.error(std::string(key) + " must be from 0 to " + std::to_string(MAX_POPUP_COORDINATE));
    }
    return static_cast<int>(*value);
  }

  // A menu, or null (given, not left out) for none.
  static Result<std::shared_ptr<MenuNode>> menu_or_null(const Args& args, InvokeContext& context) {
    if (!has_key(args, "rid")) return args.error("missing required key rid");
    if (args.value("rid").is_null()) return std::shared_ptr<MenuNode>();
    return node_arg(args, "rid", context.resources(), MENU);
  }

  static Result<MenuHost*> host_of(const Window& window) {
    NativeWindow* native = window.native();
    if (native == nullptr) return make_error("window not found: " + window.label());
    MenuHost* host = native->menu_host();
    if (host == nullptr) return make_error("the window " + window.label() + " cannot show menus");
    return host;
  }

  static std::uint32_t hold(const std::shared_ptr<MenuNode>& node, DocumentResources& resources) {
    if (auto rid = node->rid()) return *rid;
    auto rid = resources.add(node);
    node->set_rid(rid);
    return rid;
  }

  static json node_id_form(std::uint32_t rid, const MenuNode& node) { return {{"rid", rid}, {"id", node.id()}}; }

  // What the page learns about an item; listing an item the page released gives it a new number.
  static json item_form(const std::shared_ptr<MenuNode>& node, DocumentResources& resources) {
    json form = node_id_form(hold(node, resources), *node);
    form["kind"] = page_kind_name(node->menu_kind());
    if (node->has_text()) {
      form["text"] = node->text();
      form["enabled"] = node->enabled();
    }
    if (node->menu_kind() == MenuKind::Check) form["checked"] = node->checked();
    if (node->has_shortcut()) form["accelerator"] = node->accelerator_text() ? json(*node->accelerator_text()) : json();
    if (node->menu_kind() == MenuKind::Icon) {
      const auto& icon = node->icon();
      form["icon"] = icon ? json{{"width", icon->width}, {"height", icon->height}} : json();
    }
    if (node->menu_kind() == MenuKind::Submenu) form["items"] = node->items().size();
    if (node->role() != MenuRole::None) form["role"] = menu_role_name(node->role());
    return form;
  }

  static void refresh_all(const AppHandle& app) {
    for (const auto& window : app.windows()) {
      NativeWindow* native = window.native();
      if (MenuHost* host = native != nullptr ? native->menu_host() : nullptr) host->refresh();
    }
  }

  static MenuActivationHandler handler(const AppHandle& app, std::string label) {
    return [app, label = std::move(label)](const std::shared_ptr<MenuNode>& item) { activated(app, label, item); };
  }

  static void activated(const AppHandle& app, const std::string& label, const std::shared_ptr<MenuNode>& item) {
    if (!item->enabled()) return;
    json payload = {{"id", item->id()}};
    if (item->menu_kind() == MenuKind::Check) {
      item->set_checked(!item->checked());
      payload["checked"] = item->checked();
      refresh_all(app);
    }
    app.emit(MENU_EVENT, payload, label);
    if (item->role() == MenuRole::None) return;
    if (item->role() == MenuRole::Quit) {
      for (const auto& window : app.windows()) {
        if (auto host = host_of(window)) (*host)->perform(MenuRole::CloseWindow);
      }
      return;
    }
    if (auto window = app.get_window(label)) {
      if (auto host = host_of(*window)) (*host)->perform(item->role());
    }
  }

  std::uint64_t ids_ = 0;
};

const PageOperation MenuFacility::OPERATIONS[] = {
    {"new", page_handler<&MenuFacility::create>},
    {"create_default", page_handler<&MenuFacility::create_default>},
    {"append", changing<&MenuFacility::append>},
    {"prepend", changing<&MenuFacility::prepend>},
    {"insert", changing<&MenuFacility::insert>},
    {"remove", changing<&MenuFacility::remove>},
    {"remove_at", changing<&MenuFacility::remove_at>},
    {"items", page_handler<&MenuFacility::items>},
    {"get", page_handler<&MenuFacility::get>},
    {"popup", page_handler<&MenuFacility::popup>},
    {"set_app_menu", page_handler<&MenuFacility::set_app_menu>},
    {"set_window_menu", page_handler<&MenuFacility::set_window_menu>},
    {"text", page_handler<&MenuFacility::text>},
    {"set_text", changing<&MenuFacility::set_text>},
    {"is_enabled", page_handler<&MenuFacility::is_enabled>},
    {"set_enabled", changing<&MenuFacility::set_enabled>},
    {"set_accelerator", changing<&MenuFacility::set_accelerator>},
    {"set_window_role", page_handler<&MenuFacility::set_role>},
    {"set_help_role", page_handler<&MenuFacility::set_role>},
    {"is_checked", page_handler<&MenuFacility::is_checked>},
    {"set_checked", changing<&MenuFacility::set_checked>},
    {"set_icon", changing<&MenuFacility::set_icon>},
};

std::span<const PageOperation> MenuFacility::operations() const { return OPERATIONS; }

}  // namespace

std::unique_ptr<Facility> make_menu_facility() { return std::make_unique<MenuFacility>(); }

}  // namespace quillmar::shell

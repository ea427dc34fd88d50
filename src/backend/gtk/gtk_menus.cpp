#include "backend/gtk/gtk_menus.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "backend/gtk/gtk_accelerator.h"

namespace quillmar::backend::gtk {
namespace {

// Icons are drawn at the size GTK gives menu icons.
constexpr int ICON_SIZE = 16;

struct RenderedShell;

// One item's widgets and what of its model they show.
struct RenderedItem {
  std::shared_ptr<shell::MenuNode> node;
  GtkWidget* widget = nullptr;  // the menu item
  GtkWidget* label = nullptr;   // its GtkAccelLabel, for kinds with text
  GtkWidget* image = nullptr;   // icon items
  std::optional<std::uint64_t> shown_revision;
  // The shortcut installed in the window's accelerator group, if any.
  guint accel_key = 0;
  GdkModifierType accel_mods = GdkModifierType(0);
  std::unique_ptr<RenderedShell> submenu;
};

struct RenderedShell {
  GtkWidget* shell = nullptr;  // a GtkMenuBar or GtkMenu
  std::vector<RenderedItem> items;
};

}  // namespace

struct GtkMenuHost::Surface {
  Surface(std::shared_ptr<shell::MenuNode> menu, shell::MenuActivationHandler on_activate, GtkAccelGroup* group,
          GtkWidget* shell)
      : root(std::move(menu)), handler(std::move(on_activate)), accelerators(group) {
    rendered.shell = GTK_WIDGET(g_object_ref_sink(shell));
  }
  ~Surface() {
    // Destroying the shell destroys every item in it and disconnects their handlers.
    gtk_widget_destroy(rendered.shell);
    g_object_unref(rendered.shell);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  std::shared_ptr<shell::MenuNode> root;
  shell::MenuActivationHandler handler;
  GtkAccelGroup* accelerators;  // null: shortcuts are only shown
  RenderedShell rendered;
  // While the widgets are set from the model: a check item set that way reports an activation
  // like a click does, which must not reach the shell.
  bool syncing = false;
};

namespace {

using Surface = GtkMenuHost::Surface;

struct ItemBinding {
  Surface* surface;
  std::shared_ptr<shell::MenuNode> node;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* binding = static_cast<ItemBinding*>(data);
  if (binding->surface->syncing) return;
  // Copies: the handler may change what this widget shows.
  shell::MenuActivationHandler handler = binding->surface->handler;
  std::shared_ptr<shell::MenuNode> node = binding->node;
  if (handler) handler(node);
}

GdkPixbuf* icon_pixbuf(const shell::RgbaImage& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
  GdkPixbuf* full = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
  g_bytes_unref(bytes);
  if (width <= ICON_SIZE && height <= ICON_SIZE) return full;
  int longer = std::max(width, height);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, std::max(1, width * ICON_SIZE / longer),
                                              std::max(1, height * ICON_SIZE / longer), GDK_INTERP_BILINEAR);
  g_object_unref(full);
  return scaled;
}

void update_item(Surface& surface, RenderedItem& item) {
  const shell::MenuNode& node = *item.node;
  if (item.shown_revision == node.revision()) return;
  item.shown_revision = node.revision();

  if (item.label != nullptr) gtk_label_set_text(GTK_LABEL(item.label), node.text().c_str());
  gtk_widget_set_sensitive(item.widget, node.enabled());
  if (node.menu_kind() == shell::MenuKind::Check) {
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item.widget), node.checked());
  }
  if (node.has_shortcut()) {
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
    if (node.accelerator()) gtk_accelerator_parse(accelerator_text(*node.accelerator()).c_str(), &key, &mods);
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(item.label), key, mods);
    if (surface.accelerators != nullptr && (key != item.accel_key || mods != item.accel_mods)) {
      if (item.accel_key != 0) {
        gtk_widget_remove_accelerator(item.widget, surface.accelerators, item.accel_key, item.accel_mods);
      }
      if (key != 0)
        gtk_widget_add_accelerator(item.widget, "activate", surface.accelerators, key, mods, GTK_ACCEL_VISIBLE);
      item.accel_key = key;
      item.accel_mods = mods;
    }
  }
  if (item.image != nullptr) {
    if (node.icon()) {
      GdkPixbuf* pixbuf = icon_pixbuf(*node.icon());
      gtk_image_set_from_pixbuf(GTK_IMAGE(item.image), pixbuf);
      g_object_unref(pixbuf);
      gtk_widget_show(item.image);
    } else {
      gtk_image_clear(GTK_IMAGE(item.image));
      gtk_widget_hide(item.image);
    }
  }
}

void build_shell(Surface& surface, RenderedShell& shell, const shell::MenuNode& container);

RenderedItem make_item(Surface& surface, const std::shared_ptr<shell::MenuNode>& node) {
  RenderedItem item;
  item.node = node;
  switch (node->menu_kind()) {
    case shell::MenuKind::Separator: item.widget = gtk_separator_menu_item_new(); break;
    case shell::MenuKind::Check: item.widget = gtk_check_menu_item_new(); break;
    default:
      item.widget = gtk_menu_item_new();
      break;
  }
  if (node->has_text()) {
    item.label = gtk_accel_label_new("");
    gtk_label_set_xalign(GTK_LABEL(item.label), 0.0f);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(item.label), item.widget);
    gtk_widget_show(item.label);
    if (node->menu_kind() == shell::MenuKind::Icon) {
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      item.image = gtk_image_new();
      gtk_box_pack_start(GTK_BOX(box), item.image, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(box), item.label, TRUE, TRUE, 0);
      gtk_widget_show(box);
      gtk_container_add(GTK_CONTAINER(item.widget), box);
    } else {
      gtk_container_add(GTK_CONTAINER(item.widget), item.label);
    }
  }
  if (node->menu_kind() == shell::MenuKind::Submenu) {
    item.submenu = std::make_unique<RenderedShell>();
    item.submenu->shell = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item.widget), item.submenu->shell);
    build_shell(surface, *item.submenu, *node);
  } else if (node->menu_kind() != shell::MenuKind::Separator) {
    g_signal_connect_data(
        item.widget, "activate", G_CALLBACK(&on_item_activate), new ItemBinding{&surface, node},
        [](gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); }, GConnectFlags(0));
  }
  update_item(surface, item);
  gtk_widget_show(item.widget);
  return item;
}

void build_shell(Surface& surface, RenderedShell& shell, const shell::MenuNode& container) {
  for (const auto& node : container.items()) {
    RenderedItem item = make_item(surface, node);
    gtk_menu_shell_append(GTK_MENU_SHELL(shell.shell), item.widget);
    shell.items.push_back(std::move(item));
  }
}

bool same_items(const RenderedShell& shell, const shell::MenuNode& container) {
  const auto& nodes = container.items();
  if (nodes.size() != shell.items.size()) return false;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i] != shell.items[i].node) return false;
  }
  return true;
}

// Items whose list is unchanged are updated in place, so a menu the user has open stays open; a
// changed list is built anew.
void sync_shell(Surface& surface, RenderedShell& shell, const shell::MenuNode& container) {
  if (!same_items(shell, container)) {
    for (auto& item : shell.items) gtk_widget_destroy(item.widget);
    shell.items.clear();
    build_shell(surface, shell, container);
    return;
  }
  for (auto& item : shell.items) {
    update_item(surface, item);
    if (item.submenu) sync_shell(surface, *item.submenu, *item.node);
  }
}

void sync(Surface* surface) {
  if (surface == nullptr) return;
  surface->syncing = true;
  sync_shell(*surface, surface->rendered, *surface->root);
  surface->syncing = false;
}

const char* editing_command(shell::MenuRole role) {
  switch (role) {
    case shell::MenuRole::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case shell::MenuRole::Redo: return WEBKIT_EDITING_COMMAND_REDO;
    case shell::MenuRole::Cut: return WEBKIT_EDITING_COMMAND_CUT;
    case shell::MenuRole::Copy: return WEBKIT_EDITING_COMMAND_COPY;
    case shell::MenuRole::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case shell::MenuRole::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default:
      return nullptr;
  }
}

// GTK wants the event that asked for a context menu (for its device and time); the page's request
// is none, so the menu opens as for a right click now.
std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> trigger_event(GdkWindow* window) {
  std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> event(gdk_event_new(GDK_BUTTON_PRESS), &gdk_event_free);
  event->button.window = GDK_WINDOW(g_object_ref(window));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.button = GDK_BUTTON_SECONDARY;
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window))) {
    gdk_event_set_device(event.get(), gdk_seat_get_pointer(seat));
  }
  return event;
}

struct LaterCall {
  std::weak_ptr<char> alive;
  GtkMenuHost* host;
  void (*task)(GtkMenuHost&, std::uint64_t);
  std::uint64_t argument;
};

}  // namespace

GtkMenuHost::GtkMenuHost(GtkWindow* window, WebKitWebView* view)
    : window_(window),
      view_(view),
      box_(GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))),
      bar_slot_(gtk_scrolled_window_new(nullptr, nullptr)),
      accelerators_(gtk_accel_group_new()) {
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(bar_slot_), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(bar_slot_), TRUE);
  // The slot's own viewport: a scrolled window wraps a bar added to it in a viewport of its own,
  // which would stay behind as the slot's child when the bar is destroyed and refuse the next bar.
  bar_viewport_ = gtk_viewport_new(nullptr, nullptr);
  gtk_viewport_set_shadow_type(GTK_VIEWPORT(bar_viewport_), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(bar_slot_), bar_viewport_);
  gtk_widget_show(bar_viewport_);
  gtk_box_pack_start(box_, bar_slot_, FALSE, FALSE, 0);
  gtk_box_pack_end(box_, GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(box_));
  gtk_widget_show(GTK_WIDGET(box_));
  gtk_window_add_accel_group(window, accelerators_);
  g_signal_connect(window, "destroy", G_CALLBACK(&GtkMenuHost::on_window_destroy), this);
}

GtkMenuHost::~GtkMenuHost() {
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    bar_.reset();
    popup_.reset();
    gtk_window_remove_accel_group(window_, accelerators_);
  }
  g_object_unref(accelerators_);
}

void GtkMenuHost::on_window_destroy(GtkWidget*, gpointer self) { static_cast<GtkMenuHost*>(self)->forget_window(); }

void GtkMenuHost::forget_window() {
  alive_.reset();
  popup_.reset();
  bar_.reset();
  window_ = nullptr;
  view_ = nullptr;
  box_ = nullptr;
  bar_slot_ = nullptr;
  bar_viewport_ = nullptr;
}

void GtkMenuHost::later(void (*task)(GtkMenuHost&, std::uint64_t), std::uint64_t argument) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<LaterCall*>(data);
        if (call->alive.lock()) call->task(*call->host, call->argument);
        return G_SOURCE_REMOVE;
      },
      new LaterCall{alive_, this, task, argument}, [](gpointer data) { delete static_cast<LaterCall*>(data); });
}

void GtkMenuHost::set_menu_bar(std::shared_ptr<shell::MenuNode> menu, shell::MenuActivationHandler on_activate) {
  if (window_ == nullptr) return;
  if (bar_ && menu && bar_->root == menu) {
    bar_->handler = std::move(on_activate);
    sync(bar_.get());
    return;
  }
  bar_.reset();
  gtk_widget_hide(bar_slot_);
  if (!menu) return;
  bar_ = std::make_unique<Surface>(std::move(menu), std::move(on_activate), accelerators_, gtk_menu_bar_new());
  sync(bar_.get());
  gtk_container_add(GTK_CONTAINER(bar_viewport_), bar_->rendered.shell);
  gtk_widget_show(bar_->rendered.shell);
  gtk_widget_show(bar_slot_);
}

std::shared_ptr<shell::MenuNode> GtkMenuHost::menu_bar() const { return bar_ ? bar_->root : nullptr; }

Result<void> GtkMenuHost::popup(std::shared_ptr<shell::MenuNode> menu, std::optional<shell::Point> position,
                                shell::MenuActivationHandler on_activate) {
  GdkWindow* gdk_window = window_ != nullptr ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  if (gdk_window == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    return make_error("the window is not shown, so it cannot open a context menu");
  }
  popup_.reset();
  popup_ = std::make_unique<Surface>(std::move(menu), std::move(on_activate), nullptr, gtk_menu_new());
  sync(popup_.get());
  GtkMenu* shell = GTK_MENU(popup_->rendered.shell);
  gtk_menu_attach_to_widget(shell, GTK_WIDGET(window_), nullptr);
  ++popups_;
  g_signal_connect(shell, "deactivate", G_CALLBACK(&GtkMenuHost::on_popup_deactivate), this);
  auto trigger = trigger_event(gdk_window);
  if (position) {
    int scale = gdk_window_get_scale_factor(gdk_window);
    GdkRectangle at{position->x / scale, position->y / scale, 1, 1};
    gtk_menu_popup_at_rect(shell, gdk_window, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger.get());
  } else {
    gtk_menu_popup_at_pointer(shell, trigger.get());
  }
  return ok();
}

void GtkMenuHost::on_popup_deactivate(GtkMenuShell*, gpointer data) {
  // GTK closes a context menu before it activates the clicked item: the widgets must outlive
  // this turn of the loop.
  auto* self = static_cast<GtkMenuHost*>(data);
  self->later(
      [](GtkMenuHost& host, std::uint64_t which) {
        if (host.popups_ == which) host.popup_.reset();
      },
      self->popups_);
}

std::shared_ptr<shell::MenuNode> GtkMenuHost::context_menu() const { return popup_ ? popup_->root : nullptr; }

void GtkMenuHost::refresh() {
  sync(bar_.get());
  sync(popup_.get());
}

void GtkMenuHost::perform(shell::MenuRole role) {
  if (window_ == nullptr) return;
  if (const char* command = editing_command(role)) {
    if (view_ != nullptr) webkit_web_view_execute_editing_command(view_, command);
    return;
  }
  switch (role) {
    case shell::MenuRole::Minimize: gtk_window_iconify(window_); return;
    case shell::MenuRole::CloseWindow:
    case shell::MenuRole::Quit:
      // Not from inside the item's own signal: closing destroys the menu bar that holds it.
      later([](GtkMenuHost& host, std::uint64_t) { gtk_window_close(host.window_); }, 0);
      return;
    default:
      return;
  }
}

}  // namespace quillmar::backend::gtk

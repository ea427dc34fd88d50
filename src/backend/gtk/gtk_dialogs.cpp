#include "backend/gtk/gtk_dialogs.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quillmar::backend::gtk {
namespace {

struct Entry {
  unsigned id;
  GtkWindow* parent;  // compared, never followed
  std::function<void()> dismiss;
};

std::vector<Entry>& open_dialogs() {
  static std::vector<Entry> entries;
  return entries;
}

unsigned next_id() {
  static unsigned last = 0;
  return ++last;
}

}  // namespace

OpenDialog::OpenDialog(GtkWindow* parent, std::function<void()> dismiss) : id_(next_id()) {
  open_dialogs().push_back(Entry{id_, parent, std::move(dismiss)});
}

OpenDialog::~OpenDialog() {
  auto& entries = open_dialogs();
  entries.erase(std::remove_if(entries.begin(), entries.end(), [this](const Entry& e) { return e.id == id_; }),
                entries.end());
}

void dismiss_dialogs(GtkWindow* window) {
  std::vector<unsigned> ids;
  for (const auto& entry : open_dialogs()) {
    if (entry.parent == window || entry.parent == nullptr) ids.push_back(entry.id);
  }
  for (unsigned id : ids) {
    // Each dismissal may end its own entry, or another's: it runs from a copy, if still there.
    const auto& entries = open_dialogs();
    auto it = std::find_if(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; });
    if (it == entries.end()) continue;
    auto dismiss = it->dismiss;
    dismiss();
  }
}

}  // namespace quillmar::backend::gtk

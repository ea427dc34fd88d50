#include "backend/gtk/gtk_log_routing.h"

#include <cstring>
#include <mutex>
#include <string>

namespace quillmar::backend::gtk {
namespace {

GLogWriterOutput write_to_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  // Before the launcher's logger exists (nothing passes, not even an error), GLib writes as it would.
  if (!logging::enabled(logging::Level::Error)) return g_log_writer_default(level, fields, count, nullptr);
  std::string domain, message;
  for (gsize i = 0; i < count; ++i) {
    const GLogField& field = fields[i];
    if (field.value == nullptr) continue;
    const auto* text = static_cast<const char*>(field.value);
    const std::size_t length = field.length < 0 ? std::strlen(text) : static_cast<std::size_t>(field.length);
    if (std::strcmp(field.key, "GLIB_DOMAIN") == 0) domain.assign(text, length);
    if (std::strcmp(field.key, "MESSAGE") == 0) message.assign(text, length);
  }
  if (g_log_writer_default_would_drop(level, domain.empty() ? nullptr : domain.c_str())) return G_LOG_WRITER_HANDLED;
  auto mapped = launcher_level(level);
  if (!mapped) return G_LOG_WRITER_UNHANDLED;
  logging::log(*mapped, domain.empty() ? "glib" : domain, std::move(message));
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::optional<logging::Level> launcher_level(GLogLevelFlags level) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return logging::Level::Error;
  if (level & G_LOG_LEVEL_WARNING) return logging::Level::Warn;
  if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return logging::Level::Info;
  if (level & G_LOG_LEVEL_DEBUG) return logging::Level::Debug;
  return std::nullopt;
}

void route_glib_messages_to_log() {
  static std::once_flag installed;
  std::call_once(installed, [] { g_log_set_writer_func(&write_to_log, nullptr, nullptr); });
}

}  // namespace quillmar::backend::gtk

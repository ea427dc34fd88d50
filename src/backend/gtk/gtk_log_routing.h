// GLib's log messages (GLib's own, GTK's, WebKit's) as records of the launcher's log, so every
// line of stdout and Quillmar.log follows one format. The message's log domain is the record's
// target; a message GLib's default writer would drop (debug and info, unless G_MESSAGES_DEBUG
// names its domain) is dropped here too. Until the launcher's logger is installed GLib's own
// writer stays in charge. The web processes' messages arrive from their extension
// (web_extension/bridge_messages.h, LOG_MESSAGE) and are written the same way (gtk_backend.cpp).
#pragma once

#include <glib.h>

#include <optional>

#include "logging/log.h"

namespace quillmar::backend::gtk {

// The launcher's level for a GLib level; nullopt for none (a flag without a level).
std::optional<logging::Level> launcher_level(GLogLevelFlags level);

// Installs the writer, once per process; later calls do nothing. Call before GTK is initialized.
void route_glib_messages_to_log();

}  // namespace quillmar::backend::gtk

#include "backend/gtk/gtk_web_context.h"

#include <cstring>
#include <sstream>
#include <utility>

#include "logging/log.h"
#include "webview/webview_setup.h"

namespace quillmar::backend::gtk {
namespace {

// The names a connection to this machine's own server is made by.
constexpr const char* LOOPBACK_NAMES[] = {"localhost", "127.0.0.1", "::1"};

// What an earlier run may have left that could answer for the server's origin.
constexpr WebKitWebsiteDataTypes STARTUP_CLEARING = static_cast<WebKitWebsiteDataTypes>(
    WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE |
    WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS | WEBKIT_WEBSITE_DATA_DOM_CACHE);

void note(logging::Level level, std::string message) { logging::log(level, webview::LOG_TARGET, std::move(message)); }

std::optional<std::string> proxy_variable(const std::function<const char*(const char*)>& variable, const char* lower,
                                          const char* upper) {
  const char* value = variable(lower);
  if (value == nullptr || *value == '\0') value = variable(upper);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string address(value);
  if (address.find("://") == std::string::npos) address = "http://" + address;
  return address;
}

void on_cleared(GObject* manager, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error)) {
    note(logging::Level::Error, std::string("could not clear the web cache and service workers left from before: ") +
                                    (error != nullptr ? error->message : "no reason given"));
    g_clear_error(&error);
  } else {
    note(logging::Level::Debug, "cleared the web cache and service workers left from before");
  }
}

}  // namespace

ProxyPlan proxy_plan(const std::function<const char*(const char*)>& variable) {
  ProxyPlan plan;
  plan.all = proxy_variable(variable, "all_proxy", "ALL_PROXY");
  plan.http = proxy_variable(variable, "http_proxy", "HTTP_PROXY");
  plan.https = proxy_variable(variable, "https_proxy", "HTTPS_PROXY");
  plan.from_environment = plan.all || plan.http || plan.https;
  const char* no_proxy = variable("no_proxy");
  if (no_proxy == nullptr || *no_proxy == '\0') no_proxy = variable("NO_PROXY");
  if (no_proxy != nullptr) {
    std::istringstream entries(no_proxy);
    for (std::string entry; std::getline(entries, entry, ',');) {
      const auto first = entry.find_first_not_of(" \t");
      const auto last = entry.find_last_not_of(" \t");
      if (first != std::string::npos) plan.ignore.push_back(entry.substr(first, last - first + 1));
    }
  }
  for (const char* name : LOOPBACK_NAMES) plan.ignore.emplace_back(name);
  return plan;
}

void prepare_web_context() {
  WebKitWebContext* context = webkit_web_context_get_default();
  // No HTTP cache: a response is never answered from what was stored of an earlier one.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);

  const ProxyPlan plan = proxy_plan([](const char* name) { return g_getenv(name); });
  // With the system's proxy settings (no proxy in the environment), WebKit asks GLib's resolver,
  // whose desktop settings leave the loopback addresses alone by default.
  if (plan.from_environment) {
    std::vector<const char*> ignore;
    for (const auto& host : plan.ignore) ignore.push_back(host.c_str());
    ignore.push_back(nullptr);
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(plan.all ? plan.all->c_str() : nullptr, ignore.data());
    if (plan.http) webkit_network_proxy_settings_add_proxy_for_scheme(proxy, "http", plan.http->c_str());
    if (plan.https) webkit_network_proxy_settings_add_proxy_for_scheme(proxy, "https", plan.https->c_str());
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    note(logging::Level::Debug, "the web view uses the environment's proxy, never for localhost, 127.0.0.1 and ::1");
  }
}

void start_startup_clearing() {
  static bool started = false;
  if (std::exchange(started, true)) return;
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_context_get_default());
  webkit_website_data_manager_clear(data, STARTUP_CLEARING, 0, nullptr, &on_cleared, nullptr);
}

void turn_off_service_workers(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), "ServiceWorkers") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace quillmar::backend::gtk

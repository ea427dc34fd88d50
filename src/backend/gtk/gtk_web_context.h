// The default web context as this program needs it: what the server's origin may be served from.
//
// A document of http://localhost:8787 is local content only if our server sent it, in this run.
// So the web context keeps no HTTP cache (the cache model for one local source), service workers
// are off in every web view, what an earlier run left of both (the disk cache, service worker
// registrations, cache storage) is cleared at start, before any navigation to the server's origin
// goes out, and the loopback addresses are never reached through a proxy: the user's proxy is kept
// for every other host. The page's own storage (localStorage, IndexedDB, cookies) is kept.
// UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::backend::gtk {

// The proxy the web context uses: the system's settings (Default), or the one the environment
// names, with the loopback names added to the hosts it leaves alone.
struct ProxyPlan {
  bool from_environment = false;     // false: WebKit's default, the system's proxy settings
  std::optional<std::string> all;    // all_proxy: every scheme without a proxy of its own
  std::optional<std::string> http;   // http_proxy
  std::optional<std::string> https;  // https_proxy
  std::vector<std::string> ignore;   // no_proxy's entries, then localhost, 127.0.0.1 and ::1
};

// What the environment (`variable`: its value, or null) asks for. The lower-case names first, as
// curl and libproxy read them; an address without a scheme is an http:// one.
ProxyPlan proxy_plan(const std::function<const char*(const char*)>& variable);

// Once, before the first web view: the cache model and the proxy.
void prepare_web_context();

// Starts the start-up clearing, once (later calls do nothing), after the first web view exists:
// WebKit's data manager can't be asked before. It runs on the loop from then on, beside the
// window's first loads: with no HTTP cache and no service workers, nothing it clears can answer
// them meanwhile. Its end is logged (an ERROR line when it failed).
void start_startup_clearing();

// Service workers off in a web view's settings.
void turn_off_service_workers(WebKitSettings* settings);

}  // namespace quillmar::backend::gtk

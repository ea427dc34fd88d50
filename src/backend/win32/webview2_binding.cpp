// The WebView2 web view of a window: environment, controller and web view, created one after the
// other from the runtime's completions on the UI thread, which never waits for them.
//
// The loader is loaded at run time from the launcher's own folder (or the system's), never from
// the working folder, like the runtime check does. Until the controller exists, bounds are kept
// and scripts held; scripts are also held while the first document loads, so that a script asked
// for before the page committed runs in that page and not in the one it replaces. A first
// navigation that fails (the server is not up yet) shows the start-up page instead of the
// runtime's error page, and held scripts wait for the start-up page. Until a document other than
// the start-up page loads, the web view's own colour is the start-up page's background, so that the
// window looks like that page before anything is painted. A failure after
// create_web_view returned is logged and closes the window: start-up then ends as for a window that
// closed, which also stops the server.
#include "backend/win32/webview2_binding.h"

#include <objbase.h>
#include <windows.h>
#include <wrl/client.h>

#include "WebView2.h"

#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/win32/com_objects.h"
#include "backend/win32/system_theme.h"
#include "backend/win32/webview2_data_folder.h"
#include "backend/win32/win32_error.h"
#include "backend/win32/win32_handles.h"
#include "logging/log.h"
#include "platform/win32/utf16.h"
#include "settings/url.h"
#include "shell/bridge.h"
#include "shell/page_scripts/page_scripts.h"
#include "shell/pages_html.h"
#include "shell/startup_page.h"

namespace quillmar::backend::win32 {
namespace {

using Microsoft::WRL::ComPtr;

using webview::LOG_TARGET;

// What a request's web message may hold beyond its arguments: the key, token, id and name.
constexpr std::size_t MAX_ENVELOPE_BYTES = 64 * 1024;

// The runtime version the SDK was made for, as its own header states it (the build passes it on).
#define QUILLMAR_WIDE_TEXT(x) L## #x
#define QUILLMAR_WIDE(x) QUILLMAR_WIDE_TEXT(x)
constexpr const wchar_t* TARGET_VERSION = QUILLMAR_WIDE(QUILLMAR_WEBVIEW2_TARGET_VERSION);

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                   ICoreWebView2EnvironmentOptions* options,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

// `held` as another of its interfaces, or null when it lacks that one. (mingw-w64 can't name an
// interface's identifier from its type, so the identifier is given.)
template <class Wanted, class Held>
ComPtr<Wanted> query(const ComPtr<Held>& held, const IID& iid) {
  ComPtr<Wanted> wanted;
  if (held) held->QueryInterface(iid, reinterpret_cast<void**>(wanted.GetAddressOf()));
  return wanted;
}

std::string narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  auto converted = platform::win32::utf8_from_utf16(text);
  return converted ? std::move(converted).value() : std::string();
}

// A text the runtime handed out, freed when it goes.
struct RuntimeText {
  LPWSTR text = nullptr;
  ~RuntimeText() { CoTaskMemFree(text); }
};

// The serialized origin of a document at `address`: scheme, host and a port other than the
// scheme's own for web addresses; "null" (opaque) for anything else.
std::string origin_of(std::string_view address) {
  auto url = settings::parse_absolute_url(address);
  if (!url || !url->host || (url->scheme != "http" && url->scheme != "https")) return "null";
  std::string origin = url->scheme + "://" + *url->host;
  settings::Url bare = *url;
  bare.port.reset();
  if (url->port && url->port_or_default() != bare.port_or_default()) origin += ":" + std::to_string(*url->port);
  return origin;
}

// The options the environment is created with: the browser arguments and the language of the
// set-up, and the runtime version this SDK was made for.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions(std::wstring arguments, std::wstring language)
      : arguments_(std::move(arguments)), language_(std::move(language)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return co_task_copy(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return co_task_copy(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return co_task_copy(TARGET_VERSION, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

 private:
  std::wstring arguments_;
  std::wstring language_;
};

// Where one frame's requests come from and its answers and deliveries go. The document the frame
// shows is known by the token its bridge script drew, from its first request on; a new document
// in the frame replaces it.
struct PageChannel : std::enable_shared_from_this<PageChannel> {
  std::string token;
  std::string origin;  // of the document, as its first request's source named it
  shell::DocumentId document = 0;
  std::function<void(const std::wstring&)> post;     // a web message to the frame's document
  std::function<void(const std::wstring&)> execute;  // a script in the frame's document
};

// What the web view's callbacks share with the window's WebView; they hold it weakly, so a
// completion that arrives after the window went finds nothing to do.
struct WebViewCore : std::enable_shared_from_this<WebViewCore> {
  HWND parent = nullptr;
  std::string label;
  std::string key;
  shell::PageRequestSink* pages = nullptr;
  std::function<void(const std::vector<shell::DocumentId>&)> documents_gone;
  std::function<void(shell::WebProcessEnd)> web_process_gone;
  std::wstring start_url;
  std::vector<std::wstring> page_scripts;
  webview::WebViewSwitches switches;
  UniqueLibrary loader;

  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;

  RECT bounds{};
  // Scripts asked for before the web view existed or while its first document loads.
  std::vector<std::wstring> held_scripts;
  bool first_document_loading = true;
  bool first_navigation = true;  // the start address's navigation has not completed yet
  bool startup_page_coming = false;  // asked for in place of the failed first navigation
  bool startup_background = false;   // the web view's own colour is the start-up page's
  // The top frame's channel, and one for each child frame the runtime reported.
  std::shared_ptr<PageChannel> top = std::make_shared<PageChannel>();
  std::vector<std::shared_ptr<PageChannel>> frames;
  shell::DocumentId last_document = 0;

  // The channel's document has gone (its frame navigated or went away): what it held goes too.
  void document_gone(PageChannel& channel) {
    if (channel.document != 0 && documents_gone) documents_gone({channel.document});
    channel.token.clear();
    channel.origin.clear();
    channel.document = 0;
  }

  // The page's process ended: every document of the page went with it.
  void page_process_gone(shell::WebProcessEnd end) {
    document_gone(*top);
    for (const auto& frame : frames) document_gone(*frame);
    frames.clear();
    if (web_process_gone) web_process_gone(end);
  }

  PageChannel* channel_of(shell::DocumentId document) {
    if (document == 0) return nullptr;
    if (top->document == document) return top.get();
    for (const auto& frame : frames) {
      if (frame->document == document) return frame.get();
    }
    return nullptr;
  }

  void on_message(PageChannel& channel, ICoreWebView2WebMessageReceivedEventArgs* args);

  void fail(std::string_view what, HRESULT code) {
    logging::log(logging::Level::Error, LOG_TARGET, windows_error(what, static_cast<unsigned long>(code)).message);
    PostMessageW(parent, WM_CLOSE, 0, 0);
  }

  // The colour under pages that set none, and before the first paint. A runtime without
  // ICoreWebView2Controller2 keeps its own white.
  void show_background(shell::PageColour colour) {
    auto controller2 = query<ICoreWebView2Controller2>(controller, IID_ICoreWebView2Controller2);
    if (controller2) controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, colour.red, colour.green, colour.blue});
  }

  // A document other than the start-up page is loading: it gets the engine's white, which pages
  // that set no background of their own are made for.
  void show_engine_background() {
    if (std::exchange(startup_background, false)) show_background(shell::PageColour{255, 255, 255});
  }

  void flush_held_scripts() {
    first_document_loading = false;
    auto scripts = std::move(held_scripts);
    held_scripts.clear();
    for (const auto& script : scripts) top->execute(script);
  }
};

// One request of the top document: refused silently unless it is a request of the bridge script;
// decided and answered by the shell; the answer goes to the document whose token it carried.
void WebViewCore::on_message(PageChannel& channel, ICoreWebView2WebMessageReceivedEventArgs* args) {
  RuntimeText source, text;
  if (FAILED(args->get_Source(&source.text)) || FAILED(args->TryGetWebMessageAsString(&text.text))) return;
  // Never parsed when over the size any request may have: it gets no answer.
  if (std::wcslen(text.text) > shell::MAX_REQUEST_BYTES + MAX_ENVELOPE_BYTES) {
    logging::log(logging::Level::Warn, LOG_TARGET, "a page message over the request size limit was dropped");
    return;
  }
  auto message = nlohmann::json::parse(narrow(text.text), nullptr, false);
  if (!message.is_object() || pages == nullptr) return;
  auto field = [&](const char* name) -> const nlohmann::json* {
    auto it = message.find(name);
    return it != message.end() && it->is_string() ? &*it : nullptr;
  };
  const auto* key_field = field("key");
  const auto* token = field("document");
  const auto* operation = field("operation");
  const auto* arguments = field("args");
  auto id = message.find("id");
  if (!key_field || !token || !operation || !arguments || id == message.end() || !id->is_number_unsigned()) return;
  if (!channel.token.empty() && *token != channel.token) return;  // not the bridge script of the frame's document
  // The document is known from its first request on; a source of another origin than the one it
  // was known by is not that document's.
  const std::string origin = origin_of(narrow(source.text));
  if (channel.token.empty() || origin != channel.origin) {
    document_gone(channel);
    channel.token = token->get<std::string>();
    channel.origin = origin;
    channel.document = ++last_document;
    pages->on_document(label, channel.document, origin, &channel == top.get());
  }
  shell::PageRequest request{key_field->get<std::string>(), operation->get<std::string>(), arguments->get<std::string>(),
                             channel.document, label, label};
  // The answer goes to the document that asked, if the frame still shows it when it comes.
  auto answered = [core = weak_from_this(), channel = channel.shared_from_this(), document = channel.document,
                   token = channel.token, id = *id](std::optional<shell::PageAnswer> answer) {
    if (!answer || core.expired() || channel->document != document) return;
    const nlohmann::json reply = {{"document", token}, {"id", id}, {"ok", answer->ok}, {"body", answer->body}};
    channel->post(platform::win32::utf16_or_empty(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  };
  pages->on_page_request(std::move(request), std::move(answered));
}

void apply_switches(ICoreWebView2* view, const webview::WebViewSwitches& switches) {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(view->get_Settings(&settings)) || !settings) return;
  settings->put_IsStatusBarEnabled(switches.status_bar);
  settings->put_AreDefaultContextMenusEnabled(switches.default_context_menus);
  settings->put_IsZoomControlEnabled(switches.zoom_control);
  settings->put_AreDevToolsEnabled(switches.developer_tools);
  settings->put_IsScriptEnabled(switches.scripts);
  if (switches.user_agent) {
    auto settings2 = query<ICoreWebView2Settings2>(settings, IID_ICoreWebView2Settings2);
    if (settings2) settings2->put_UserAgent(platform::win32::utf16_or_empty(*switches.user_agent).c_str());
  }
  if (switches.browser_accelerator_keys) {
    auto settings3 = query<ICoreWebView2Settings3>(settings, IID_ICoreWebView2Settings3);
    if (settings3) settings3->put_AreBrowserAcceleratorKeysEnabled(*switches.browser_accelerator_keys);
  }
  // A runtime without a numbered extension lacks that switch: it is skipped.
  auto settings5 = query<ICoreWebView2Settings5>(settings, IID_ICoreWebView2Settings5);
  if (settings5) settings5->put_IsPinchZoomEnabled(switches.pinch_zoom);
  auto settings6 = query<ICoreWebView2Settings6>(settings, IID_ICoreWebView2Settings6);
  if (settings6) settings6->put_IsSwipeNavigationEnabled(switches.swipe_navigation);
  auto settings9 = query<ICoreWebView2Settings9>(settings, IID_ICoreWebView2Settings9);
  if (settings9) {
    settings9->put_IsNonClientRegionSupportEnabled(switches.non_client_region_support);
  }
}

// The page opens no windows and is granted no permission.
void refuse_windows_and_permissions(ICoreWebView2* view) {
  EventRegistrationToken token{};
  auto* new_window = make_callback<ICoreWebView2NewWindowRequestedEventHandler,
                                   IID_ICoreWebView2NewWindowRequestedEventHandler>(
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        args->put_Handled(TRUE);
        logging::log(logging::Level::Debug, LOG_TARGET, "the page asked for a new window; none is opened");
        return S_OK;
      });
  view->add_NewWindowRequested(new_window, &token);
  new_window->Release();

  auto* permission = make_callback<ICoreWebView2PermissionRequestedEventHandler,
                                   IID_ICoreWebView2PermissionRequestedEventHandler>(
      [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
        COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
        args->get_PermissionKind(&kind);
        args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        logging::log(logging::Level::Info, LOG_TARGET,
                     "denied the page's permission request (kind " + std::to_string(static_cast<int>(kind)) + ")");
        return S_OK;
      });
  view->add_PermissionRequested(permission, &token);
  permission->Release();
}

void watch_document_loads(const std::shared_ptr<WebViewCore>& core) {
  std::weak_ptr<WebViewCore> weak = core;
  EventRegistrationToken token{};
  auto* content = make_callback<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler>(
      [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) -> HRESULT {
        auto core = weak.lock();
        if (!core) return S_OK;
        core->document_gone(*core->top);
        if (core->first_navigation) {
          // The error page of a failing first navigation gives way to the start-up page: held
          // scripts are for that one. Content of the start address's own stays, whatever status
          // its navigation ends with.
          BOOL error_page = FALSE;
          if (args == nullptr || FAILED(args->get_IsErrorPage(&error_page))) error_page = FALSE;
          if (error_page) return S_OK;
          core->first_navigation = false;
        }
        if (!std::exchange(core->startup_page_coming, false)) core->show_engine_background();
        if (core->first_document_loading) core->flush_held_scripts();
        return S_OK;
      });
  core->view->add_ContentLoading(content, &token);
  content->Release();

  // A first load that fails before it commits still ends the wait; one that failed to reach the
  // server first shows the start-up page, and the wait goes on until that page loads.
  auto* completed = make_callback<ICoreWebView2NavigationCompletedEventHandler,
                                  IID_ICoreWebView2NavigationCompletedEventHandler>(
      [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
        auto core = weak.lock();
        if (!core) return S_OK;
        const bool first = std::exchange(core->first_navigation, false);
        BOOL success = TRUE;
        COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        if (args != nullptr && SUCCEEDED(args->get_IsSuccess(&success)) && !success) args->get_WebErrorStatus(&status);
        // A navigation that another one replaced shows nothing of its own.
        if (first && !success && status != COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) {
          logging::log(logging::Level::Debug, LOG_TARGET,
                       "the start address did not load (web error " + std::to_string(static_cast<int>(status)) +
                           "): showing the start-up page");
          const std::wstring page = platform::win32::utf16_or_empty(shell::STARTUP_PAGE_HTML);
          if (SUCCEEDED(core->view->NavigateToString(page.c_str()))) {
            core->startup_page_coming = true;
            return S_OK;
          }
        }
        if (core->first_document_loading) core->flush_held_scripts();
        return S_OK;
      });
  core->view->add_NavigationCompleted(completed, &token);
  completed->Release();
}

// The page's renderer ended (the runtime shows its own error page in a new one): the shell decides
// what the view shows instead. Other failures are not the page's: an ended browser process takes
// the whole web view with it, a frame's or a helper's renderer leaves the page as it was.
void watch_page_process(const std::shared_ptr<WebViewCore>& core) {
  std::weak_ptr<WebViewCore> weak = core;
  EventRegistrationToken token{};
  auto* failed = make_callback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>(
      [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
        auto core = weak.lock();
        COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
        if (!core || args == nullptr || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
        logging::log(logging::Level::Debug, LOG_TARGET,
                     "a web view process failed (kind " + std::to_string(static_cast<int>(kind)) + ")");
        if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return S_OK;
        shell::WebProcessEnd end = shell::WebProcessEnd::Crashed;
        auto args2 = query<ICoreWebView2ProcessFailedEventArgs2>(ComPtr<ICoreWebView2ProcessFailedEventArgs>(args),
                                                                 IID_ICoreWebView2ProcessFailedEventArgs2);
        COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
        if (args2 && SUCCEEDED(args2->get_Reason(&reason)) && reason == COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY) {
          end = shell::WebProcessEnd::ExceededMemoryLimit;
        }
        core->page_process_gone(end);
        return S_OK;
      });
  core->view->add_ProcessFailed(failed, &token);
  failed->Release();
}

// Child frames: each gets a channel of its own, whose document changes with the frame's loads and
// goes with the frame. A runtime without frame events (before ICoreWebView2_4) answers the top
// document only.
void listen_to_frame(const std::shared_ptr<WebViewCore>& core, ICoreWebView2Frame* created) {
  auto frame = query<ICoreWebView2Frame2>(ComPtr<ICoreWebView2Frame>(created), IID_ICoreWebView2Frame2);
  if (!frame) return;
  auto channel = std::make_shared<PageChannel>();
  ICoreWebView2Frame2* raw = frame.Get();
  // The channel holds the frame: the frame's own handlers hold the channel only weakly.
  channel->post = [frame](const std::wstring& json) { frame->PostWebMessageAsJson(json.c_str()); };
  channel->execute = [frame](const std::wstring& script) { frame->ExecuteScript(script.c_str(), nullptr); };
  core->frames.push_back(channel);
  std::weak_ptr<WebViewCore> weak_core = core;
  std::weak_ptr<PageChannel> weak_channel = channel;
  EventRegistrationToken token{};

  auto* received = make_callback<ICoreWebView2FrameWebMessageReceivedEventHandler,
                                 IID_ICoreWebView2FrameWebMessageReceivedEventHandler>(
      [weak_core, weak_channel](ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        auto core = weak_core.lock();
        auto channel = weak_channel.lock();
        if (core && channel) core->on_message(*channel, args);
        return S_OK;
      });
  raw->add_WebMessageReceived(received, &token);
  received->Release();

  auto* loading = make_callback<ICoreWebView2FrameContentLoadingEventHandler,
                                IID_ICoreWebView2FrameContentLoadingEventHandler>(
      [weak_core, weak_channel](ICoreWebView2Frame*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
        auto core = weak_core.lock();
        auto channel = weak_channel.lock();
        if (core && channel) core->document_gone(*channel);
        return S_OK;
      });
  raw->add_ContentLoading(loading, &token);
  loading->Release();

  auto* destroyed = make_callback<ICoreWebView2FrameDestroyedEventHandler, IID_ICoreWebView2FrameDestroyedEventHandler>(
      [weak_core, weak_channel](ICoreWebView2Frame*, IUnknown*) -> HRESULT {
        auto core = weak_core.lock();
        auto channel = weak_channel.lock();
        if (!core || !channel) return S_OK;
        core->document_gone(*channel);
        std::erase(core->frames, channel);
        return S_OK;
      });
  raw->add_Destroyed(destroyed, &token);
  destroyed->Release();
}

void listen_to_frames(const std::shared_ptr<WebViewCore>& core) {
  auto view4 = query<ICoreWebView2_4>(core->view, IID_ICoreWebView2_4);
  if (!view4) return;
  std::weak_ptr<WebViewCore> weak = core;
  EventRegistrationToken token{};
  auto* created = make_callback<ICoreWebView2FrameCreatedEventHandler, IID_ICoreWebView2FrameCreatedEventHandler>(
      [weak](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) -> HRESULT {
        auto core = weak.lock();
        ComPtr<ICoreWebView2Frame> frame;
        if (core && SUCCEEDED(args->get_Frame(&frame)) && frame) listen_to_frame(core, frame.Get());
        return S_OK;
      });
  view4->add_FrameCreated(created, &token);
  created->Release();
}

void listen_to_pages(const std::shared_ptr<WebViewCore>& core) {
  std::weak_ptr<WebViewCore> weak = core;
  EventRegistrationToken token{};
  auto* received = make_callback<ICoreWebView2WebMessageReceivedEventHandler,
                                 IID_ICoreWebView2WebMessageReceivedEventHandler>(
      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        if (auto core = weak.lock()) core->on_message(*core->top, args);
        return S_OK;
      });
  core->view->add_WebMessageReceived(received, &token);
  received->Release();
  ICoreWebView2* view = core->view.Get();
  core->top->post = [view](const std::wstring& json) { view->PostWebMessageAsJson(json.c_str()); };
  core->top->execute = [view](const std::wstring& script) { view->ExecuteScript(script.c_str(), nullptr); };
  listen_to_frames(core);
}

void on_controller(const std::shared_ptr<WebViewCore>& core, ICoreWebView2Controller* controller) {
  core->controller = controller;
  if (FAILED(controller->get_CoreWebView2(&core->view)) || !core->view) {
    core->fail("the WebView2 controller has no web view", E_UNEXPECTED);
    return;
  }
  // Off while the shell takes file drops itself: the web view must not open dropped files.
  auto controller4 = query<ICoreWebView2Controller4>(core->controller, IID_ICoreWebView2Controller4);
  if (controller4) controller4->put_AllowExternalDrop(core->switches.external_drop);
  // In the variant the page will show: the runtime follows the system's app mode for pages'
  // prefers-color-scheme.
  core->show_background(shell::STARTUP_BACKGROUND.shown(system_theme() == "dark"));
  core->startup_background = true;
  apply_switches(core->view.Get(), core->switches);
  controller->put_Bounds(core->bounds);
  refuse_windows_and_permissions(core->view.Get());
  watch_document_loads(core);
  watch_page_process(core);
  listen_to_pages(core);
  const std::wstring bridge =
      platform::win32::utf16_or_empty(shell::page_scripts::win32_bridge_script(nlohmann::json(core->key).dump()));
  core->view->AddScriptToExecuteOnDocumentCreated(bridge.c_str(), nullptr);
  for (const auto& script : core->page_scripts) core->view->AddScriptToExecuteOnDocumentCreated(script.c_str(), nullptr);
  if (HRESULT navigated = core->view->Navigate(core->start_url.c_str()); FAILED(navigated)) {
    core->fail("the web view cannot load its start address", navigated);
  }
}

void on_environment(const std::shared_ptr<WebViewCore>& core, ICoreWebView2Environment* environment) {
  core->environment = environment;
  std::weak_ptr<WebViewCore> weak = core;
  auto* created = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [weak](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        auto core = weak.lock();
        if (!core) return S_OK;
        if (FAILED(result) || controller == nullptr) {
          core->fail("cannot create the WebView2 controller", FAILED(result) ? result : E_UNEXPECTED);
          return S_OK;
        }
        on_controller(core, controller);
        return S_OK;
      });
  HRESULT started = environment->CreateCoreWebView2Controller(core->parent, created);
  created->Release();
  if (FAILED(started)) core->fail("cannot create the WebView2 controller", started);
}

class WebView2WebView final : public WebView {
 public:
  explicit WebView2WebView(std::shared_ptr<WebViewCore> core) : core_(std::move(core)) {}

  ~WebView2WebView() override {
    if (core_->controller) core_->controller->Close();
  }

  void evaluate_script(std::string_view script) override {
    std::wstring text = platform::win32::utf16_or_empty(script);
    if (!core_->view || core_->first_document_loading) {
      core_->held_scripts.push_back(std::move(text));
      return;
    }
    core_->top->execute(text);
  }

  void deliver(shell::DocumentId document, std::string_view script) override {
    if (auto* channel = core_->channel_of(document)) channel->execute(platform::win32::utf16_or_empty(script));
  }

  void navigate(std::string_view address) override {
    if (core_->view) core_->view->Navigate(platform::win32::utf16_or_empty(address).c_str());
  }

  void show_html(std::string_view html) override {
    if (core_->view) core_->view->NavigateToString(platform::win32::utf16_or_empty(html).c_str());
  }

  void set_bounds(const RECT& client_area) override {
    core_->bounds = client_area;
    if (core_->controller) core_->controller->put_Bounds(client_area);
  }

  void focus() override {
    if (core_->controller) core_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

 private:
  std::shared_ptr<WebViewCore> core_;
};

}  // namespace

Result<std::unique_ptr<WebView>> create_web_view(const WebViewRequest& request) {
  auto core = std::make_shared<WebViewCore>();
  core->parent = request.parent;
  core->label = request.window.label;
  core->key = request.bridge_key;
  core->pages = request.pages;
  core->documents_gone = request.documents_gone;
  core->web_process_gone = request.web_process_gone;
  core->start_url = platform::win32::utf16_or_empty(request.start_url);
  for (const auto& script : request.page_scripts) core->page_scripts.push_back(platform::win32::utf16_or_empty(script));
  core->switches = request.setup.switches;

  core->loader.reset(LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
  auto create = library_function<CreateEnvironment>(core->loader.get(), "CreateCoreWebView2EnvironmentWithOptions");
  if (create == nullptr) return make_error("the WebView2 loader cannot create a web view environment");

  auto* options = new EnvironmentOptions(platform::win32::utf16_or_empty(request.setup.browser_arguments), platform::win32::utf16_or_empty(request.setup.language.value_or("")));
  std::weak_ptr<WebViewCore> weak = core;
  auto* created = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [weak](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        auto core = weak.lock();
        if (!core) return S_OK;
        if (FAILED(result) || environment == nullptr) {
          core->fail("cannot create the WebView2 environment", FAILED(result) ? result : E_UNEXPECTED);
          return S_OK;
        }
        on_environment(core, environment);
        return S_OK;
      });
  const std::wstring folder =
      choose_user_data_folder(request.setup.user_data_folder, request.app.identifier, this_process_places()).wstring();
  if (!folder.empty()) {
    logging::log(logging::Level::Info, LOG_TARGET, "the web view keeps its data in " + narrow(folder.c_str()));
  }
  const HRESULT started = create(nullptr, folder.empty() ? nullptr : folder.c_str(), options, created);
  options->Release();
  created->Release();
  if (FAILED(started)) return windows_error("cannot create the WebView2 environment", static_cast<unsigned long>(started));
  return std::unique_ptr<WebView>(std::make_unique<WebView2WebView>(std::move(core)));
}

}  // namespace quillmar::backend::win32

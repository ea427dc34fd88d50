// The WebView2 web view of a window: environment, controller and web view, created one after the
// other from the runtime's completions on the UI thread, which never waits for them.
//
// The loader is loaded at run time from the launcher's own folder (or the system's), never from
// the working folder, like the runtime check does. Until the controller exists, bounds are kept
// and scripts held; scripts are also held while the first document loads, so that a script asked
// for before the page committed runs in that page and not in the one it replaces. The first load,
// once what an earlier run left in the caches is cleared, is the start-up page, never the server's
// address (the hand-over brings that); a navigation of any frame to the server's address goes out
// only once the shell's port check let it (before_navigation). A first navigation of the shell's
// that fails shows the start-up page instead of the runtime's error page, and held scripts wait
// for the start-up page. Until a document other than
// the start-up page loads, the web view's own colour is the start-up page's background, so that the
// window looks like that page before anything is painted. A failure after create_web_view returned
// is logged and reported (creation_failed): start-up then fails as for a window that could not be
// created. Each frame's requests are its document's (PageChannel), a download goes ahead only as
// decide_download says, only local content prints (print_for), and the page's own dialogs are the
// launcher's (show_script_dialogs).
#include "backend/win32/webview2_binding.h"

#include <objbase.h>
#include <windows.h>
#include <commdlg.h>
#include <wrl/client.h>

#include "WebView2.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/win32/com_objects.h"
#include "backend/win32/script_dialogs.h"
#include "backend/win32/system_theme.h"
#include "backend/win32/webview2_data_folder.h"
#include "backend/win32/win32_dialogs.h"
#include "backend/win32/win32_handles.h"
#include "logging/log.h"
#include "platform/win32/utf16.h"
#include "settings/command_authority.h"
#include "settings/url.h"
#include "shell/bridge.h"
#include "shell/page_scripts/page_scripts.h"
#include "shell/pages_html.h"
#include "shell/startup_page.h"
#include "shell/top_frame_load.h"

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
// shows is known from its first message that carries the run's key on (its bridge script announces
// it when it runs): by the token the script drew, the origin the runtime names as the messages'
// source, and the origin the script read in the document when it was created. A new document in
// the frame replaces it.
struct PageChannel : std::enable_shared_from_this<PageChannel> {
  std::string token;
  std::string source_origin;
  std::string script_origin;
  shell::DocumentId document = 0;
  // The server's addresses the shell let this frame load: each lets one navigation go (the one that
  // was asked for after the check), and goes with it.
  std::vector<std::string> permits;
  std::function<void(const std::wstring&)> post;     // a web message to the frame's document
  std::function<void(const std::wstring&)> execute;  // a script in the frame's document
};

// A web message as the bridge script writes it: the announcement of its document (no request), its
// print request (window.print()), or one request of it; nullopt for anything else.
struct WebMessage {
  std::string key, token, script_origin;
  bool print = false;
  struct Request {
    std::uint64_t id = 0;
    std::string operation, args;
  };
  std::optional<Request> request;
};

std::optional<WebMessage> read_web_message(const wchar_t* text) {
  auto message = nlohmann::json::parse(narrow(text), nullptr, false);
  if (!message.is_object()) return std::nullopt;
  auto text_field = [&](const char* name, std::string& into) {
    auto it = message.find(name);
    if (it == message.end() || !it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  WebMessage read;
  if (!text_field("key", read.key) || !text_field("document", read.token) ||
      !text_field("origin", read.script_origin)) {
    return std::nullopt;
  }
  auto id = message.find("id");
  if (id == message.end() && !message.contains("operation") && !message.contains("args")) {
    auto print = message.find("print");
    read.print = print != message.end() && print->is_boolean() && print->get<bool>();
    return read;
  }
  WebMessage::Request request;
  if (id == message.end() || !id->is_number_unsigned() || !text_field("operation", request.operation) ||
      !text_field("args", request.args)) {
    return std::nullopt;
  }
  request.id = id->get<std::uint64_t>();
  read.request = std::move(request);
  return read;
}

// What the web view's callbacks share with the window's WebView; they hold it weakly, so a
// completion that arrives after the window went finds nothing to do.
struct WebViewCore : std::enable_shared_from_this<WebViewCore> {
  HWND parent = nullptr;
  std::string label;
  std::string key;
  const settings::AppSettings* app = nullptr;
  shell::PageRequestSink* pages = nullptr;
  std::function<void(const std::vector<shell::DocumentId>&)> documents_gone;
  std::function<void(shell::WebProcessEnd)> web_process_gone;
  std::function<void(const Error&)> creation_failed;
  std::function<void()> page_unresponsive;
  std::function<void(bool open)> script_dialog;
  std::vector<std::wstring> page_scripts;
  webview::WebViewSwitches switches;
  UniqueLibrary loader;

  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;

  RECT bounds{};
  // Scripts asked for before the web view existed or while its first document loads, the start-up
  // page in place of a failed first navigation, and its colour. Only the first navigation holds
  // scripts: a later one is not reported to it until it commits.
  shell::TopFrameLoad load;
  // The top frame's channel, and one for each child frame the runtime reported.
  std::shared_ptr<PageChannel> top = std::make_shared<PageChannel>();
  std::vector<std::shared_ptr<PageChannel>> frames;
  shell::DocumentId last_document = 0;
  // The tokens of the page's documents that have gone: never another document's.
  std::unordered_set<std::string> gone_tokens;
  // What the shell asked the window to show before the web view existed: it takes the start
  // address's place as the first load.
  std::optional<std::wstring> early_address, early_html;
  // Counts what the top frame was asked to show: a checked load whose verdict comes after the
  // frame was asked for something else (the shell's notice, a newer load) is dropped.
  std::uint64_t top_asked = 0;

  // Whether a navigation to `address` reaches the server's port: those wait for the shell's check.
  bool names_server(std::string_view address) const {
    return app != nullptr && settings::classify_origin(address, *app).kind == settings::OriginKind::Local;
  }

  // Lets `channel` load `address` once the shell has checked the port, on the UI thread; `go` asks
  // the runtime for it, and the navigation it starts finds its permit. When the port is not the
  // server's, the load is left undone and the shell shows its notice.
  // `still_wanted`, when given, says at the verdict whether the load is still the one wanted.
  void load_checked(PageChannel& channel, const std::string& address, std::function<void()> go,
                    std::function<bool()> still_wanted = nullptr);

  // A navigation of `channel` to `address` is starting: true when it may go on (it was checked
  // just before it was asked for). Otherwise it is to be cancelled, and asked for again once the
  // port is checked.
  bool take_permit(PageChannel& channel, const std::string& address) {
    auto found = std::find(channel.permits.begin(), channel.permits.end(), normal_address(address));
    if (found == channel.permits.end()) return false;
    channel.permits.erase(found);
    return true;
  }

  // The address as the runtime reports it back in its navigation events.
  static std::string normal_address(const std::string& address) {
    auto url = settings::parse_absolute_url(address);
    return url ? url->to_string() : address;
  }

  // The first load, once the web view's caches are cleared: the start-up page (the hand-over
  // brings the server's page), or what the shell asked for meanwhile.
  void first_load();
  bool cleared = false;  // the caches, at start: nothing of the server's is asked for before
  void load_top(const std::wstring& address) {
    if (!cleared) {
      early_address = address;
      early_html.reset();
      return;
    }
    const std::string text = narrow(address.c_str());
    const std::uint64_t asked = ++top_asked;
    load_checked(
        *top, text,
        [this, address] {
          const bool first = load.first_load();
          if (HRESULT navigated = view->Navigate(address.c_str()); FAILED(navigated) && first) {
            fail("the web view cannot load its start address", navigated);
          }
        },
        [this, asked] { return asked == top_asked; });
  }

  // The channel's document has gone (its frame navigated or went away): what it held goes too.
  void document_gone(PageChannel& channel) {
    if (channel.document != 0 && documents_gone) documents_gone({channel.document});
    if (!channel.token.empty()) gone_tokens.insert(std::move(channel.token));
    channel.token.clear();
    channel.source_origin.clear();
    channel.script_origin.clear();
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

  // Whether `token` is, or was, the token of a document other than `channel`'s.
  bool token_of_another_document(const std::string& token, const PageChannel& channel) const {
    if (gone_tokens.count(token) > 0) return true;
    if (top.get() != &channel && top->token == token) return true;
    return std::any_of(frames.begin(), frames.end(),
                       [&](const auto& frame) { return frame.get() != &channel && frame->token == token; });
  }

  void on_message(PageChannel& channel, ICoreWebView2WebMessageReceivedEventArgs* args);
  // A document's window.print(): the runtime's print dialog for local content, nothing for any
  // other document but the log's line.
  void print_for(const PageChannel& channel);

  void fail(std::string_view what, HRESULT code) {
    const Error error = platform::win32::windows_error(what, static_cast<unsigned long>(code));
    logging::log(logging::Level::Error, LOG_TARGET, error.message);
    if (creation_failed) creation_failed(error);
  }

  // The colour under pages that set none, and before the first paint. A runtime without
  // ICoreWebView2Controller2 keeps its own white.
  void show_background(shell::PageColour colour) {
    auto controller2 = query<ICoreWebView2Controller2>(controller, IID_ICoreWebView2Controller2);
    if (controller2) controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, colour.red, colour.green, colour.blue});
  }

  // The top frame shows its document: the scripts held for it run there, and a document other than
  // the start-up page gets the engine's white, which pages that set no background are made for.
  void settle(shell::TopFrameLoad::Settled settled) {
    if (settled.engine_colour) show_background(shell::PageColour{255, 255, 255});
    for (const auto& script : settled.scripts) top->execute(platform::win32::utf16_or_empty(script));
  }
};

void WebViewCore::load_checked(PageChannel& channel, const std::string& address, std::function<void()> go,
                               std::function<bool()> still_wanted) {
  if (!names_server(address) || pages == nullptr) {
    go();
    return;
  }
  std::weak_ptr<WebViewCore> weak = weak_from_this();
  std::weak_ptr<PageChannel> weak_channel = channel.weak_from_this();
  pages->before_navigation(
      label, address,
      [weak, weak_channel, address, go = std::move(go), still_wanted = std::move(still_wanted)](bool go_out) {
        auto core = weak.lock();
        auto channel = weak_channel.lock();
        if (!core || !channel || !core->view || (still_wanted && !still_wanted())) return;
        if (!go_out) {
          logging::log(logging::Level::Info, LOG_TARGET, address + " is not loaded: the server's port is not its own");
          return;
        }
        channel->permits.push_back(normal_address(address));
        go();
      });
}

// One message of a frame's document: its announcement makes it known to the shell; a request is
// decided and answered by the shell, the answer going to the document whose token it carried. A
// message that is not the frame's document's gets no answer at all, as a request with another key:
// one without the run's key (only bridge scripts have it, so the message that makes a document
// known is always its bridge script's own); one
// whose token is not the document's (a stale one of the frame's previous document, another frame's
// or the top document's); one whose source or origin is not the document's. A refusal would be
// posted to the frame, where the document that shows it now would take it for the answer to a
// request of its own if the token were its own: only the document's own requests are answered.
void WebViewCore::on_message(PageChannel& channel, ICoreWebView2WebMessageReceivedEventArgs* args) {
  RuntimeText source, text;
  if (FAILED(args->get_Source(&source.text)) || FAILED(args->TryGetWebMessageAsString(&text.text))) return;
  // Never parsed when over the size any request may have: it gets no answer.
  if (std::wcslen(text.text) > shell::MAX_REQUEST_BYTES + MAX_ENVELOPE_BYTES) {
    logging::log(logging::Level::Warn, LOG_TARGET, "a page message over the request size limit was dropped");
    return;
  }
  auto message = read_web_message(text.text);
  if (!message || pages == nullptr || !shell::keys_match(key, message->key)) return;
  const std::string source_origin = origin_of(narrow(source.text));
  if (channel.document == 0) {
    if (token_of_another_document(message->token, channel)) {
      logging::log(logging::Level::Debug, LOG_TARGET, "a page message with another document's token was dropped");
      return;
    }
    channel.token = message->token;
    channel.source_origin = source_origin;
    channel.script_origin = message->script_origin;
    channel.document = ++last_document;
    // The server's content only where both say so: a sandboxed frame of the server's address has
    // an opaque origin of its own.
    const std::string origin = source_origin == message->script_origin ? source_origin : "null";
    pages->on_document(label, channel.document, origin, &channel == top.get());
  } else if (message->token != channel.token || source_origin != channel.source_origin ||
             message->script_origin != channel.script_origin) {
    logging::log(logging::Level::Debug, LOG_TARGET, "a page message that is not its frame's document's was dropped");
    return;
  }
  if (message->print) {
    print_for(channel);
    return;
  }
  if (!message->request) return;  // the announcement: the document is known now
  shell::PageRequest request{std::move(message->key), std::move(message->request->operation),
                             std::move(message->request->args), channel.document, label, label};
  // The answer goes to the document that asked, if the frame still shows it when it comes.
  auto answered = [core = weak_from_this(), channel = channel.shared_from_this(), document = channel.document,
                   token = channel.token, id = message->request->id](std::optional<shell::PageAnswer> answer) {
    if (!answer || core.expired() || channel->document != document) return;
    const nlohmann::json reply = {{"document", token}, {"id", id}, {"ok", answer->ok}, {"body", answer->body}};
    channel->post(platform::win32::utf16_or_empty(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  };
  pages->on_page_request(std::move(request), std::move(answered));
}

void WebViewCore::print_for(const PageChannel& channel) {
  if (!pages->is_local_content(channel.document)) {
    logging::log(logging::Level::Info, LOG_TARGET,
                 "refused the print request of a document of " + channel.source_origin +
                     ": only the local page may print");
    return;
  }
  auto view16 = query<ICoreWebView2_16>(view, IID_ICoreWebView2_16);
  if (!view16 || FAILED(view16->ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND_BROWSER))) {
    logging::log(logging::Level::Warn, LOG_TARGET, "this WebView2 runtime cannot show its print dialog");
  }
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

// Work for a later turn of the UI thread's loop: a thread timer fires from it.
std::map<UINT_PTR, std::function<void()>>& later_work() {
  static std::map<UINT_PTR, std::function<void()>> work;
  return work;
}

void CALLBACK run_later_work(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  auto found = later_work().find(timer);
  if (found == later_work().end()) return;
  auto work = std::move(found->second);
  later_work().erase(found);
  work();
}

bool run_later(std::function<void()> work) {
  const UINT_PTR timer = SetTimer(nullptr, 0, 0, &run_later_work);
  if (timer == 0) return false;
  later_work().emplace(timer, std::move(work));
  return true;
}

// The user's save dialog for a download the runtime would save at `suggested`: the path chosen,
// or nothing when the dialog was cancelled. The dialog asks before an existing file is replaced.
std::optional<std::wstring> ask_where_to_save(HWND owner, const std::wstring& suggested) {
  const std::filesystem::path default_path(suggested);
  std::wstring file(32768, L'\0');
  const std::wstring name = default_path.filename().native();
  if (name.size() < file.size()) std::copy(name.begin(), name.end(), file.begin());
  const std::wstring folder = default_path.parent_path().native();
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrTitle = L"Save File";
  dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  if (!GetSaveFileNameW(&dialog)) return std::nullopt;
  return std::wstring(file.c_str());
}

// A download goes ahead only while the window shows local content (its top document), only from
// the local server, and only to where the user chooses in the save dialog; every other one is
// cancelled before it writes anything. The dialog opens on a later turn of the loop, while the
// event's deferral keeps the download waiting for it.
void decide_download(const std::shared_ptr<WebViewCore>& core, ICoreWebView2DownloadStartingEventArgs* args) {
  ComPtr<ICoreWebView2DownloadOperation> operation;
  RuntimeText uri;
  if (SUCCEEDED(args->get_DownloadOperation(&operation)) && operation) operation->get_Uri(&uri.text);
  const std::string address = narrow(uri.text);
  const bool local_page = core->pages != nullptr && core->pages->is_local_content(core->top->document);
  const bool local_address = core->app != nullptr && uri.text != nullptr &&
                             settings::classify_origin(address, *core->app).kind == settings::OriginKind::Local;
  if (!local_page || !local_address) {
    logging::log(logging::Level::Info, LOG_TARGET,
                 "refused the download of " + (uri.text != nullptr ? address : std::string("(no address)")) +
                     ": only the local page may download, and only from its own server");
    args->put_Cancel(TRUE);
    return;
  }
  RuntimeText suggested;
  ComPtr<ICoreWebView2Deferral> deferral;
  args->get_ResultFilePath(&suggested.text);
  if (FAILED(args->GetDeferral(&deferral)) || !deferral) {
    args->put_Cancel(TRUE);
    return;
  }
  std::wstring suggested_path = suggested.text != nullptr ? suggested.text : L"";
  ComPtr<ICoreWebView2DownloadStartingEventArgs> held(args);
  auto save = [weak = std::weak_ptr<WebViewCore>(core), held, deferral, address, suggested_path] {
    auto core = weak.lock();
    if (!core) {  // the window went before the dialog could open
      held->put_Cancel(TRUE);
      deferral->Complete();
      return;
    }
    std::optional<std::wstring> chosen;
    {
      // A close request of the window cancels the dialog, and the download with it.
      OpenDialog open(core->parent, &cancel_system_dialog);
      chosen = ask_where_to_save(core->parent, suggested_path);
      if (open.dismissed()) chosen.reset();
    }
    if (chosen) {
      held->put_ResultFilePath(chosen->c_str());
      held->put_Handled(TRUE);
      logging::log(logging::Level::Info, LOG_TARGET,
                   "saving the download of " + address + " to " + narrow(chosen->c_str()));
    } else {
      held->put_Cancel(TRUE);
      logging::log(logging::Level::Info, LOG_TARGET,
                   "the download of " + address + " was cancelled in the save dialog");
    }
    deferral->Complete();
  };
  if (!run_later(save)) {
    args->put_Cancel(TRUE);
    deferral->Complete();
  }
}

void watch_downloads(const std::shared_ptr<WebViewCore>& core) {
  auto view4 = query<ICoreWebView2_4>(core->view, IID_ICoreWebView2_4);
  if (!view4) {
    logging::log(logging::Level::Warn, LOG_TARGET, "this WebView2 runtime saves downloads without asking the launcher");
    return;
  }
  std::weak_ptr<WebViewCore> weak = core;
  EventRegistrationToken token{};
  auto* starting =
      make_callback<ICoreWebView2DownloadStartingEventHandler, IID_ICoreWebView2DownloadStartingEventHandler>(
          [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
            auto core = weak.lock();
            if (args == nullptr) return S_OK;
            if (!core) return args->put_Cancel(TRUE);
            decide_download(core, args);
            return S_OK;
          });
  view4->add_DownloadStarting(starting, &token);
  starting->Release();
}

ScriptDialogKind script_dialog_kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM: return ScriptDialogKind::Confirm;
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT: return ScriptDialogKind::Prompt;
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD: return ScriptDialogKind::BeforeUnload;
    default: return ScriptDialogKind::Alert;
  }
}

// The page's own dialogs are ours (script_dialogs.h): the event's deferral holds the page while
// the dialog, opened on a later turn of the loop, waits for its user, and the page watch is told
// for that whole time. A dialog that cannot be shown answers as Cancel would.
void show_script_dialogs(const std::shared_ptr<WebViewCore>& core) {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(core->view->get_Settings(&settings)) || !settings ||
      FAILED(settings->put_AreDefaultScriptDialogsEnabled(FALSE))) {
    logging::log(logging::Level::Warn, LOG_TARGET,
                 "the runtime shows the page's dialogs itself: the page watch cannot tell them from a hang");
    return;
  }
  std::weak_ptr<WebViewCore> weak = core;
  EventRegistrationToken token{};
  auto* opening =
      make_callback<ICoreWebView2ScriptDialogOpeningEventHandler, IID_ICoreWebView2ScriptDialogOpeningEventHandler>(
          [weak](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) -> HRESULT {
            auto core = weak.lock();
            if (!core || args == nullptr) return S_OK;  // unanswered: as Cancel
            ScriptDialogRequest request;
            COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
            args->get_Kind(&kind);
            request.kind = script_dialog_kind(kind);
            RuntimeText uri, message, default_text;
            args->get_Uri(&uri.text);
            args->get_Message(&message.text);
            args->get_DefaultText(&default_text.text);
            request.origin = platform::win32::utf16_or_empty(origin_of(narrow(uri.text)));
            request.message = message.text != nullptr ? message.text : L"";
            request.default_text = default_text.text != nullptr ? default_text.text : L"";
            ComPtr<ICoreWebView2Deferral> deferral;
            if (FAILED(args->GetDeferral(&deferral)) || !deferral) return S_OK;
            if (core->script_dialog) core->script_dialog(true);
            ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs> held(args);
            auto ask = [weak, held, deferral, request] {
              auto core = weak.lock();
              if (core) {
                const ScriptDialogAnswer answer = ask_script_dialog(core->parent, request);
                if (answer.accepted) {
                  if (request.kind == ScriptDialogKind::Prompt) held->put_ResultText(answer.text.c_str());
                  held->Accept();
                }
              }
              deferral->Complete();
              // The window may have gone while the dialog was open.
              if (auto still = weak.lock(); still && still->script_dialog) still->script_dialog(false);
            };
            if (!run_later(ask)) {
              deferral->Complete();
              if (core->script_dialog) core->script_dialog(false);
            }
            return S_OK;
          });
  core->view->add_ScriptDialogOpening(opening, &token);
  opening->Release();
}

// A navigation of the top frame to the server's address goes out only just after the shell found
// the port ours: one the launcher asked for was checked before it asked, any other (a link, a
// script, a redirect, the runtime's own reload) is cancelled here and asked for again once the
// check says so. Nothing of another program's then runs in the server's origin.
void hold_unchecked_navigations(const std::shared_ptr<WebViewCore>& core) {
  std::weak_ptr<WebViewCore> weak = core;
  EventRegistrationToken token{};
  auto* starting =
      make_callback<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler>(
          [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            auto core = weak.lock();
            RuntimeText uri;
            if (!core || args == nullptr || FAILED(args->get_Uri(&uri.text))) return S_OK;
            const std::string address = narrow(uri.text);
            if (!core->names_server(address) || core->take_permit(*core->top, address)) return S_OK;
            args->put_Cancel(TRUE);
            logging::log(logging::Level::Debug, LOG_TARGET,
                         "holding the navigation to " + address + " for the port check");
            core->load_top(uri.text);
            return S_OK;
          });
  core->view->add_NavigationStarting(starting, &token);
  starting->Release();
}

void watch_document_loads(const std::shared_ptr<WebViewCore>& core) {
  hold_unchecked_navigations(core);
  std::weak_ptr<WebViewCore> weak = core;
  EventRegistrationToken token{};
  auto* content = make_callback<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler>(
      [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) -> HRESULT {
        auto core = weak.lock();
        if (!core) return S_OK;
        core->document_gone(*core->top);
        if (core->load.first_load()) {
          // The error page of a failing first navigation gives way to the start-up page: held
          // scripts are for that one. Content of the start address's own stays, whatever status
          // its navigation ends with.
          BOOL error_page = FALSE;
          if (args == nullptr || FAILED(args->get_IsErrorPage(&error_page))) error_page = FALSE;
          if (error_page) return S_OK;
        }
        core->settle(core->load.committed());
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
        BOOL success = TRUE;
        COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        if (args != nullptr && SUCCEEDED(args->get_IsSuccess(&success)) && !success) args->get_WebErrorStatus(&status);
        // A navigation that another one replaced shows nothing of its own.
        if (!success && core->load.load_failed(status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)) {
          logging::log(logging::Level::Debug, LOG_TARGET,
                       "the start address did not load (web error " + std::to_string(static_cast<int>(status)) +
                           "): showing the start-up page");
          const std::wstring page = platform::win32::utf16_or_empty(shell::STARTUP_PAGE_HTML);
          if (SUCCEEDED(core->view->NavigateToString(page.c_str()))) core->load.startup_page_asked();
        }
        core->settle(core->load.finished());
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
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
          if (core->page_unresponsive) core->page_unresponsive();
          return S_OK;
        }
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

  // As in the top frame: a frame's navigation to the server's address waits for the port check,
  // and is then asked for again from the frame's own document.
  auto* starting = make_callback<ICoreWebView2FrameNavigationStartingEventHandler,
                                 IID_ICoreWebView2FrameNavigationStartingEventHandler>(
      [weak_core, weak_channel](ICoreWebView2Frame*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        auto core = weak_core.lock();
        auto channel = weak_channel.lock();
        RuntimeText uri;
        if (!core || !channel || args == nullptr || FAILED(args->get_Uri(&uri.text))) return S_OK;
        const std::string address = narrow(uri.text);
        if (!core->names_server(address) || core->take_permit(*channel, address)) return S_OK;
        args->put_Cancel(TRUE);
        logging::log(logging::Level::Debug, LOG_TARGET,
                     "holding a frame's navigation to " + address + " for the port check");
        std::weak_ptr<PageChannel> again = channel;
        core->load_checked(*channel, address, [again, address] {
          if (auto frame = again.lock()) {
            frame->execute(
                platform::win32::utf16_or_empty("location.replace(" + nlohmann::json(address).dump() + ");"));
          }
        });
        return S_OK;
      });
  raw->add_NavigationStarting(starting, &token);
  starting->Release();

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

// What the web view keeps from earlier runs that could answer for the server without it: the HTTP
// cache, the pages' Cache Storage and the service workers' registrations. lan-server's page keeps
// its local storage, IndexedDB and cookies.
constexpr auto CLEARED_AT_START = static_cast<COREWEBVIEW2_BROWSING_DATA_KINDS>(
    static_cast<unsigned>(COREWEBVIEW2_BROWSING_DATA_KINDS_DISK_CACHE) |
    static_cast<unsigned>(COREWEBVIEW2_BROWSING_DATA_KINDS_CACHE_STORAGE) |
    static_cast<unsigned>(COREWEBVIEW2_BROWSING_DATA_KINDS_SERVICE_WORKERS));

// The first load waits until the runtime has cleared what an earlier run left (CLEARED_AT_START). A
// runtime that can't clear it (before ICoreWebView2Profile2) or fails to gets an ERROR line, and
// the window goes on: every navigation to the server still waits for the port check.
void clear_caches_then_load(const std::shared_ptr<WebViewCore>& core) {
  auto view13 = query<ICoreWebView2_13>(core->view, IID_ICoreWebView2_13);
  ComPtr<ICoreWebView2Profile> profile;
  if (view13) view13->get_Profile(&profile);
  auto profile2 = query<ICoreWebView2Profile2>(profile, IID_ICoreWebView2Profile2);
  const char* left = "; pages of the server's address may come from what an earlier run kept";
  if (!profile2) {
    logging::log(logging::Level::Error, LOG_TARGET,
                 std::string("this WebView2 runtime cannot clear its cache and service workers") + left);
    core->first_load();
    return;
  }
  std::weak_ptr<WebViewCore> weak = core;
  auto* cleared =
      make_callback<ICoreWebView2ClearBrowsingDataCompletedHandler, IID_ICoreWebView2ClearBrowsingDataCompletedHandler>(
          [weak, left](HRESULT result) -> HRESULT {
            auto core = weak.lock();
            if (!core) return S_OK;
            if (FAILED(result)) {
              logging::log(logging::Level::Error, LOG_TARGET,
                           platform::win32::windows_error("the web view's cache and service workers were not cleared",
                                                          static_cast<unsigned long>(result))
                                   .message +
                               left);
            }
            core->first_load();
            return S_OK;
          });
  const HRESULT asked = profile2->ClearBrowsingData(CLEARED_AT_START, cleared);
  cleared->Release();
  if (FAILED(asked)) {
    logging::log(logging::Level::Error, LOG_TARGET,
                 platform::win32::windows_error("the web view's cache and service workers cannot be cleared",
                                                static_cast<unsigned long>(asked))
                         .message +
                     left);
    core->first_load();
  }
}

void WebViewCore::first_load() {
  cleared = true;
  if (early_html) {
    ++top_asked;
    view->NavigateToString(early_html->c_str());
    return;
  }
  if (early_address) {
    load_top(*early_address);
    return;
  }
  // As a first load that found nothing listening would: the start-up page takes its place, and
  // the scripts held for the first document wait for it.
  if (load.load_failed(false)) {
    ++top_asked;
    const std::wstring page = platform::win32::utf16_or_empty(shell::STARTUP_PAGE_HTML);
    if (SUCCEEDED(view->NavigateToString(page.c_str()))) load.startup_page_asked();
    settle(load.finished());
  }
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
  apply_switches(core->view.Get(), core->switches);
  controller->put_Bounds(core->bounds);
  refuse_windows_and_permissions(core->view.Get());
  watch_downloads(core);
  show_script_dialogs(core);
  watch_document_loads(core);
  watch_page_process(core);
  listen_to_pages(core);
  const std::wstring bridge =
      platform::win32::utf16_or_empty(shell::page_scripts::win32_bridge_script(nlohmann::json(core->key).dump()));
  core->view->AddScriptToExecuteOnDocumentCreated(bridge.c_str(), nullptr);
  for (const auto& script : core->page_scripts) core->view->AddScriptToExecuteOnDocumentCreated(script.c_str(), nullptr);
  clear_caches_then_load(core);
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
    // Before the web view exists the load is in its first: the script is held.
    if (core_->load.hold(script) || !core_->view) return;
    core_->top->execute(platform::win32::utf16_or_empty(script));
  }

  void deliver(shell::DocumentId document, std::string_view script) override {
    if (auto* channel = core_->channel_of(document)) channel->execute(platform::win32::utf16_or_empty(script));
  }

  // Before the web view exists and has cleared its caches, the last of these takes the start-up
  // page's place as the first load.
  void navigate(std::string_view address) override { core_->load_top(platform::win32::utf16_or_empty(address)); }

  void show_html(std::string_view html) override {
    if (!core_->view || !core_->cleared) {
      core_->early_html = platform::win32::utf16_or_empty(html);
      core_->early_address.reset();
      return;
    }
    ++core_->top_asked;
    core_->view->NavigateToString(platform::win32::utf16_or_empty(html).c_str());
  }

  void set_bounds(const RECT& client_area) override {
    core_->bounds = client_area;
    if (core_->controller) core_->controller->put_Bounds(client_area);
  }

  void focus() override {
    if (core_->controller) core_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  bool ask_page(std::function<void(bool)> answered) override {
    if (!core_->view) return false;
    // The script's completion comes once the page's main thread has run it.
    auto* done = make_callback<ICoreWebView2ExecuteScriptCompletedHandler,
                               IID_ICoreWebView2ExecuteScriptCompletedHandler>(
        [answered = std::move(answered)](HRESULT result, LPCWSTR) -> HRESULT {
          answered(SUCCEEDED(result));
          return S_OK;
        });
    const HRESULT asked = core_->view->ExecuteScript(L"0", done);
    done->Release();
    return SUCCEEDED(asked);
  }

  void end_page() override { core_->page_process_gone(shell::WebProcessEnd::TerminatedByApi); }

 private:
  std::shared_ptr<WebViewCore> core_;
};

}  // namespace

Result<std::unique_ptr<WebView>> create_web_view(const WebViewRequest& request) {
  auto core = std::make_shared<WebViewCore>();
  core->parent = request.parent;
  core->label = request.window.label;
  core->key = request.bridge_key;
  core->app = &request.app;
  core->pages = request.pages;
  core->documents_gone = request.documents_gone;
  core->web_process_gone = request.web_process_gone;
  core->creation_failed = request.creation_failed;
  core->page_unresponsive = request.page_unresponsive;
  core->script_dialog = request.script_dialog;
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
  if (FAILED(started)) return platform::win32::windows_error("cannot create the WebView2 environment", static_cast<unsigned long>(started));
  return std::unique_ptr<WebView>(std::make_unique<WebView2WebView>(std::move(core)));
}

}  // namespace quillmar::backend::win32

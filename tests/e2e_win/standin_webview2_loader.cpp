// Stands in for WebView2Loader.dll and the WebView2 runtime in the Windows end-to-end tests: Wine
// has no WebView2 runtime, so this DLL, placed beside quillmar.exe under the loader's name,
// implements the loader's two entry points and the interfaces of WebView2.h that the launcher
// uses. Every other method of those interfaces answers E_NOTIMPL (webview2_stubs.h, generated
// from the SDK's header).
//
// Driven by environment variables:
//   FIXTURE_WEBVIEW2_VERSION  the runtime version to report; unset: no runtime is installed
//   FIXTURE_WEBVIEW2_RECORD   a file (Windows path) that gets one JSON object per line for every
//                             call the launcher makes and what it did with what it was handed
//   FIXTURE_WEBVIEW2_PLAY     what the page does when its messages start (below), any of
//                             "new-window" and "permission", separated by commas
//   FIXTURE_WEBVIEW2_MESSAGES a JSON array of what the page does once the window shows what the
//                             launcher brought after its start-up page (the server's page of the
//                             hand-over, a notice), or the start-up page itself with
//                             FIXTURE_WEBVIEW2_PLAY_IN_STARTUP_PAGE set; in order: a web message
//                             {source, message, frame?, origin?}, posted by the top document or by
//                             the child frame of that name (created on first mention), where
//                             `message` is the object sent as a JSON text with "key":
//                             "<bridge key>" replaced by the key of the launcher's bridge script,
//                             and with the document's origin as the bridge script reads it:
//                             `origin`, else the origin of `source`;
//                             {frame?, load: true}, a new document in that frame, or in the top
//                             frame without one; {frame, destroy: true}, the frame goes;
//                             {process_failed: "render", "frame" or "browser", reason?: "crashed"
//                             or "out-of-memory"}, that process of the web view failed; {hang:
//                             N}, the page's main thread stops for N milliseconds: the renderer
//                             is reported unresponsive (ProcessFailed), the scripts asked for
//                             meanwhile complete only once it runs again, and the rest follows
//                             then; {script_dialog: "alert", "confirm", "prompt" or
//                             "beforeunload", message?, default_text?, hold?}, the page opens that
//                             dialog and its main thread waits for it, recorded as "script
//                             dialog" with the kind and whether it is the runtime's own: with the
//                             runtime's own dialogs (the default), which the stand-in cannot
//                             show, for `hold` milliseconds (default 60000), then recorded as
//                             "default script dialog closed"; with them turned off,
//                             ScriptDialogOpening is raised and the page
//                             waits until the launcher has decided (at the end of the event, or
//                             when it completes the deferral), recorded as
//                             "ScriptDialogOpening.decided" with what it set; the scripts asked for
//                             meanwhile complete only then, and the rest follows then; {pause:
//                             true}, the rest once the launcher's loop has run what it was posted
//                             meanwhile; {answers: N}, the rest once the launcher has posted N web
//                             messages in all (to the top document and the frames); {downloads:
//                             N}, the rest once the launcher has decided N downloads; {served:
//                             true}, the rest once 127.0.0.1:8787 accepts connections (the page's
//                             server is up, as it is for every page it served); {download:
//                             address, path}, the page starts a download of `address` that the
//                             runtime would save at `path` (a Windows path): DownloadStarting, and
//                             once the launcher has decided (at the end of the event, or when it
//                             completes the event's deferral) "DownloadStarting.decided" with
//                             what it set, and the file written where it was to go unless the
//                             download was cancelled; {wait_for_script: "<text>"}, the rest once
//                             the launcher has had the runtime run a script of exactly that text
//                             {navigated: N}, the rest once the launcher has asked for N
//                             navigations (Navigate) in all;
//                             {navigate: address, frame?}, the page itself starts a navigation
//                             of the top frame, or of that frame, to `address` (a link, a script):
//                             NavigationStarting (the frame's own for a frame), then the
//                             document loads unless the launcher cancelled it
//   FIXTURE_WEBVIEW2_SETTINGS_UP_TO  the highest numbered settings extension offered (default 9)
//   FIXTURE_WEBVIEW2_UNREACHABLE  when set, every Navigate fails as one to an address where nothing
//                             listens does, that many milliseconds after it was asked for: the
//                             runtime's error page loads (ContentLoading with IsErrorPage), then
//                             NavigationCompleted reports CANNOT_CONNECT
//   FIXTURE_WEBVIEW2_FAIL     "environment" or "controller": that creation's completion reports
//                             E_ACCESSDENIED and hands over nothing, once 127.0.0.1:8787 accepts
//                             connections (the launcher's server is up by then)
//
// ShowPrintUI (ICoreWebView2_16) is recorded with the kind of dialog and the document it would print.
//
// A top document's script "window.location.replace('<address>');" (the hand-over's) starts a
// navigation of the top frame, as the page's own. Every navigation raises NavigationStarting (recorded as
// "NavigationStarting" with what the launcher decided, "cancel"), and one the launcher cancelled completes as cancelled
// without a document (OPERATION_CANCELED). A frame's script "location.replace(<JSON text>);" starts a navigation of
// that frame. The web view's profile records ClearBrowsingData with the kinds asked for ("kinds", the flags' number)
// and completes it on the loop.
//
// Every ExecuteScript is recorded with the document it ran in: the address a navigation loaded,
// "error page", or "string" for the content of the last NavigateToString (recorded as "html").
// The environment's creation is recorded with the launcher's process id as Windows numbers it
// ("process_id"), for a test that ends the launcher the way Windows's tools do.
//
// The runtime's completions and events arrive on the thread that made the call, from its
// message loop, as the real runtime's do.
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>

#include <cwchar>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/win32/com_objects.h"
#include "webview2_stubs.h"

namespace {

using nlohmann::json;
using quillmar::backend::win32::ComObject;

std::wstring variable(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = GetEnvironmentVariableW(name, value, 4096);
  if (length == 0 || length >= 4096) return {};
  return std::wstring(value, length);
}

std::string utf8(const wchar_t* text) {
  if (text == nullptr) return {};
  const int length = static_cast<int>(std::wcslen(text));
  std::string out(static_cast<std::size_t>(length) * 4, '\0');
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), static_cast<int>(out.size()), nullptr,
                                        nullptr);
  out.resize(bytes > 0 ? static_cast<std::size_t>(bytes) : 0);
  return out;
}

json text_or_null(const wchar_t* text) { return text == nullptr ? json() : json(utf8(text)); }

void record(json entry) {
  static const std::wstring path = variable(L"FIXTURE_WEBVIEW2_RECORD");
  if (path.empty()) return;
  std::ofstream out(std::filesystem::path(path), std::ios::app | std::ios::binary);
  out << entry.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
}

bool playing(const std::wstring& what) {
  static const std::wstring play = L"," + variable(L"FIXTURE_WEBVIEW2_PLAY") + L",";
  return play.find(L"," + what + L",") != std::wstring::npos;
}

// Work for the message loop of the thread that asked: a thread timer fires from it.
std::deque<std::function<void()>>& pending() {
  static std::deque<std::function<void()>> queue;
  return queue;
}
void CALLBACK run_pending(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  // Only what was queued before this turn: work queued meanwhile waits for its own timer.
  auto due = std::move(pending());
  pending().clear();
  for (auto& work : due) work();
}
void later(std::function<void()> work) {
  pending().push_back(std::move(work));
  SetTimer(nullptr, 0, 0, &run_pending);
}

// Work for the message loop once `delay` has passed, each with a timer of its own.
std::map<UINT_PTR, std::function<void()>>& timed() {
  static std::map<UINT_PTR, std::function<void()>> works;
  return works;
}
void CALLBACK run_timed(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  auto found = timed().find(timer);
  if (found == timed().end()) return;
  auto work = std::move(found->second);
  timed().erase(found);
  work();
}
void after(UINT delay, std::function<void()> work) {
  const UINT_PTR timer = SetTimer(nullptr, 0, delay, &run_timed);
  if (timer != 0) timed().emplace(timer, std::move(work));
}

// What the launcher did that a played step may wait for: web messages posted, downloads decided.
struct Tally {
  std::size_t count = 0;
  std::size_t awaited = 0;
  std::function<void()> then;  // the rest of the steps, once `count` reaches `awaited`

  void add() {
    ++count;
    if (then && count >= awaited) later(std::exchange(then, nullptr));
  }
  void wait(std::size_t until, std::function<void()> rest) {
    awaited = until;
    then = std::move(rest);
    if (count >= awaited) later(std::exchange(then, nullptr));
  }
};
Tally& answers() {
  static Tally tally;
  return tally;
}
Tally& downloads_decided() {
  static Tally tally;
  return tally;
}
Tally& navigations_asked() {
  static Tally tally;
  return tally;
}

// Whether something accepts connections on 127.0.0.1:8787 now.
bool server_listens() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return false;
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (probe == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(8787);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool accepted = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  closesocket(probe);
  return accepted;
}

// Runs `then` on the loop once the server listens, looking every 50 ms.
void when_served(std::function<void()> then) {
  if (server_listens()) {
    later(std::move(then));
    return;
  }
  after(50, [then = std::move(then)]() mutable { when_served(std::move(then)); });
}

// The failure of the creation `which` ("environment" or "controller") asked for, or S_OK.
HRESULT creation_result(const wchar_t* which) {
  return variable(L"FIXTURE_WEBVIEW2_FAIL") == which ? E_ACCESSDENIED : S_OK;
}

// Hands `done` its object as the runtime's creation completes: `make()`, or nothing with the
// failure asked for once the server listens.
template <class Done, class Made>
void complete_creation(const wchar_t* which, Done* done, Made* (*make)()) {
  done->AddRef();
  if (const HRESULT failure = creation_result(which); FAILED(failure)) {
    when_served([done, failure, what = utf8(which)] {
      record({{"call", "creation failed"}, {"which", what}, {"result", static_cast<unsigned long>(failure)}});
      done->Invoke(failure, nullptr);
      done->Release();
    });
    return;
  }
  later([done, make] {
    auto* made = make();
    done->Invoke(S_OK, made);
    made->Release();
    done->Release();
  });
}

template <class Handler>
struct Registration {
  Handler* handler = nullptr;
  void set(Handler* given, EventRegistrationToken* token) {
    if (handler != nullptr) handler->Release();
    handler = given;
    if (handler != nullptr) handler->AddRef();
    if (token != nullptr) token->value = 1;
  }
  ~Registration() {
    if (handler != nullptr) handler->Release();
  }
};

void setting(const char* name, json value) { record({{"call", "setting"}, {"name", name}, {"value", std::move(value)}}); }

class Settings final : public ComObject<StubICoreWebView2Settings9, IID_ICoreWebView2Settings> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    static const IID* const numbered[] = {&IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                                          &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5,
                                          &IID_ICoreWebView2Settings6, &IID_ICoreWebView2Settings7,
                                          &IID_ICoreWebView2Settings8, &IID_ICoreWebView2Settings9};
    const std::wstring limit = variable(L"FIXTURE_WEBVIEW2_SETTINGS_UP_TO");
    const int up_to = limit.empty() ? 9 : std::stoi(limit);
    for (int number = 2; number <= 9; ++number) {
      if (object != nullptr && IsEqualIID(iid, *numbered[number - 2])) {
        if (number > up_to) {
          *object = nullptr;
          return E_NOINTERFACE;
        }
        *object = static_cast<StubICoreWebView2Settings9*>(this);
        AddRef();
        return S_OK;
      }
    }
    return ComObject::QueryInterface(iid, object);
  }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL on) override { return setting("IsScriptEnabled", bool(on)), S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) override {
    return setting("IsStatusBarEnabled", bool(on)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) override {
    return setting("AreDefaultContextMenusEnabled", bool(on)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override {
    return setting("AreDevToolsEnabled", bool(on)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL on) override {
    return setting("IsZoomControlEnabled", bool(on)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR text) override { return setting("UserAgent", utf8(text)), S_OK; }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL on) override {
    return setting("AreBrowserAcceleratorKeysEnabled", bool(on)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL on) override {
    return setting("IsPinchZoomEnabled", bool(on)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL on) override {
    return setting("IsSwipeNavigationEnabled", bool(on)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL on) override {
    return setting("IsNonClientRegionSupportEnabled", bool(on)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL on) override {
    default_script_dialogs = on != FALSE;
    return setting("AreDefaultScriptDialogsEnabled", bool(on)), S_OK;
  }

  bool default_script_dialogs = true;
};

class ContentLoadingArgs final
    : public ComObject<StubICoreWebView2ContentLoadingEventArgs, IID_ICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit ContentLoadingArgs(bool error_page = false) : error_page_(error_page) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error_page) override {
    *error_page = error_page_;
    return S_OK;
  }

 private:
  bool error_page_;
};

class NavigationCompletedArgs final
    : public ComObject<StubICoreWebView2NavigationCompletedEventArgs, IID_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  explicit NavigationCompletedArgs(bool success, bool cancelled = false) : success_(success), cancelled_(cancelled) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    *success = success_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    *status = success_     ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
              : cancelled_ ? COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED
                           : COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT;
    return S_OK;
  }

 private:
  bool success_;
  bool cancelled_;
};

// A navigation about to start: its address, and whether the launcher cancelled it.
class NavigationStartingArgs final
    : public ComObject<StubICoreWebView2NavigationStartingEventArgs, IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationStartingArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = static_cast<LPWSTR>(CoTaskMemAlloc((uri_.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(*uri, uri_.c_str(), uri_.size() + 1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* initiated) override {
    *initiated = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
    *redirected = FALSE;
    return S_OK;
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::wstring uri_;
  BOOL cancel_ = FALSE;
};

// The web view's profile: it only clears browsing data.
class Profile final : public ComObject<StubICoreWebView2Profile2, IID_ICoreWebView2Profile, IID_ICoreWebView2Profile2> {
 public:
  HRESULT STDMETHODCALLTYPE ClearBrowsingData(COREWEBVIEW2_BROWSING_DATA_KINDS kinds,
                                              ICoreWebView2ClearBrowsingDataCompletedHandler* done) override {
    record({{"call", "ClearBrowsingData"}, {"kinds", static_cast<unsigned>(kinds)}});
    if (done != nullptr) {
      done->AddRef();
      later([done] {
        record({{"call", "ClearBrowsingData.completed"}});
        done->Invoke(S_OK);
        done->Release();
      });
    }
    return S_OK;
  }
};

class ProcessFailedArgs final
    : public ComObject<StubICoreWebView2ProcessFailedEventArgs2, IID_ICoreWebView2ProcessFailedEventArgs,
                       IID_ICoreWebView2ProcessFailedEventArgs2> {
 public:
  ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason)
      : kind_(kind), reason_(reason) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override {
    *reason = reason_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
  COREWEBVIEW2_PROCESS_FAILED_REASON reason_;
};

class NewWindowArgs final
    : public ComObject<StubICoreWebView2NewWindowRequestedEventArgs, IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    static const wchar_t text[] = L"http://localhost:8787/files/target.html";
    *uri = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof text));
    std::wmemcpy(*uri, text, sizeof text / sizeof text[0]);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    record({{"call", "NewWindowRequested.put_Handled"}, {"value", bool(handled)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
    record({{"call", "NewWindowRequested.put_NewWindow"}});
    return S_OK;
  }
};

class PermissionArgs final
    : public ComObject<StubICoreWebView2PermissionRequestedEventArgs, IID_ICoreWebView2PermissionRequestedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    *kind = COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    record({{"call", "PermissionRequested.put_State"},
            {"value", state == COREWEBVIEW2_PERMISSION_STATE_DENY    ? "deny"
                      : state == COREWEBVIEW2_PERMISSION_STATE_ALLOW ? "allow"
                                                                      : "default"}});
    return S_OK;
  }
};

class WebMessageArgs final
    : public ComObject<StubICoreWebView2WebMessageReceivedEventArgs, IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::wstring source, std::wstring text) : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return copy(source_, source); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override { return copy(text_, text); }

 private:
  static HRESULT copy(const std::wstring& text, LPWSTR* out) {
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(*out, text.c_str(), text.size() + 1);
    return S_OK;
  }
  std::wstring source_, text_;
};

// The origin of a document at `address`, as self.origin serializes it for a web address.
std::string origin_of(const std::string& address) {
  const auto scheme = address.find("://");
  if (scheme == std::string::npos) return "null";
  return address.substr(0, address.find('/', scheme + 3));
}

HRESULT copy_text(const std::wstring& text, LPWSTR* out) {
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::wmemcpy(*out, text.c_str(), text.size() + 1);
  return S_OK;
}

class Deferral final : public ComObject<StubICoreWebView2Deferral, IID_ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> completed) : completed_(std::move(completed)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    record({{"call", "Deferral.Complete"}});
    if (auto completed = std::exchange(completed_, nullptr)) completed();
    return S_OK;
  }

 private:
  std::function<void()> completed_;
};

class ScriptDialogArgs final
    : public ComObject<StubICoreWebView2ScriptDialogOpeningEventArgs, IID_ICoreWebView2ScriptDialogOpeningEventArgs> {
 public:
  ScriptDialogArgs(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, std::wstring uri, std::wstring message,
                   std::wstring default_text, std::function<void(const json&)> decided)
      : kind_(kind), uri_(std::move(uri)), message_(std::move(message)), default_text_(std::move(default_text)),
        decided_(std::move(decided)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_text(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* message) override { return copy_text(message_, message); }
  HRESULT STDMETHODCALLTYPE Accept() override {
    accepted_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* text) override { return copy_text(default_text_, text); }
  HRESULT STDMETHODCALLTYPE get_ResultText(LPWSTR* text) override { return copy_text(result_text_, text); }
  HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR text) override {
    result_text_ = text != nullptr ? text : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    deferred_ = true;
    AddRef();
    *deferral = new Deferral([this] {
      decided();
      Release();
    });
    return S_OK;
  }

  // The handler has returned: without a deferral, what it set is the answer.
  void raised() {
    if (!deferred_) decided();
  }

 private:
  void decided() {
    if (auto done = std::exchange(decided_, nullptr)) {
      done({{"call", "ScriptDialogOpening.decided"}, {"accepted", accepted_},
            {"result_text", utf8(result_text_.c_str())}});
    }
  }

  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind_;
  std::wstring uri_, message_, default_text_, result_text_;
  std::function<void(const json&)> decided_;
  bool accepted_ = false, deferred_ = false;
};

class DownloadOperation final
    : public ComObject<StubICoreWebView2DownloadOperation, IID_ICoreWebView2DownloadOperation> {
 public:
  explicit DownloadOperation(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_text(uri_, uri); }

 private:
  std::wstring uri_;
};

class DownloadStartingArgs final
    : public ComObject<StubICoreWebView2DownloadStartingEventArgs, IID_ICoreWebView2DownloadStartingEventArgs> {
 public:
  DownloadStartingArgs(std::wstring uri, std::wstring path) : uri_(std::move(uri)), path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
    *operation = new DownloadOperation(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    record({{"call", "DownloadStarting.put_Cancel"}, {"value", bool(cancel)}});
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override { return copy_text(path_, path); }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
    record({{"call", "DownloadStarting.put_ResultFilePath"}, {"value", text_or_null(path)}});
    path_ = path != nullptr ? path : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    record({{"call", "DownloadStarting.put_Handled"}, {"value", bool(handled)}});
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    record({{"call", "DownloadStarting.GetDeferral"}});
    deferred_ = true;
    AddRef();
    *deferral = new Deferral([this] {
      decided();
      Release();
    });
    return S_OK;
  }

  // The handler has returned: without a deferral, what it set is the decision.
  void raised() {
    if (!deferred_) decided();
  }

 private:
  void decided() {
    record({{"call", "DownloadStarting.decided"}, {"uri", utf8(uri_.c_str())}, {"cancel", bool(cancel_)},
            {"result_file_path", utf8(path_.c_str())}, {"handled", bool(handled_)}});
    if (!cancel_) {
      std::ofstream(std::filesystem::path(path_), std::ios::binary) << "downloaded from " << utf8(uri_.c_str()) << "\n";
    }
    downloads_decided().add();
  }

  std::wstring uri_, path_;
  BOOL cancel_ = FALSE, handled_ = FALSE;
  bool deferred_ = false;
};

std::wstring wide(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                         static_cast<int>(out.size()));
  out.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return out;
}

class Frame final : public ComObject<StubICoreWebView2Frame2, IID_ICoreWebView2Frame, IID_ICoreWebView2Frame2> {
 public:
  explicit Frame(std::string name) : name_(std::move(name)) {}

  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override {
    const std::wstring text = wide(name_);
    *name = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(*name, text.c_str(), text.size() + 1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return web_message_.set(handler, token), S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2FrameContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override {
    return content_loading_.set(handler, token), S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_Destroyed(ICoreWebView2FrameDestroyedEventHandler* handler,
                                          EventRegistrationToken* token) override {
    return destroyed_.set(handler, token), S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override {
    record({{"call", "Frame.PostWebMessageAsJson"}, {"frame", name_}, {"message", json::parse(utf8(text), nullptr, false)}});
    answers().add();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2FrameNavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return navigation_starting_.set(handler, token), S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) override {
    const std::string text = utf8(script);
    record({{"call", "Frame.ExecuteScript"}, {"frame", name_}, {"script", text}});
    const std::string head = "location.replace(", tail = ");";
    if (text.starts_with(head) && text.ends_with(tail)) {
      json address = json::parse(text.substr(head.size(), text.size() - head.size() - tail.size()), nullptr, false);
      if (address.is_string()) {
        AddRef();
        later([this, address = address.get<std::string>()] {
          navigate(address);
          Release();
        });
      }
    }
    return S_OK;
  }

  // The frame's document starts a navigation to `address`: it loads unless the launcher cancels it.
  void navigate(const std::string& address) {
    auto* args = new NavigationStartingArgs(wide(address));
    if (navigation_starting_.handler != nullptr) navigation_starting_.handler->Invoke(this, args);
    record({{"call", "Frame.NavigationStarting"}, {"frame", name_}, {"uri", address}, {"cancel", args->cancelled()}});
    const bool go = !args->cancelled();
    args->Release();
    if (go) load();
  }

  void post(const std::wstring& source, const std::wstring& text) {
    if (web_message_.handler == nullptr) return;
    auto* args = new WebMessageArgs(source, text);
    web_message_.handler->Invoke(this, args);
    args->Release();
  }
  void load() {
    if (content_loading_.handler == nullptr) return;
    auto* args = new ContentLoadingArgs;
    content_loading_.handler->Invoke(this, args);
    args->Release();
  }
  void destroy() {
    if (destroyed_.handler != nullptr) destroyed_.handler->Invoke(this, nullptr);
  }

 private:
  std::string name_;
  Registration<ICoreWebView2FrameWebMessageReceivedEventHandler> web_message_;
  Registration<ICoreWebView2FrameContentLoadingEventHandler> content_loading_;
  Registration<ICoreWebView2FrameDestroyedEventHandler> destroyed_;
  Registration<ICoreWebView2FrameNavigationStartingEventHandler> navigation_starting_;
};

class FrameCreatedArgs final
    : public ComObject<StubICoreWebView2FrameCreatedEventArgs, IID_ICoreWebView2FrameCreatedEventArgs> {
 public:
  explicit FrameCreatedArgs(Frame* frame) : frame_(frame) {}
  HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** frame) override {
    frame_->AddRef();
    *frame = frame_;
    return S_OK;
  }

 private:
  Frame* frame_;
};

class WebView final
    : public ComObject<StubICoreWebView2_16, IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3,
                       IID_ICoreWebView2_4, IID_ICoreWebView2_5, IID_ICoreWebView2_6, IID_ICoreWebView2_7,
                       IID_ICoreWebView2_8, IID_ICoreWebView2_9, IID_ICoreWebView2_10, IID_ICoreWebView2_11,
                       IID_ICoreWebView2_12, IID_ICoreWebView2_13, IID_ICoreWebView2_14, IID_ICoreWebView2_15,
                       IID_ICoreWebView2_16> {
 public:
  HRESULT STDMETHODCALLTYPE ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND kind) override {
    record({{"call", "ShowPrintUI"}, {"kind", kind == COREWEBVIEW2_PRINT_DIALOG_KIND_SYSTEM ? "system" : "browser"},
            {"document", document_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** profile) override {
    profile_->AddRef();
    *profile = profile_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return navigation_starting_.set(handler, token), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    settings_->AddRef();
    *settings = settings_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    record({{"call", "Navigate"}, {"uri", utf8(uri)}});
    navigations_asked().add();
    AddRef();
    later([this, address = std::wstring(uri)] {
      navigate(address);
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    record({{"call", "NavigateToString"}, {"html", utf8(html)}});
    AddRef();
    later([this] {
      finish_navigation("string", true);
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    return process_failed_.set(handler, token), S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override {
    record({{"call", "ExecuteScript"}, {"script", utf8(script)}, {"document", document_}});
    const std::string text = utf8(script), head = "window.location.replace('", tail = "');";
    if (text.starts_with(head) && text.ends_with(tail) && !hung_) {
      AddRef();
      later([this, address = wide(text.substr(head.size(), text.size() - head.size() - tail.size()))] {
        navigate(address);
        Release();
      });
    }
    if (waiting_for_ && script_[*waiting_for_].value("wait_for_script", "") == utf8(script)) {
      AddRef();
      later([this, next = *waiting_for_ + 1] {
        play_from(next);
        Release();
      });
      waiting_for_.reset();
    }
    if (done != nullptr && hung_) {
      done->AddRef();
      held_.push_back(done);
    } else if (done != nullptr) {
      done->AddRef();
      later([done] {
        done->Invoke(S_OK, L"null");
        done->Release();
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    record({{"call", "AddScriptToExecuteOnDocumentCreated"}, {"script", utf8(script)}});
    // The bridge script ends with its key as a JSON string: "<key>");
    const std::string text = utf8(script);
    const auto open = text.size() > 3 ? text.rfind('"', text.size() - 4) : std::string::npos;
    if (text.ends_with("\");") && open != std::string::npos) {
      bridge_key_ = text.substr(open + 1, text.size() - open - 4);
    }
    if (done != nullptr) {
      done->AddRef();
      later([done] {
        done->Invoke(S_OK, L"script-1");
        done->Release();
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    record({{"call", "add_NewWindowRequested"}});
    return new_window_.set(handler, token), S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    record({{"call", "add_PermissionRequested"}});
    return permission_.set(handler, token), S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return web_message_.set(handler, token), S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                 EventRegistrationToken* token) override {
    return download_starting_.set(handler, token), S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* handler,
                                             EventRegistrationToken* token) override {
    return frame_created_.set(handler, token), S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    return script_dialog_.set(handler, token), S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override {
    record({{"call", "PostWebMessageAsJson"}, {"message", json::parse(utf8(text), nullptr, false)}});
    answers().add();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override {
    return content_loading_.set(handler, token), S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    return navigation_completed_.set(handler, token), S_OK;
  }

 private:
  ~WebView() override {
    for (auto* done : held_) done->Release();
    settings_->Release();
    profile_->Release();
    for (auto* frame : frames_) frame->Release();
  }

  // A navigation to `uri` starts (one the launcher asked for, or the page's own): NavigationStarting,
  // then, unless the launcher cancelled it, the address's document or the error page.
  void navigate(const std::wstring& uri) {
    auto* args = new NavigationStartingArgs(uri);
    if (navigation_starting_.handler != nullptr) navigation_starting_.handler->Invoke(this, args);
    const bool cancelled = args->cancelled();
    args->Release();
    record({{"call", "NavigationStarting"}, {"uri", utf8(uri.c_str())}, {"cancel", cancelled}});
    if (cancelled) {
      if (navigation_completed_.handler != nullptr) {
        auto* completed = new NavigationCompletedArgs(false, true);
        navigation_completed_.handler->Invoke(this, completed);
        completed->Release();
      }
      return;
    }
    const std::wstring unreachable = variable(L"FIXTURE_WEBVIEW2_UNREACHABLE");
    AddRef();
    if (unreachable.empty()) {
      later([this, address = utf8(uri.c_str())] {
        finish_navigation(address, true);
        Release();
      });
    } else {
      after(static_cast<UINT>(std::stoul(unreachable)), [this] {
        finish_navigation("error page", false);
        Release();
      });
    }
  }

  // The navigation's document replaces the one shown (an error page when it failed), then the
  // navigation completes.
  void finish_navigation(const std::string& document, bool success) {
    document_ = document;
    if (content_loading_.handler != nullptr) {
      auto* args = new ContentLoadingArgs(!success);
      content_loading_.handler->Invoke(this, args);
      args->Release();
    }
    if (navigation_completed_.handler != nullptr) {
      auto* args = new NavigationCompletedArgs(success);
      navigation_completed_.handler->Invoke(this, args);
      args->Release();
    }
    // The start-up page comes first: the page's messages are for what follows it.
    ++documents_;
    if (played_ || (documents_ < 2 && variable(L"FIXTURE_WEBVIEW2_PLAY_IN_STARTUP_PAGE").empty())) return;
    played_ = true;
    if (playing(L"new-window") && new_window_.handler != nullptr) {
      auto* args = new NewWindowArgs;
      new_window_.handler->Invoke(this, args);
      args->Release();
    }
    if (playing(L"permission") && permission_.handler != nullptr) {
      auto* args = new PermissionArgs;
      permission_.handler->Invoke(this, args);
      args->Release();
    }
    script_ = json::parse(utf8(variable(L"FIXTURE_WEBVIEW2_MESSAGES").c_str()), nullptr, false);
    if (script_.is_array()) play_from(0);
  }

  // Plays the page's script from entry `first`, up to its end or the next pause.
  void play_from(std::size_t first) {
    for (std::size_t i = first; i < script_.size(); ++i) {
      const json& entry = script_[i];
      if (entry.contains("wait_for_script")) {
        waiting_for_ = i;
        return;
      }
      if (entry.value("pause", false)) {
        // A timer fires only once the loop has nothing else queued: what the launcher posted
        // itself runs first.
        AddRef();
        later([this, i] {
          play_from(i + 1);
          Release();
        });
        return;
      }
      if (entry.value("served", false)) {
        AddRef();
        when_served([this, i] {
          play_from(i + 1);
          Release();
        });
        return;
      }
      if (entry.contains("answers") || entry.contains("downloads") || entry.contains("navigated")) {
        const char* what = entry.contains("answers") ? "answers" : entry.contains("downloads") ? "downloads" : "navigated";
        Tally& tally = entry.contains("answers")     ? answers()
                       : entry.contains("downloads") ? downloads_decided()
                                                     : navigations_asked();
        AddRef();
        tally.wait(entry.value(what, std::size_t{0}), [this, i] {
          play_from(i + 1);
          Release();
        });
        return;
      }
      if (entry.contains("download")) {
        auto* args = new DownloadStartingArgs(wide(entry.value("download", "")), wide(entry.value("path", "")));
        if (download_starting_.handler != nullptr) download_starting_.handler->Invoke(this, args);
        args->raised();
        args->Release();
        continue;
      }
      if (entry.contains("hang")) {
        hung_ = true;
        fail_process("unresponsive", "unresponsive");
        AddRef();
        after(entry.value("hang", 0u), [this, i] {
          run_again();
          play_from(i + 1);
          Release();
        });
        return;
      }
      if (entry.contains("script_dialog")) {
        open_script_dialog(entry, i);
        return;
      }
      if (entry.contains("process_failed")) {
        fail_process(entry.value("process_failed", ""), entry.value("reason", "crashed"));
        continue;
      }
      Frame* frame = entry.contains("frame") ? frame_named(entry.value("frame", "")) : nullptr;
      if (entry.contains("navigate")) {
        if (frame != nullptr) {
          frame->navigate(entry.value("navigate", ""));
        } else {
          navigate(wide(entry.value("navigate", "")));
        }
        continue;
      }
      if (frame != nullptr && entry.value("load", false)) {
        frame->load();
        continue;
      }
      if (frame == nullptr && entry.value("load", false)) {
        if (content_loading_.handler != nullptr) {
          auto* args = new ContentLoadingArgs;
          content_loading_.handler->Invoke(this, args);
          args->Release();
        }
        continue;
      }
      if (frame != nullptr && entry.value("destroy", false)) {
        frame->destroy();
        continue;
      }
      json message = entry["message"];
      if (message.is_object() && message.value("key", "") == "<bridge key>") message["key"] = bridge_key_;
      if (message.is_object() && !message.contains("origin")) {
        message["origin"] = entry.value("origin", origin_of(entry.value("source", "")));
      }
      const std::wstring source = wide(entry.value("source", "")), text = wide(message.dump());
      if (frame != nullptr) {
        frame->post(source, text);
      } else if (web_message_.handler != nullptr) {
        auto* args = new WebMessageArgs(source, text);
        web_message_.handler->Invoke(this, args);
        args->Release();
      }
    }
  }

  // The page's main thread runs again: the scripts it owes complete.
  void run_again() {
    hung_ = false;
    for (auto* done : std::exchange(held_, {})) {
      done->Invoke(S_OK, L"0");
      done->Release();
    }
  }

  // The page's dialog of entry `i`: its thread waits until the dialog has gone, then plays on.
  void open_script_dialog(const json& entry, std::size_t i) {
    const std::string kind_name = entry.value("script_dialog", "alert");
    hung_ = true;
    AddRef();
    auto resume = [this, i](const json& what) {
      record(what);
      run_again();
      later([this, i] {
        play_from(i + 1);
        Release();
      });
    };
    const bool runtimes_own = settings_->default_script_dialogs || script_dialog_.handler == nullptr;
    record({{"call", "script dialog"}, {"kind", kind_name}, {"runtime's own", runtimes_own}});
    if (runtimes_own) {
      after(entry.value("hold", 60000u), [resume] { resume({{"call", "default script dialog closed"}}); });
      return;
    }
    const auto kind = kind_name == "confirm"        ? COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM
                      : kind_name == "prompt"       ? COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT
                      : kind_name == "beforeunload" ? COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD
                                                    : COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    const std::string address = document_ == "string" || document_ == "error page" ? "about:blank" : document_;
    auto* args = new ScriptDialogArgs(kind, wide(address), wide(entry.value("message", "")),
                                      wide(entry.value("default_text", "")), resume);
    script_dialog_.handler->Invoke(this, args);
    args->raised();
    args->Release();
  }

  void fail_process(const std::string& which, const std::string& why) {
    if (process_failed_.handler == nullptr) return;
    const auto kind = which == "render"         ? COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
                      : which == "unresponsive" ? COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
                      : which == "frame"        ? COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED
                                                : COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    const auto reason = why == "out-of-memory"  ? COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY
                        : why == "unresponsive" ? COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE
                                                : COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED;
    auto* args = new ProcessFailedArgs(kind, reason);
    process_failed_.handler->Invoke(this, args);
    args->Release();
  }

  // The child frame of that name, reported to the launcher when first asked for.
  Frame* frame_named(const std::string& name) {
    for (auto* frame : frames_) {
      LPWSTR text = nullptr;
      frame->get_Name(&text);
      const bool same = utf8(text) == name;
      CoTaskMemFree(text);
      if (same) return frame;
    }
    auto* frame = new Frame(name);
    frames_.push_back(frame);
    if (frame_created_.handler != nullptr) {
      auto* args = new FrameCreatedArgs(frame);
      frame_created_.handler->Invoke(this, args);
      args->Release();
    }
    return frame;
  }

  Settings* settings_ = new Settings;
  Profile* profile_ = new Profile;
  std::string document_ = "about:blank";  // what the top frame shows
  bool played_ = false;
  int documents_ = 0;  // the top frame's documents so far
  bool hung_ = false;  // the page's main thread runs nothing
  std::vector<ICoreWebView2ExecuteScriptCompletedHandler*> held_;  // the scripts it owes
  std::string bridge_key_;
  json script_;
  std::optional<std::size_t> waiting_for_;  // the script_ entry that waits for an ExecuteScript
  std::vector<Frame*> frames_;
  Registration<ICoreWebView2WebMessageReceivedEventHandler> web_message_;
  Registration<ICoreWebView2FrameCreatedEventHandler> frame_created_;
  Registration<ICoreWebView2DownloadStartingEventHandler> download_starting_;
  Registration<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Registration<ICoreWebView2PermissionRequestedEventHandler> permission_;
  Registration<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  Registration<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  Registration<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  Registration<ICoreWebView2ScriptDialogOpeningEventHandler> script_dialog_;
  Registration<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
};

class Controller final
    : public ComObject<StubICoreWebView2Controller4, IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2,
                       IID_ICoreWebView2Controller3, IID_ICoreWebView2Controller4> {
 public:
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    view_->AddRef();
    *view = view_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    record({{"call", "put_Bounds"},
            {"bounds", {bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top}}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
    record({{"call", "put_DefaultBackgroundColor"}, {"argb", json::array({colour.A, colour.R, colour.G, colour.B})}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override {
    record({{"call", "put_AllowExternalDrop"}, {"value", bool(allow)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    record({{"call", "Close"}});
    return S_OK;
  }

 private:
  ~Controller() override { view_->Release(); }
  WebView* view_ = new WebView;
};

class Environment final : public ComObject<StubICoreWebView2Environment, IID_ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    record({{"call", "CreateCoreWebView2Controller"}, {"parent_is_window", IsWindow(parent) != FALSE}});
    complete_creation<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>(
        L"controller", done, []() -> ICoreWebView2Controller* { return new Controller; });
    return S_OK;
  }
};

json option_text(ICoreWebView2EnvironmentOptions* options, HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  LPWSTR text = nullptr;
  if (options == nullptr || FAILED((options->*get)(&text))) return json();
  json value = text_or_null(text);
  CoTaskMemFree(text);
  return value;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(
    PCWSTR browser_folder, LPWSTR* version_info) {
  if (version_info == nullptr) return E_POINTER;
  *version_info = nullptr;
  if (browser_folder != nullptr) return E_INVALIDARG;
  const std::wstring version = variable(L"FIXTURE_WEBVIEW2_VERSION");
  if (version.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((version.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(copy, version.c_str(), version.size() + 1);
  *version_info = copy;
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  record({{"call", "CreateCoreWebView2EnvironmentWithOptions"},
          {"browser_folder", text_or_null(browser_folder)},
          {"user_data_folder", text_or_null(user_data_folder)},
          {"arguments", option_text(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments)},
          {"language", option_text(options, &ICoreWebView2EnvironmentOptions::get_Language)},
          {"target_version", option_text(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion)},
          {"process_id", GetCurrentProcessId()}});
  if (done == nullptr) return E_POINTER;
  complete_creation<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment>(
      L"environment", done, []() -> ICoreWebView2Environment* { return new Environment; });
  return S_OK;
}

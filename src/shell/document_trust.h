// DocumentTrust: which documents of the windows are local content, and the requests that wait to
// know it.
//
// Local content is a document whose origin, as the engine has it, names the local server
// (settings::classify_origin), while every loopback listener on the server's port belongs to the
// server the launcher started. A navigation to the server's origin is held until the same check
// says the port is the server's (before_navigation), so that nothing another program sends is
// run as that origin; the check at the document's commit catches a port that changed hands in
// between. A verdict of Vacant is as much a refusal as Foreign: whatever answered has gone. The name is read when the backend reports the document; who holds
// the port is a PortCheck, run off the UI thread for every document that names the server, since
// the port can change hands at any time. Until its verdict comes, a document's requests wait; then
// they run in the order they came. Every other document is remote at once. Without a PortCheck
// (a shell that supervises no server) the name alone decides.
//
// PortChecker runs the checks on a thread of its own. DocumentTrust is used on the UI thread only.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/result.h"
#include "settings/app_settings.h"
#include "shell/document.h"

namespace quillmar::shell {

enum class PortHolder {
  Ours,     // something listens, and every listener is the launcher's server's
  Vacant,   // nothing listens: whatever served a document has gone since
  Foreign,  // a listener of another program
};

struct PortVerdict {
  PortHolder holder = PortHolder::Vacant;
  // Foreign: the sentence that names the holder ("Port 8787 is in use by another program: ..."),
  // for the window's notice and the log.
  std::string notice;
};

// Who holds the server's port at the moment of the call. Runs on the checker's thread (and on
// the readiness probe's); it touches no window and takes no lock of the shell's.
using PortCheck = std::function<PortVerdict()>;

// Runs a PortCheck on a thread of its own, one check at a time, started with the first request.
// The requests that came in while no check was under way share the next check, which starts after
// each of them came: a verdict is never older than the request it answers.
class PortChecker {
 public:
  explicit PortChecker(PortCheck check) : check_(std::move(check)) {}
  PortChecker(const PortChecker&) = delete;
  PortChecker& operator=(const PortChecker&) = delete;
  // Waits for a check under way; requests not started yet are dropped.
  ~PortChecker();

  // Thread-safe. `done` runs on the checker's thread with the verdict.
  void request(std::function<void(const PortVerdict&)> done);

 private:
  void run();

  const PortCheck check_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::function<void(const PortVerdict&)>> waiting_;
  bool stopping_ = false;
  std::thread thread_;
};

// The page a window shows in place of a document whose port another program holds
// (shell/port_notice_page.html): plain HTML, no script, with `notice` in it as text.
std::string port_notice_page(std::string_view notice);

class DocumentTrust {
 public:
  // Hands a task to the UI thread (fails once the loop has ended: the task is then dropped).
  using Post = std::function<Result<void>(std::function<void()>)>;
  // A document's or a navigation's verdict was not Ours: the shell tells the user in that window.
  using Refused = std::function<void(const std::string& window_label, const PortVerdict& verdict)>;

  // Keeps a reference to `settings`, which belong to the application. `check` may be null.
  DocumentTrust(const settings::AppSettings& settings, PortCheck check, Post post, Refused refused);
  DocumentTrust(const DocumentTrust&) = delete;
  DocumentTrust& operator=(const DocumentTrust&) = delete;

  // The backend installed a document's bridge entry; `origin` is its security origin, serialized,
  // as the engine has it ("http://localhost:8787", "null"). Returns whether it names the server.
  bool installed(const std::string& window_label, DocumentId document, std::string_view origin);
  // The document has gone: requests still waiting for its verdict get no answer.
  void gone(DocumentId document);

  // A navigation of the window `window_label` to `address` is about to go out: `go` runs with true
  // at once when the address does not name the server (or there is no PortCheck); otherwise after
  // a check that starts after this call, with true when the port is the server's. When it is not
  // (another program's, or nobody's), `go` runs with false and then the refusal, for the notice.
  void before_navigation(const std::string& window_label, std::string_view address, std::function<void(bool)> go);

  // Runs `task` with the document's origin once it is decided: at once when it is, else when its
  // verdict comes, after the tasks that came before it. Never for a document the backend did not
  // report, or that has gone.
  void when_decided(DocumentId document, std::function<void(const settings::PageOrigin&)> task);
  // Whether the document is decided local content (false while its verdict is awaited).
  bool is_local(DocumentId document) const;

 private:
  struct Entry {
    std::string window_label;
    settings::PageOrigin origin;
    bool decided = false;
    std::vector<std::function<void(const settings::PageOrigin&)>> waiting;
  };
  void decide(DocumentId document, const PortVerdict& verdict);

  const settings::AppSettings& settings_;
  const Post post_;
  const Refused refused_;
  std::unordered_map<DocumentId, Entry> documents_;
  // Last, so that its thread ends before anything it posts about goes.
  std::unique_ptr<PortChecker> checker_;
};

}  // namespace quillmar::shell

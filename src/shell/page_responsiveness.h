// Whether a window's page still answers, and when its user is asked about a page that doesn't.
//
// A page whose script never gives its thread back looks like a frozen window and says nothing.
// The backend watches it two ways and reports here what it sees: the engine's own verdict (given
// after a few seconds without an answer to input it passed on, so only while the user acts), and
// a question of the backend's, sent to the page's thread every QUESTION_INTERVAL while the window
// is shown, one at a time, so that a page spinning while nobody touches it is noticed too. The page is silent from
// the oldest question still unanswered or the engine's report, whichever came first.
//
// Silent for PATIENCE: the silence becomes an episode. Its first step is Warn (the log's one
// warning, and the user is asked whether to wait or reload the page); the user who chose to wait
// is asked again (AskAgain) once the page has kept silent another PATIENCE. An answer of the page
// ends the episode: Recovered (whatever is asked goes by itself, and the log says so). A page
// that is gone (its process ended, or it is being reloaded) ends it without a word.
//
// A dialog the page opened and waits for (alert, confirm, prompt, the question before it unloads,
// the print dialog) holds the page's thread until its user answers, which may take any time: that
// is no silence. While one is open nothing counts, and what was unanswered when the last one
// closes is silent from then. The page that opens one has its thread back, so an episode ends
// there (Recovered).
//
// The clock is the caller's. One object per window; the UI thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "shell/window_event.h"

namespace quillmar::shell {

enum class ResponsivenessStep {
  None,
  Warn,       // an episode begins: the log warns, and the user is asked
  AskAgain,   // the user chose to wait, and the page kept silent since: asked again
  Recovered,  // the page of an episode answers again: the question, if it is up, goes
};

// What a step asks of the backend's watch, the same on every backend, in this order: close the
// dialog, tell the window's listeners, show the dialog (again).
struct ResponsivenessActions {
  bool close_dialog = false;
  std::optional<WindowEventKind> event;
  bool show_dialog = false;
};
ResponsivenessActions actions_of(ResponsivenessStep step);

class PageResponsiveness {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // How long a page may keep silent before its user hears of it.
  static constexpr std::chrono::seconds PATIENCE{10};
  // How often the backend asks the page's thread while the window is shown and no question of
  // its own is unanswered. Each question wakes the page's process and ours.
  static constexpr std::chrono::seconds QUESTION_INTERVAL{2};

  // A question went to the page. Only the first unanswered one counts: the silence starts there.
  void asked(TimePoint now);
  // The page answered a question: it is alive, whatever the engine last said.
  ResponsivenessStep answered();
  // The engine dropped the question unanswered (the page's process went away under it): it
  // counts neither way, and the next one is asked anew.
  void question_lost();
  // The engine's verdict changed.
  ResponsivenessStep engine_reported(bool responsive, TimePoint now);
  // What is due at `now`; the backend checks at least every QUESTION_INTERVAL.
  ResponsivenessStep check(TimePoint now);
  // The user chose to wait (or closed the question without choosing).
  void waited(TimePoint now);
  // A dialog the page waits for opened, or closed (each opened one is closed once, or the page
  // goes).
  ResponsivenessStep page_dialog_opened();
  void page_dialog_closed(TimePoint now);
  // The page is gone: its process ended, or the user chose to reload it. Nothing is asked any
  // more, and what the next page does is a new story.
  void page_gone();

 private:
  std::optional<TimePoint> silent_since() const;
  ResponsivenessStep after_sign_of_life();

  std::optional<TimePoint> question_since_;  // the unanswered question's
  std::optional<TimePoint> engine_since_;    // the engine's report that the page stopped answering
  bool episode_ = false;                     // warned about this silence
  bool asking_ = false;
  std::optional<TimePoint> waited_at_;       // the user's last Wait in this episode
  int page_dialogs_ = 0;                     // the dialogs the page waits for, open now
};

// What the dialog about a silent page says, on every backend: its title (the window's, then
// TITLE_SUFFIX), its question, the line under it, and its two buttons (the backend marks their
// access keys in its own way).
struct UnresponsivePageDialog {
  static constexpr const char* TITLE_SUFFIX = ": not responding";
  static constexpr const char* QUESTION = "The page is not responding.";
  static constexpr const char* DETAIL = "You can wait for it to answer, or reload it.";
  static constexpr const char* WAIT = "Wait";
  static constexpr const char* RELOAD = "Reload";
};

// The log lines of an episode in the window `window_label`: its warning, and its end once the
// page answers again.
std::string page_unresponsive_message(const std::string& window_label);
std::string page_responsive_again_message(const std::string& window_label);
// The log lines of the user's answer to the dialog.
std::string user_waits_message();
std::string user_reloads_message();

}  // namespace quillmar::shell

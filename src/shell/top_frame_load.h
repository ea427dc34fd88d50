// What the top frame of a window's web view shows, or is about to show, as far as the shell's
// scripts and the start-up page are concerned.
//
// A script the shell asks for while the frame loads a new document would run in the document that
// is about to go: it is held until the new one commits (or the load ends without committing), then
// runs there. The window's first load, of the start address, is special: when it fails because
// nothing listens yet, the backend shows the start-up page in its place, and the held scripts wait
// for that page instead. Until a document other than the start-up page commits, the web view keeps
// the start-up page's colour, so that the window looks like that page before anything is painted.
//
// Each backend drives it from its engine's load events, in the engine's order (WebKitGTK reports a
// failure, then the failed load's finish; WebView2's completion is both). UI thread only; it owns
// the scripts it holds, as text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmar::shell {

class TopFrameLoad {
 public:
  enum class State {
    FirstLoad,           // the start address is loading: nothing has committed or failed yet
    StartupPageComing,   // the first load failed and the start-up page was asked for; the failed
                         // load has still to finish
    StartupPageLoading,  // the start-up page is loading in its place
    Loading,             // another document is loading and has not committed
    Showing,             // the frame shows the document that committed last
  };

  // What a commit or the end of a load lets go: the held scripts, in the order they were asked for,
  // to run in the document the frame shows now; and whether the web view goes back to the engine's
  // own colour (once, at the first document that is not the start-up page).
  struct Settled {
    std::vector<std::string> scripts;
    bool engine_colour = false;
  };

  State state() const { return state_; }
  bool first_load() const { return state_ == State::FirstLoad; }
  // Whether the web view still shows the start-up page's colour.
  bool startup_colour() const { return startup_colour_; }

  // A script for the frame's document: true when it is held (a copy is kept) for the document
  // that is coming; false when the caller runs it now.
  bool hold(std::string_view script);

  // The backend asked for a new document: an address, or HTML of the shell's own. It takes the
  // place of whatever was loading, the start-up page included.
  void load_asked();

  // The engine reported that a load started (one the backend asked for, or a link's).
  void load_started();

  // A load failed before it committed. `interrupted`: another load took its place, which shows
  // something of its own. True when this was the first load, failed by itself: the backend is then
  // to show the start-up page in its place, and says so (startup_page_asked) once it asked for it.
  // The failed load's finish follows either way.
  bool load_failed(bool interrupted);
  void startup_page_asked();

  // The document being loaded committed: the frame shows it.
  Settled committed();

  // A load finished. After its commit this changes nothing; a load that failed without committing
  // leaves the frame on what it showed, and the held scripts run there, unless the start-up page is
  // coming in its place.
  Settled finished();

 private:
  Settled settle();

  State state_ = State::FirstLoad;
  bool startup_colour_ = true;
  std::vector<std::string> held_;
};

}  // namespace quillmar::shell

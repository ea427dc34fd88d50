#include "shell/top_frame_load.h"

#include <utility>

namespace quillmar::shell {

bool TopFrameLoad::hold(std::string_view script) {
  if (state_ == State::Showing) return false;
  held_.emplace_back(script);
  return true;
}

void TopFrameLoad::load_asked() {
  // A new first document is still the start address's to the start-up page: a failure shows it.
  if (state_ != State::FirstLoad) state_ = State::Loading;
}

void TopFrameLoad::load_started() {
  if (state_ == State::Showing) state_ = State::Loading;
}

bool TopFrameLoad::load_failed(bool interrupted) {
  if (state_ != State::FirstLoad) return false;
  state_ = State::Loading;
  return !interrupted;
}

void TopFrameLoad::startup_page_asked() { state_ = State::StartupPageComing; }

TopFrameLoad::Settled TopFrameLoad::committed() {
  const bool startup_page = state_ == State::StartupPageLoading || state_ == State::StartupPageComing;
  Settled settled = settle();
  settled.engine_colour = !startup_page && std::exchange(startup_colour_, false);
  return settled;
}

TopFrameLoad::Settled TopFrameLoad::finished() {
  switch (state_) {
    case State::StartupPageComing:
      state_ = State::StartupPageLoading;
      return {};
    case State::Showing:
      return {};
    case State::FirstLoad:
    case State::StartupPageLoading:
    case State::Loading:
      return settle();
  }
  return {};
}

TopFrameLoad::Settled TopFrameLoad::settle() {
  state_ = State::Showing;
  return Settled{std::exchange(held_, {}), false};
}

}  // namespace quillmar::shell

#include "shell/page_responsiveness.h"

#include <algorithm>

namespace quillmar::shell {

ResponsivenessActions actions_of(ResponsivenessStep step) {
  switch (step) {
    case ResponsivenessStep::None: return {};
    case ResponsivenessStep::Warn: return {false, WindowEventKind::PageUnresponsive, true};
    case ResponsivenessStep::AskAgain: return {false, std::nullopt, true};
    case ResponsivenessStep::Recovered: return {true, WindowEventKind::PageResponsiveAgain, false};
  }
  return {};
}

void PageResponsiveness::asked(TimePoint now) {
  if (!question_since_) question_since_ = now;
}

ResponsivenessStep PageResponsiveness::answered() {
  // An answer comes from the page's own thread: whatever the engine waited for got through too.
  question_since_.reset();
  engine_since_.reset();
  return after_sign_of_life();
}

void PageResponsiveness::question_lost() { question_since_.reset(); }

ResponsivenessStep PageResponsiveness::engine_reported(bool responsive, TimePoint now) {
  if (!responsive) {
    if (!engine_since_) engine_since_ = now;
    return ResponsivenessStep::None;
  }
  engine_since_.reset();
  return after_sign_of_life();
}

ResponsivenessStep PageResponsiveness::check(TimePoint now) {
  const auto since = silent_since();
  if (asking_ || !since || page_dialogs_ > 0) return ResponsivenessStep::None;
  if (!episode_) {
    if (now - *since < PATIENCE) return ResponsivenessStep::None;
    episode_ = true;
    asking_ = true;
    return ResponsivenessStep::Warn;
  }
  if (now - waited_at_.value_or(*since) < PATIENCE) return ResponsivenessStep::None;
  asking_ = true;
  return ResponsivenessStep::AskAgain;
}

void PageResponsiveness::waited(TimePoint now) {
  if (!asking_) return;
  asking_ = false;
  waited_at_ = now;
}

ResponsivenessStep PageResponsiveness::page_dialog_opened() {
  ++page_dialogs_;
  if (!episode_) return ResponsivenessStep::None;
  episode_ = false;
  asking_ = false;
  waited_at_.reset();
  return ResponsivenessStep::Recovered;
}

void PageResponsiveness::page_dialog_closed(TimePoint now) {
  if (page_dialogs_ == 0 || --page_dialogs_ > 0) return;
  if (question_since_) question_since_ = now;
  if (engine_since_) engine_since_ = now;
}

void PageResponsiveness::page_gone() { *this = PageResponsiveness(); }

std::optional<PageResponsiveness::TimePoint> PageResponsiveness::silent_since() const {
  if (question_since_ && engine_since_) return std::min(*question_since_, *engine_since_);
  return question_since_ ? question_since_ : engine_since_;
}

ResponsivenessStep PageResponsiveness::after_sign_of_life() {
  // One way of watching still waits for its answer: the page has not shown it is back.
  if (silent_since() || !episode_) return ResponsivenessStep::None;
  episode_ = false;
  asking_ = false;
  waited_at_.reset();
  return ResponsivenessStep::Recovered;
}

std::string page_unresponsive_message(const std::string& window_label) {
  return "the page of window \"" + window_label + "\" is not responding: it has answered nothing for " +
         std::to_string(PageResponsiveness::PATIENCE.count()) +
         " seconds; asking the user whether to wait or reload it";
}

std::string page_responsive_again_message(const std::string& window_label) {
  return "the page of window \"" + window_label + "\" is responding again";
}

std::string user_waits_message() { return "the user chose to wait for the page that does not respond"; }

std::string user_reloads_message() {
  return "the user chose to reload the page that does not respond: ending its web process";
}

}  // namespace quillmar::shell

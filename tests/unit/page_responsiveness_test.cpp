#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell/page_responsiveness.h"

namespace quillmar::shell {
namespace {

using namespace std::chrono_literals;
using TimePoint = PageResponsiveness::TimePoint;

// What the backend reports, as one row of a story.
enum class Report { Ask, Answer, Lose, EngineSilent, EngineBack, Check, Wait, Gone, DialogOpen, DialogClose };

struct Row {
  std::chrono::milliseconds at;  // from the story's start
  Report report;
  ResponsivenessStep step = ResponsivenessStep::None;  // what the report leads to
};

struct Story {
  const char* name;
  std::vector<Row> rows;
};

constexpr auto NONE = ResponsivenessStep::None;
constexpr auto WARN = ResponsivenessStep::Warn;
constexpr auto ASK_AGAIN = ResponsivenessStep::AskAgain;
constexpr auto RECOVERED = ResponsivenessStep::Recovered;

ResponsivenessStep tell(PageResponsiveness& page, Report report, TimePoint now) {
  switch (report) {
    case Report::Ask: page.asked(now); return NONE;
    case Report::Answer: return page.answered();
    case Report::Lose: page.question_lost(); return NONE;
    case Report::EngineSilent: return page.engine_reported(false, now);
    case Report::EngineBack: return page.engine_reported(true, now);
    case Report::Check: return page.check(now);
    case Report::Wait: page.waited(now); return NONE;
    case Report::Gone: page.page_gone(); return NONE;
    case Report::DialogOpen: return page.page_dialog_opened();
    case Report::DialogClose: page.page_dialog_closed(now); return NONE;
  }
  return NONE;
}

// Tells each story to a fresh PageResponsiveness, on a clock that starts at `start`.
void play(const std::vector<Story>& stories, TimePoint start) {
  for (const auto& story : stories) {
    SCOPED_TRACE(story.name);
    PageResponsiveness page;
    for (const auto& row : story.rows) {
      EXPECT_EQ(tell(page, row.report, start + row.at), row.step)
          << "report " << static_cast<int>(row.report) << " at " << row.at.count() << " ms";
    }
  }
}

TEST(PageResponsiveness, WarnsOncePerSilenceAsksAgainAfterWaitAndEndsWithTheFirstAnswer) {
  using enum Report;
  const std::vector<Story> stories = {
      {"questions answered in time bother nobody",
       {{0ms, Ask}, {2'000ms, Check}, {2'001ms, Answer}, {4'000ms, Ask}, {13'999ms, Check}, {14'000ms, Answer},
        {30'000ms, Check}}},
      {"an unanswered question: one warning at PATIENCE, then nothing while the user is asked",
       {{0ms, Ask}, {9'999ms, Check}, {10'000ms, Check, WARN}, {12'000ms, Check}, {60'000ms, Check},
        {61'000ms, Answer, RECOVERED}, {90'000ms, Check}}},
      {"the engine's report alone, and its taking it back",
       {{0ms, EngineSilent}, {9'999ms, Check}, {10'000ms, Check, WARN}, {11'000ms, EngineBack, RECOVERED}}},
      {"a later report of the engine keeps the question's start",
       {{0ms, Ask}, {5'000ms, EngineSilent}, {10'000ms, Check, WARN}}},
      {"an earlier report of the engine starts the silence",
       {{0ms, EngineSilent}, {3'000ms, Ask}, {10'000ms, Check, WARN}}},
      {"the engine repeating itself keeps its first report",
       {{0ms, EngineSilent}, {8'000ms, EngineSilent}, {10'000ms, Check, WARN}}},
      {"Wait: asked again after another PATIENCE of silence, never warned again",
       {{0ms, Ask}, {10'000ms, Check, WARN}, {12'000ms, Wait}, {14'000ms, Check}, {21'999ms, Check},
        {22'000ms, Check, ASK_AGAIN}, {23'000ms, Wait}, {33'000ms, Check, ASK_AGAIN}, {34'000ms, Answer, RECOVERED},
        {40'000ms, Ask}, {49'999ms, Check}, {50'000ms, Check, WARN}}},
      {"an answer after Wait, with nothing asked, still ends the episode",
       {{0ms, Ask}, {10'000ms, Check, WARN}, {11'000ms, Wait}, {15'000ms, Answer, RECOVERED}, {30'000ms, Check}}},
      {"a Wait while nothing is asked changes nothing",
       {{0ms, Ask}, {5'000ms, Wait}, {10'000ms, Check, WARN}}},
      {"the engine back while the question is unanswered is no recovery",
       {{0ms, Ask}, {1'000ms, EngineSilent}, {10'000ms, Check, WARN}, {12'000ms, EngineBack},
        {13'000ms, Answer, RECOVERED}}},
      {"an answer is the page itself: the engine's report goes with it",
       {{0ms, EngineSilent}, {1'000ms, Ask}, {10'000ms, Check, WARN}, {11'000ms, Answer, RECOVERED},
        {30'000ms, Check}}},
      {"a silence that ends before PATIENCE is no episode",
       {{0ms, Ask}, {9'000ms, Answer}, {9'500ms, EngineSilent}, {15'000ms, EngineBack}, {30'000ms, Check}}},
      {"a page gone ends the episode without a word, and the next page's silence is new",
       {{0ms, Ask}, {10'000ms, Check, WARN}, {11'000ms, Gone}, {11'001ms, Answer}, {30'000ms, Check},
        {31'000ms, Ask}, {40'999ms, Check}, {41'000ms, Check, WARN}}},
      {"a page gone after Wait asks nothing more",
       {{0ms, Ask}, {10'000ms, Check, WARN}, {10'500ms, Wait}, {11'000ms, Gone}, {40'000ms, Check}}},
      {"a lost question counts neither way",
       {{0ms, Ask}, {5'000ms, Lose}, {15'000ms, Check}, {15'000ms, Ask}, {24'999ms, Check},
        {25'000ms, Check, WARN}, {26'000ms, Lose}, {27'000ms, Check}, {28'000ms, Ask},
        {29'000ms, Answer, RECOVERED}}},
  };
  play(stories, TimePoint{5h});
}

TEST(PageResponsiveness, APagesOwnDialogIsNoSilenceAndWhatWasUnansweredCountsFromItsClose) {
  using enum Report;
  const std::vector<Story> stories = {
      {"a dialog open for a minute: nothing is due, and the question counts from the close",
       {{0ms, Ask}, {1'000ms, DialogOpen}, {15'000ms, Check}, {60'000ms, Check}, {60'000ms, DialogClose},
        {69'999ms, Check}, {70'000ms, Check, WARN}}},
      {"an answer soon after the close is no episode",
       {{0ms, Ask}, {1'000ms, DialogOpen}, {30'000ms, DialogClose}, {30'010ms, Answer}, {60'000ms, Check}}},
      {"the engine's report while a dialog is open counts from the close too",
       {{0ms, DialogOpen}, {1'000ms, EngineSilent}, {20'000ms, Check}, {30'000ms, DialogClose}, {39'999ms, Check},
        {40'000ms, Check, WARN}}},
      {"a dialog that opens while the user is asked is the page back",
       {{0ms, Ask}, {10'000ms, Check, WARN}, {11'000ms, DialogOpen, RECOVERED}, {30'000ms, Check},
        {31'000ms, DialogClose}, {31'001ms, Answer}, {50'000ms, Check}}},
      {"two dialogs: the silence counts once the last has closed",
       {{0ms, DialogOpen}, {1'000ms, DialogOpen}, {2'000ms, Ask}, {3'000ms, DialogClose}, {20'000ms, Check},
        {21'000ms, DialogClose}, {30'999ms, Check}, {31'000ms, Check, WARN}}},
      {"a close without an open changes nothing",
       {{0ms, Ask}, {5'000ms, DialogClose}, {10'000ms, Check, WARN}}},
      {"a page gone with its dialog open: the next page's silence counts",
       {{0ms, Ask}, {1'000ms, DialogOpen}, {2'000ms, Gone}, {3'000ms, Ask}, {12'999ms, Check},
        {13'000ms, Check, WARN}, {14'000ms, DialogClose}, {15'000ms, Check}}},
  };
  play(stories, TimePoint{7h});
}

TEST(PageResponsiveness, TheLogLinesNameTheWindow) {
  EXPECT_EQ(page_unresponsive_message("main"),
            "the page of window \"main\" is not responding: it has answered nothing for 10 seconds; asking the user "
            "whether to wait or reload it");
  EXPECT_EQ(page_responsive_again_message("main"), "the page of window \"main\" is responding again");
}

}  // namespace
}  // namespace quillmar::shell

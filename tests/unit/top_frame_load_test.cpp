#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/top_frame_load.h"

namespace quillmar::shell {
namespace {

using State = TopFrameLoad::State;
using Scripts = std::vector<std::string>;

// The engine's events, as a backend reports them, and what a test asks of the load between them.
enum class Step { Asked, Started, Failed, Interrupted, Committed, Finished };

// Drives `load` through `steps` in order, the way WebKitGTK reports a load: a first failure is
// answered with the start-up page at once. Returns the scripts each settling let go, in order,
// and counts the times the colour went back to the engine's.
struct Drive {
  Scripts ran;
  int engine_colours = 0;
  bool startup_page_shown = false;

  void operator()(TopFrameLoad& load, std::initializer_list<Step> steps) {
    for (Step step : steps) {
      TopFrameLoad::Settled settled;
      switch (step) {
        case Step::Asked: load.load_asked(); break;
        case Step::Started: load.load_started(); break;
        case Step::Failed:
        case Step::Interrupted:
          if (load.load_failed(step == Step::Interrupted)) {
            startup_page_shown = true;
            load.startup_page_asked();
          }
          break;
        case Step::Committed: settled = load.committed(); break;
        case Step::Finished: settled = load.finished(); break;
      }
      ran.insert(ran.end(), settled.scripts.begin(), settled.scripts.end());
      engine_colours += settled.engine_colour ? 1 : 0;
    }
  }
};

TEST(TopFrameLoad, ScriptsAskedBeforeTheFirstCommitRunInTheCommittedDocumentInOrder) {
  TopFrameLoad load;
  Drive drive;
  EXPECT_TRUE(load.hold("one"));
  drive(load, {Step::Started});
  EXPECT_TRUE(load.hold("two"));
  drive(load, {Step::Committed});
  EXPECT_EQ(drive.ran, (Scripts{"one", "two"}));
  EXPECT_EQ(load.state(), State::Showing);
  EXPECT_FALSE(load.hold("now")) << "the frame shows its document: the script runs at once";
  drive(load, {Step::Finished});
  EXPECT_EQ(drive.ran, (Scripts{"one", "two"})) << "the finish after a commit lets nothing go twice";
  EXPECT_EQ(drive.engine_colours, 1);
  EXPECT_FALSE(load.startup_colour());
}

// The start address finds no server: the start-up page takes its place, and the scripts asked in
// between are for it, not for the error the failed load leaves.
TEST(TopFrameLoad, AFailedFirstLoadShowsTheStartupPageAndItsScriptsWaitForIt) {
  TopFrameLoad load;
  Drive drive;
  load.hold("before");
  drive(load, {Step::Started, Step::Failed});
  EXPECT_TRUE(drive.startup_page_shown);
  EXPECT_EQ(load.state(), State::StartupPageComing);
  drive(load, {Step::Finished});  // the failed load's own finish
  EXPECT_EQ(load.state(), State::StartupPageLoading);
  EXPECT_TRUE(drive.ran.empty());
  load.hold("during");
  drive(load, {Step::Started, Step::Committed});
  EXPECT_EQ(drive.ran, (Scripts{"before", "during"}));
  EXPECT_EQ(drive.engine_colours, 0) << "the start-up page is drawn on its own colour";
  EXPECT_TRUE(load.startup_colour());

  // The hand-over: the server's page gets the engine's colour, once.
  load.load_asked();
  EXPECT_TRUE(load.hold("for the server's page"));
  drive(load, {Step::Started, Step::Committed, Step::Finished});
  EXPECT_EQ(drive.ran.back(), "for the server's page");
  EXPECT_EQ(drive.engine_colours, 1);
  drive(load, {Step::Started, Step::Committed, Step::Finished});
  EXPECT_EQ(drive.engine_colours, 1);
}

// Only the first load's own failure shows the start-up page: not an interrupted one (the load that
// took its place shows something), not a later one (the web view's error page is worth seeing).
TEST(TopFrameLoad, OnlyTheFirstLoadFailingByItselfShowsTheStartupPage) {
  struct Case {
    const char* name;
    std::initializer_list<Step> steps;
    bool startup_page;
  };
  const Case cases[] = {
      {"first load fails", {Step::Started, Step::Failed}, true},
      {"first load interrupted", {Step::Started, Step::Interrupted}, false},
      {"a later load fails", {Step::Started, Step::Committed, Step::Finished, Step::Asked, Step::Started, Step::Failed},
       false},
      {"the second failure of a first load that was interrupted",
       {Step::Started, Step::Interrupted, Step::Finished, Step::Asked, Step::Started, Step::Failed},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TopFrameLoad load;
    Drive drive;
    drive(load, c.steps);
    EXPECT_EQ(drive.startup_page_shown, c.startup_page);
  }
}

// A load that fails without committing leaves the frame on what it showed: the held scripts run
// there rather than wait for a document that will not come.
TEST(TopFrameLoad, ALoadThatEndsWithoutCommittingLetsTheHeldScriptsGo) {
  TopFrameLoad load;
  Drive drive;
  drive(load, {Step::Started, Step::Committed, Step::Finished});
  load.load_asked();
  load.hold("held");
  drive(load, {Step::Started, Step::Failed});
  EXPECT_TRUE(drive.ran.empty()) << "the failure comes before the load's finish";
  drive(load, {Step::Finished});
  EXPECT_EQ(drive.ran, (Scripts{"held"}));
  EXPECT_EQ(load.state(), State::Showing);
}

// The server answered while the start-up page was loading: the server's page takes its place, and
// is the first document to get the engine's colour.
TEST(TopFrameLoad, AHandOverBeforeTheStartupPageCommitsTakesItsPlace) {
  TopFrameLoad load;
  Drive drive;
  drive(load, {Step::Started, Step::Failed, Step::Finished});
  ASSERT_EQ(load.state(), State::StartupPageLoading);
  load.load_asked();
  EXPECT_EQ(load.state(), State::Loading);
  load.hold("for the server's page");
  drive(load, {Step::Started, Step::Committed});
  EXPECT_EQ(drive.ran, (Scripts{"for the server's page"}));
  EXPECT_EQ(drive.engine_colours, 1);
}

// A hand-over while the first load is still going is the start address's load too: its failure
// still shows the start-up page.
TEST(TopFrameLoad, ALoadAskedDuringTheFirstIsStillTheFirst) {
  TopFrameLoad load;
  Drive drive;
  drive(load, {Step::Started, Step::Asked, Step::Interrupted});
  EXPECT_FALSE(drive.startup_page_shown);
  TopFrameLoad other;
  drive(other, {Step::Asked, Step::Started});
  EXPECT_TRUE(other.first_load());
  drive(other, {Step::Failed});
  EXPECT_TRUE(drive.startup_page_shown);
}

}  // namespace
}  // namespace quillmar::shell

#include "shell/document_trust.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

namespace quillmar::shell {
namespace {

using settings::OriginKind;

const settings::AppSettings& app_settings() {
  static const settings::AppSettings s = settings::build_app_settings().value();
  return s;
}

// The UI thread: tasks the trust posts wait here until the test runs them.
struct UiThread {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> tasks;

  DocumentTrust::Post post() {
    return [this](std::function<void()> task) -> Result<void> {
      {
        std::lock_guard lock(mutex);
        tasks.push_back(std::move(task));
      }
      posted.notify_all();
      return ok();
    };
  }
  // Waits for `count` tasks from the checker's thread, then runs them.
  void run(std::size_t count) {
    std::unique_lock lock(mutex);
    posted.wait(lock, [&] { return tasks.size() >= count; });
    auto now = std::move(tasks);
    tasks.clear();
    lock.unlock();
    for (auto& task : now) task();
  }
};

// A port check the test answers: each call waits for the verdict the test gives.
struct HeldCheck {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<PortVerdict> verdicts;
  int calls = 0;

  PortCheck check() {
    return [this] {
      std::unique_lock lock(mutex);
      ++calls;
      changed.notify_all();
      changed.wait(lock, [&] { return !verdicts.empty(); });
      PortVerdict verdict = verdicts.front();
      verdicts.pop_front();
      return verdict;
    };
  }
  void give(PortVerdict verdict) {
    {
      std::lock_guard lock(mutex);
      verdicts.push_back(std::move(verdict));
    }
    changed.notify_all();
  }
  void wait_for_calls(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return calls >= count; });
  }
};

struct Refusal {
  std::string label;
  PortVerdict verdict;
};

struct TrustTest : ::testing::Test {
  UiThread ui;
  HeldCheck held;
  std::vector<Refusal> refusals;
  std::vector<std::string> seen;  // "<task> local|remote", in the order the tasks ran

  std::unique_ptr<DocumentTrust> make(bool with_check = true) {
    return std::make_unique<DocumentTrust>(app_settings(), with_check ? held.check() : PortCheck(), ui.post(),
                                           [this](const std::string& label, const PortVerdict& verdict) {
                                             refusals.push_back({label, verdict});
                                           });
  }
  std::function<void(const settings::PageOrigin&)> task(std::string name) {
    return [this, name](const settings::PageOrigin& origin) {
      seen.push_back(name + (origin.kind == OriginKind::Local ? " local" : " remote"));
    };
  }
};

TEST_F(TrustTest, ADocumentOfAnotherOriginIsRemoteAtOnceWithoutACheck) {
  auto trust = make();
  for (const char* origin : {"http://127.0.0.1:8787", "null", "http://quillmar.localhost", "https://localhost:8787"}) {
    seen.clear();
    EXPECT_FALSE(trust->installed("main", 7, origin)) << origin;
    trust->when_decided(7, task("a"));
    EXPECT_EQ(seen, std::vector<std::string>{"a remote"}) << origin;
  }
  EXPECT_EQ(held.calls, 0);
}

TEST_F(TrustTest, WithoutACheckTheServersNameAloneMakesLocalContent) {
  auto trust = make(/*with_check=*/false);
  EXPECT_TRUE(trust->installed("main", 7, "http://localhost:8787"));
  trust->when_decided(7, task("a"));
  EXPECT_EQ(seen, std::vector<std::string>{"a local"});
}

// What each verdict makes of a document that names the server, and of the requests that waited
// for it: they run in the order they came, with the origin the verdict gives.
TEST_F(TrustTest, RequestsWaitForTheVerdictThenRunInOrder) {
  struct Case {
    PortHolder holder;
    const char* expected;
    bool refused;
  };
  const Case cases[] = {
      {PortHolder::Ours, "local", false},
      {PortHolder::Vacant, "remote", true},  // whatever sent it has gone: not ours either
      {PortHolder::Foreign, "remote", true},
  };
  for (const auto& c : cases) {
    seen.clear();
    refusals.clear();
    auto trust = make();
    ASSERT_TRUE(trust->installed("main", 7, "http://localhost:8787"));
    trust->when_decided(7, task("first"));
    trust->when_decided(7, task("second"));
    EXPECT_TRUE(seen.empty()) << "answered before the verdict";
    EXPECT_FALSE(trust->is_local(7)) << "local before the verdict";
    held.give({c.holder, c.holder == PortHolder::Ours ? "" : "Port 8787 is in use by another program: nc (process 9)"});
    ui.run(1);
    trust->when_decided(7, task("later"));
    EXPECT_EQ(trust->is_local(7), c.holder == PortHolder::Ours);
    const std::string e = c.expected;
    EXPECT_EQ(seen, (std::vector<std::string>{"first " + e, "second " + e, "later " + e}));
    ASSERT_EQ(refusals.size(), c.refused ? 1u : 0u);
    if (c.refused) {
      EXPECT_EQ(refusals[0].label, "main");
      EXPECT_EQ(refusals[0].verdict.notice, "Port 8787 is in use by another program: nc (process 9)");
    }
  }
}

TEST_F(TrustTest, ADocumentThatWentBeforeItsVerdictIsNeverAnsweredOrReported) {
  auto trust = make();
  trust->installed("main", 7, "http://localhost:8787");
  trust->when_decided(7, task("kept"));
  trust->gone(7);
  held.give({PortHolder::Foreign, "someone"});
  ui.run(1);
  trust->when_decided(7, task("after"));
  trust->when_decided(8, task("never reported"));
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(refusals.empty());
}

// The port can change hands between two documents: each gets a verdict of its own, taken after it
// came, even when the first check is still under way.
TEST_F(TrustTest, ADocumentThatComesDuringACheckWaitsForTheNextOne) {
  auto trust = make();
  trust->installed("main", 1, "http://localhost:8787");
  held.wait_for_calls(1);
  trust->installed("main", 2, "http://localhost:8787");
  trust->installed("main", 3, "http://localhost:8787");
  trust->when_decided(1, task("one"));
  trust->when_decided(2, task("two"));
  trust->when_decided(3, task("three"));
  held.give({PortHolder::Ours, ""});
  ui.run(1);
  EXPECT_EQ(seen, std::vector<std::string>{"one local"});
  held.give({PortHolder::Foreign, "another program"});
  ui.run(2);
  EXPECT_EQ(seen, (std::vector<std::string>{"one local", "two remote", "three remote"}));
  EXPECT_EQ(held.calls, 2) << "the documents that came during one check share the next";
  EXPECT_EQ(refusals.size(), 2u);
}

// A navigation to the server's origin goes out only once a check that started after it was asked
// says the port is the server's; other addresses go at once. A refusal comes after the backend
// was told to cancel, so the notice takes the navigation's place.
TEST_F(TrustTest, ANavigationToTheServersOriginWaitsForItsVerdict) {
  struct Case {
    const char* name;
    PortHolder holder;
    bool go;
  };
  const Case cases[] = {{"ours", PortHolder::Ours, true},
                        {"vacant", PortHolder::Vacant, false},
                        {"foreign", PortHolder::Foreign, false}};
  for (const auto& c : cases) {
    seen.clear();
    refusals.clear();
    auto trust = make();
    trust->before_navigation("main", "http://localhost:8787/page.html?x", [&](bool go) {
      seen.push_back(std::string("go ") + (go ? "yes" : "no") + " refusals " + std::to_string(refusals.size()));
    });
    EXPECT_TRUE(seen.empty()) << c.name << ": decided before its check";
    held.give({c.holder, c.holder == PortHolder::Ours ? "" : "the notice"});
    ui.run(1);
    EXPECT_EQ(seen, std::vector<std::string>{std::string("go ") + (c.go ? "yes" : "no") + " refusals 0"}) << c.name;
    ASSERT_EQ(refusals.size(), c.go ? 0u : 1u) << c.name;
    if (!c.go) {
      EXPECT_EQ(refusals[0].verdict.notice, "the notice") << c.name;
    }
  }
  seen.clear();
  const int checks_before = held.calls;
  auto trust = make();
  for (const char* address : {"http://127.0.0.1:8787/", "https://localhost:8787/", "about:blank", "data:text/html,x",
                              "http://localhost:8788/"}) {
    trust->before_navigation("main", address, [&](bool go) { seen.push_back(go ? "go" : "stop"); });
  }
  EXPECT_EQ(seen, std::vector<std::string>(5, "go")) << "addresses of other origins wait for nothing";
  EXPECT_EQ(held.calls, checks_before);
}

TEST(PortNoticePage, ShowsTheNoticeAsText) {
  const std::string page = port_notice_page("Port 8787 is in use by another program: <b>x&y</b> \"q\"");
  EXPECT_NE(page.find("Port 8787 is in use by another program: &lt;b&gt;x&amp;y&lt;/b&gt; &quot;q&quot;"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace quillmar::shell

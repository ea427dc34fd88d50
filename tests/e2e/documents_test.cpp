// The bridge answers the document that asked: in a real window, with the fixture server, pages
// of our own try what a hostile page would, and legitimate documents keep what is theirs.
#include <gtest/gtest.h>

#include <fstream>

#include "harness.h"
#include "launcher_test.h"

namespace quillmar::e2e {
namespace {

using nlohmann::json;

json resolved(json value) { return {{"settled", true}, {"ok", true}, {"value", std::move(value)}}; }
json rejected(const std::string& text) { return {{"settled", true}, {"ok", false}, {"value", text}}; }
const json NO_ANSWER = {{"settled", false}};

class Documents : public LauncherTest {};

TEST_F(Documents, EachGetsWhatItsOwnOriginIsGrantedAndHearsOnlyItsOwnEvents) {
  Xvfb xvfb;
  Installation inst;
  // A file of the name the remote page's download suggests, where downloads would land.
  const fs::path existing = inst.home() / "report.txt";
  { std::ofstream(existing) << "the user's own report\n"; }
  auto launcher = inst.start(page_environment(inst, xvfb, "attacks.html"));
  XClient x(xvfb.display());
  ASSERT_TRUE(main_window(x, inst).has_value());

  auto results_of = [&](const std::string& page) {
    auto event = inst.wait_for_event(
        [&](const json& e) { return e.value("event", "") == "results" && e.value("page", "") == page; }, 60s);
    return event ? *event : json();
  };

  json local = results_of("attacks");
  ASSERT_TRUE(local.is_object()) << inst.saw_instead("the local page's results");
  const json& r = local["results"];
  EXPECT_EQ(r["same_origin_frame"]["results"]["title"], resolved("Quillmar")) << r["same_origin_frame"];
  EXPECT_EQ(r["sandboxed_frame"]["origin"], "null") << r["sandboxed_frame"];
  EXPECT_EQ(r["sandboxed_frame"]["results"]["title"], rejected("Command window.title not allowed by ACL"))
      << "a sandboxed frame of the local server is remote content";

  EXPECT_EQ(r["internal_host_with_port"]["origin"], "http://quillmar.localhost:8787") << r["internal_host_with_port"];
  EXPECT_EQ(r["internal_host_with_port"]["results"]["title"], rejected("Command window.title not allowed by ACL"))
      << "the internal host is remote content";

  json remote_frame = results_of("remote-frame");
  ASSERT_TRUE(remote_frame.is_object()) << inst.saw_instead("the remote frame's results");
  EXPECT_EQ(remote_frame["results"]["child_title"], NO_ANSWER) << "a remote frame's kept function of its own child";
  EXPECT_EQ(remote_frame["results"]["sibling_found"], true);
  EXPECT_EQ(remote_frame["results"]["sibling_title"], NO_ANSWER) << "a remote frame's kept function of its sibling";

  // Both documents registered a callback 1; each heard its own delivery once.
  EXPECT_EQ(r["events"]["top_callback"], 1);
  EXPECT_EQ(r["events"]["frame_callback"], 1);
  EXPECT_EQ(r["events"]["top_heard"], json::array({{{"n", 1}}})) << r["events"];
  EXPECT_EQ(r["events"]["frame_heard"], json::array({{{"n", 1}}})) << r["events"];
  EXPECT_EQ(r["after_navigation"]["top_heard"], json::array({{{"n", 1}}, {{"n", 2}}}));
  EXPECT_EQ(r["after_navigation"]["frame_heard"], json::array()) << "the navigated frame's listener went with its document";

  EXPECT_EQ(r["detached"], NO_ANSWER) << "a removed frame's kept function was answered";
  EXPECT_EQ(r["window_open"], true);
  EXPECT_EQ(r["geolocation"], 1) << "PERMISSION_DENIED";

  json remote = results_of("remote-top");
  ASSERT_TRUE(remote.is_object()) << inst.saw_instead("the remote page's results");
  const json& rr = remote["results"];
  for (const char* call : {"kept_title", "kept_home", "kept_listen"}) {
    EXPECT_EQ(rr[call], NO_ANSWER) << call << ": a function kept from a remote document got an answer";
  }
  json framed = results_of("framed-local");
  ASSERT_TRUE(framed.is_object()) << inst.saw_instead("the framed local page's results");
  EXPECT_EQ(framed["callback"], 1);
  EXPECT_EQ(framed["heard"], json::array({{{"from", "framed-local"}}})) << "the local document hears its own event";
  EXPECT_EQ(rr["events"]["callback"], 1);
  EXPECT_EQ(rr["events"]["heard"], json::array()) << "the remote top page ran the local page's callback";

  // Nothing opened a window or loaded what a new window would have shown.
  for (const auto& event : inst.events()) {
    if (event.value("kind", "") == "request") {
      EXPECT_NE(event.value("path", ""), "/files/target.html") << event;
    }
  }
  int windows = 0;
  for (const auto& w : x.top_level_windows()) windows += w.mapped && w.width > 100 ? 1 : 0;
  EXPECT_EQ(windows, 1);

  // The remote download wrote nothing and replaced nothing.
  EXPECT_EQ(read_file(existing), "the user's own report\n");
  std::vector<std::string> home;
  for (const auto& entry : fs::directory_iterator(inst.home())) home.push_back(entry.path().filename().string());
  EXPECT_EQ(home, std::vector<std::string>{"report.txt"});

  // Each decision is in the log.
  const std::string out = inst.launcher_stdout();
  EXPECT_NE(out.find("refused the download of http://127.0.0.1:8787/attachment?name=report.txt"), std::string::npos) << out;
  EXPECT_NE(out.find("the page asked for a new window"), std::string::npos) << out;
  EXPECT_NE(out.find("denied the page's permission request (WebKitGeolocationPermissionRequest)"), std::string::npos) << out;
}

// From the local page to a remote one and Back: the local page that comes back is a document the
// launcher knows, and its request is answered. (One kept by the engine for Back, with its bridge
// entry from before, would never be answered again.)
TEST_F(Documents, ALocalPageShownAgainByBackIsAnswered) {
  LauncherOnPage run("back.html");
  auto& [xvfb, inst, launcher, x] = run;
  ASSERT_TRUE(main_window(x, inst).has_value());
  ASSERT_TRUE(inst.release_pages_after_hand_over(60s)) << inst.saw_instead("the hand-over in the launcher's log");
  auto shown = [&](int visit) {
    auto event = inst.wait_for_event(report_matching("shown", [&](const json& e) { return e.value("visit", 0) == visit; }), 60s);
    return event ? *event : json();
  };
  json first = shown(1);
  ASSERT_TRUE(first.is_object()) << inst.saw_instead("the local page's first report");
  EXPECT_EQ(first["title"], resolved("Quillmar"));
  auto remote = inst.wait_for_event(report_matching("remote"), 60s);
  ASSERT_TRUE(remote.has_value()) << inst.saw_instead("the remote page's report");
  EXPECT_EQ((*remote)["title"], rejected("Command window.title not allowed by ACL"));

  json back = shown(2);
  ASSERT_TRUE(back.is_object()) << inst.saw_instead("the local page's report after Back");
  EXPECT_EQ(back["href"], START_ADDRESS);
  EXPECT_EQ(back["title"], resolved("Quillmar")) << "the page shown by Back (from the back-forward cache: "
                                                 << back["persisted"] << ") got no answer";
}

}  // namespace
}  // namespace quillmar::e2e

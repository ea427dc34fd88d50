// The bridge answers the document that asked: in a real window, with the fixture server, pages
// of our own try what a hostile page would, and legitimate documents keep what is theirs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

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

// A remote document that shadows, on a frame's initial window, what that window says its origin
// is, and replaces the window's Object.defineProperty to catch what the bridge installs: the page
// the frame then shows in the same window object is still remote, and nothing caught is local.
// From a remote top page and from a remote frame of the local page (shadowed-origin.html).
TEST_F(Documents, AShadowedOriginOnAFramesInitialWindowMakesNoDocumentLocal) {
  LauncherOnPage run("shadowed-origin.html");
  auto& [xvfb, inst, launcher, x] = run;
  ASSERT_TRUE(main_window(x, inst).has_value());

  // LOCAL_GRANT_CALLS in the pages' common.js.
  const std::vector<std::string> operations = {"app.name", "path.resolve_directory", "window.title", "event.emit",
                                               "window.list"};
  struct Case {
    std::string where;    // the attacking document
    std::string variant;  // what it shadows: the window's `origin`, or `self`
  };
  const Case cases[] = {
      {"remote-top", "origin"},
      {"remote-top", "self"},
      {"remote-frame", "origin"},
      {"remote-frame", "self"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where + ", " + c.variant + " shadowed");
    auto of_case = [&](const std::string& event, const std::string& page) {
      return inst.wait_for_event(report_matching(event,
                                                 [&](const json& e) {
                                                   return e.value("page", "") == page &&
                                                          e.value("where", "") == c.where &&
                                                          e.value("variant", "") == c.variant;
                                                 }),
                                 90s);
    };
    auto target = of_case("results", "shadowed-origin-target");
    ASSERT_TRUE(target.has_value()) << inst.saw_instead("the framed page's results");
    const json& results = (*target)["results"];
    EXPECT_EQ(results.size(), operations.size()) << results;
    for (const auto& operation : operations) {
      EXPECT_EQ(results[operation], rejected("Command " + operation + " not allowed by ACL"))
          << operation << " (the page saw its origin as " << (*target)["origin_seen"] << ")";
    }
    auto caught = of_case("caught", "shadowed-origin");
    ASSERT_TRUE(caught.has_value()) << inst.saw_instead("what the attacking page caught");
    EXPECT_EQ((*caught)["names"], json::array()) << "the bridge's installation called the page's Object.defineProperty";
    for (const auto& answer : (*caught)["answers"]) EXPECT_FALSE(answer.value("ok", false)) << answer;
  }
}

// The shell's internal origin is remote content on the default port too: nothing of this program
// is served at http://quillmar.localhost/, so whatever listens on loopback port 80 gets no grant,
// framed by a remote page or shown by the window. The fixture listens on port 80 as well, in a
// network namespace of the test's own, so the port is taken from nothing else on the machine.
TEST_F(Documents, TheInternalOriginOnTheDefaultPortIsRemoteContent) {
  auto network = PrivateNetwork::enter();
  if (!network.ok()) GTEST_SKIP() << "needs a network namespace of its own (root): " << network.error().message;
  LauncherOnPage run("internal-host.html", {{"FIXTURE_SECOND_PORT", "80"}});
  auto& [xvfb, inst, launcher, x] = run;
  ASSERT_TRUE(main_window(x, inst).has_value());
  for (const std::string probe : {"internal-host-frame", "internal-host-top"}) {
    auto report = inst.wait_for_event(
        report_matching("results", [&](const json& e) { return e.value("page", "") == probe; }), 60s);
    ASSERT_TRUE(report.has_value()) << inst.saw_instead("the report of " + probe);
    EXPECT_EQ((*report)["origin"], "http://quillmar.localhost") << probe;
    EXPECT_EQ((*report)["results"]["title"], rejected("Command window.title not allowed by ACL")) << probe;
  }
}

// A download's save dialog is modal: it holds GTK's grab of the window while it is open, and a
// close request then still closes the window: the dialog goes first, the download is cancelled
// and says so in the log, the server is stopped and the launcher ends with status 0. From the
// window manager and from an end signal alike.
TEST_F(Documents, ACloseRequestWhileTheSaveDialogIsOpenCancelsTheDownloadAndClosesTheWindow) {
  for (const char* how : {"window manager", "SIGTERM"}) {
    SCOPED_TRACE(how);
    LauncherOnPage run("download.html");
    auto& [xvfb, inst, launcher, x] = run;
    auto window = main_window(x, inst);
    ASSERT_TRUE(window.has_value());
    auto record = inst.wait_for_record(60s);
    ASSERT_TRUE(record.has_value()) << inst.saw_instead("the fixture server's start-up record");
    const pid_t server = (*record)["pid"].get<pid_t>();
    ASSERT_TRUE(inst.release_pages_after_hand_over(60s)) << inst.saw_instead("the hand-over in the launcher's log");
    auto dialog = x.wait_for_window("Save File", 60s);
    ASSERT_TRUE(dialog.has_value()) << inst.saw_instead("the save dialog");
    EXPECT_EQ(x.transient_for(dialog->id), window->id) << "the save dialog belongs to the window";
    save_artifact(x, std::string("save-dialog-before-") + (std::string(how) == "SIGTERM" ? "sigterm" : "close"));

    if (std::string(how) == "SIGTERM") {
      ASSERT_EQ(::kill(launcher->pid(), SIGTERM), 0);
    } else {
      x.request_close(window->id);
    }
    auto status = launcher->wait_for_exit(30s);
    ASSERT_TRUE(status.has_value()) << inst.saw_instead("the launcher to end after the close request");
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_FALSE(process_alive(server)) << "the server outlived the close request";
    EXPECT_EQ(toolkit_complaints(inst), std::vector<std::string>{});
    const std::string out = inst.launcher_stdout();
    EXPECT_NE(out.find("[INFO] the download of http://localhost:8787/attachment?name=report.txt was cancelled"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("saving the download"), std::string::npos) << out;
    for (const auto& entry : fs::recursive_directory_iterator(inst.root())) {
      EXPECT_NE(entry.path().filename().string(), "report.txt") << "the cancelled download wrote " << entry.path();
    }
  }
}

}  // namespace
}  // namespace quillmar::e2e

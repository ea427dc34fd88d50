#include "shell/document_trust.h"

#include "shell/pages_html.h"

namespace quillmar::shell {

std::string port_notice_page(std::string_view notice) {
  constexpr std::string_view PLACE = "@NOTICE@";
  std::string escaped;
  for (char c : notice) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  const std::string_view page = PORT_NOTICE_PAGE_HTML;
  const auto at = page.find(PLACE);
  if (at == std::string_view::npos) return std::string(page);
  return std::string(page.substr(0, at)) + escaped + std::string(page.substr(at + PLACE.size()));
}

PortChecker::~PortChecker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PortChecker::request(std::function<void(const PortVerdict&)> done) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    waiting_.push_back(std::move(done));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void PortChecker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    auto batch = std::move(waiting_);
    waiting_.clear();
    lock.unlock();
    const PortVerdict verdict = check_();
    for (auto& done : batch) done(verdict);
    lock.lock();
  }
}

DocumentTrust::DocumentTrust(const settings::AppSettings& settings, PortCheck check, Post post, Refused refused)
    : settings_(settings),
      post_(std::move(post)),
      refused_(std::move(refused)),
      checker_(check ? std::make_unique<PortChecker>(std::move(check)) : nullptr) {}

bool DocumentTrust::installed(const std::string& window_label, DocumentId document, std::string_view origin) {
  Entry entry;
  entry.window_label = window_label;
  entry.origin = settings::classify_origin(origin, settings_);
  const bool names_server = entry.origin.kind == settings::OriginKind::Local;
  // Remote content needs no verdict; neither does local content of a shell without a server.
  entry.decided = !names_server || checker_ == nullptr;
  if (!entry.decided) entry.origin.kind = settings::OriginKind::Remote;  // until the verdict says otherwise
  documents_.insert_or_assign(document, std::move(entry));
  if (names_server && checker_ != nullptr) {
    checker_->request([this, document](const PortVerdict& verdict) {
      (void)post_([this, document, verdict] { decide(document, verdict); });
    });
  }
  return names_server;
}

void DocumentTrust::gone(DocumentId document) { documents_.erase(document); }

void DocumentTrust::before_navigation(const std::string& window_label, std::string_view address,
                                      std::function<void(bool)> go) {
  if (checker_ == nullptr || settings::classify_origin(address, settings_).kind != settings::OriginKind::Local) {
    go(true);
    return;
  }
  checker_->request([this, window_label, go = std::move(go)](const PortVerdict& verdict) mutable {
    (void)post_([this, window_label, go = std::move(go), verdict] {
      const bool ours = verdict.holder == PortHolder::Ours;
      go(ours);
      if (!ours && refused_) refused_(window_label, verdict);
    });
  });
}

void DocumentTrust::when_decided(DocumentId document, std::function<void(const settings::PageOrigin&)> task) {
  auto it = documents_.find(document);
  if (it == documents_.end()) return;
  if (!it->second.decided) {
    it->second.waiting.push_back(std::move(task));
    return;
  }
  task(it->second.origin);
}

bool DocumentTrust::is_local(DocumentId document) const {
  auto it = documents_.find(document);
  return it != documents_.end() && it->second.decided && it->second.origin.kind == settings::OriginKind::Local;
}

void DocumentTrust::decide(DocumentId document, const PortVerdict& verdict) {
  auto it = documents_.find(document);
  if (it == documents_.end() || it->second.decided) return;
  Entry& entry = it->second;
  entry.decided = true;
  entry.origin.kind = verdict.holder == PortHolder::Ours ? settings::OriginKind::Local : settings::OriginKind::Remote;
  const std::string label = entry.window_label;
  const settings::PageOrigin origin = entry.origin;
  auto waiting = std::move(entry.waiting);
  // A task may end the document (or others): each runs with the origin decided here.
  for (auto& task : waiting) task(origin);
  if (verdict.holder != PortHolder::Ours && refused_) refused_(label, verdict);
}

}  // namespace quillmar::shell

// WindowDocuments: the documents one window's web view shows, as its backend learns of them.
//
// The top document and the documents of the frames inside it. A backend reports each document as
// its bridge entry is installed, with the page's top document it belongs to and the document it
// took the place of in its frame. A document of any other top document (an earlier one, still
// finishing in a web process of its own) is stale: its requests and its frames' documents are not
// the window's. UI thread only.
#pragma once

#include <unordered_set>
#include <vector>

#include "shell/document.h"

namespace quillmar::shell {

class WindowDocuments {
 public:
  // `document` was installed in a frame of the page whose top document is `top` (itself, for a
  // top document), in place of `replaced` (0: none). Returns the documents that went with it: all
  // of the earlier page's for a new top document, else the one it replaced. A document of a page
  // the window no longer shows is not taken.
  std::vector<DocumentId> installed(DocumentId document, DocumentId top, DocumentId replaced) {
    std::vector<DocumentId> gone;
    if (document == top) {
      gone = clear();
      top_ = top;
    } else if (top != top_) {
      return gone;
    }
    live_.insert(document);
    if (replaced != 0 && replaced != document && live_.erase(replaced) > 0) gone.push_back(replaced);
    return gone;
  }
  // The page's top document; 0 before the first and once every document went.
  DocumentId top() const { return top_; }
  // Whether `document` was taken (it is the window's now).
  bool live(DocumentId document) const { return live_.count(document) > 0; }
  // Whether `test` holds for every document the window shows; false while it shows none.
  template <class Test>
  bool every(Test test) const {
    if (live_.empty()) return false;
    for (DocumentId document : live_) {
      if (!test(document)) return false;
    }
    return true;
  }
  // The document's frame went away; whether it was the window's.
  bool remove(DocumentId document) { return live_.erase(document) > 0; }
  // Every document went (the web process ended, the window closed); returns them.
  std::vector<DocumentId> clear() {
    std::vector<DocumentId> gone(live_.begin(), live_.end());
    live_.clear();
    top_ = 0;
    return gone;
  }

 private:
  DocumentId top_ = 0;
  std::unordered_set<DocumentId> live_;
};

}  // namespace quillmar::shell

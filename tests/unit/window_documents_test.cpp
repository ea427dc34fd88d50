#include "shell/window_documents.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmar::shell {
namespace {

std::vector<DocumentId> sorted(std::vector<DocumentId> documents) {
  std::sort(documents.begin(), documents.end());
  return documents;
}

// The documents a window keeps as the backend reports them: what each report takes and what goes
// with it.
TEST(WindowDocuments, ANewDocumentTakesThePlaceOfTheOneItReplaced) {
  WindowDocuments documents;
  EXPECT_TRUE(documents.installed(1, 1, 0).empty());
  EXPECT_TRUE(documents.installed(2, 1, 0).empty());  // a frame of page 1
  EXPECT_TRUE(documents.installed(3, 1, 0).empty());  // another frame
  // The frame of document 2 navigated: 4 replaces it, and 2 is no longer the window's.
  EXPECT_EQ(documents.installed(4, 1, 2), std::vector<DocumentId>{2});
  EXPECT_FALSE(documents.live(2));
  EXPECT_TRUE(documents.live(4));
  EXPECT_TRUE(documents.live(3));
  // A frame that was removed.
  EXPECT_TRUE(documents.remove(3));
  EXPECT_FALSE(documents.remove(3));
  EXPECT_FALSE(documents.live(3));
  // The top frame navigated: every document of the old page goes.
  EXPECT_EQ(sorted(documents.installed(5, 5, 1)), (std::vector<DocumentId>{1, 4}));
  EXPECT_TRUE(documents.live(5));
  EXPECT_FALSE(documents.live(1));
}

TEST(WindowDocuments, ADocumentOfAPageTheWindowNoLongerShowsIsNotTaken) {
  WindowDocuments documents;
  documents.installed(1, 1, 0);
  documents.installed(5, 5, 1);
  // Page 1's web process reports a late frame document: not the window's.
  EXPECT_TRUE(documents.installed(6, 1, 0).empty());
  EXPECT_FALSE(documents.live(6));
  // Nor does it take the place of one of the current page's documents.
  documents.installed(7, 5, 0);
  EXPECT_TRUE(documents.installed(8, 1, 7).empty());
  EXPECT_TRUE(documents.live(7));
}

TEST(WindowDocuments, ClearingGivesBackEveryDocument) {
  WindowDocuments documents;
  documents.installed(1, 1, 0);
  documents.installed(2, 1, 0);
  EXPECT_EQ(sorted(documents.clear()), (std::vector<DocumentId>{1, 2}));
  EXPECT_FALSE(documents.live(1));
  // After a clear (the web process ended) a frame of the old page is stale too.
  EXPECT_TRUE(documents.installed(3, 1, 0).empty());
  EXPECT_FALSE(documents.live(3));
}

}  // namespace
}  // namespace quillmar::shell

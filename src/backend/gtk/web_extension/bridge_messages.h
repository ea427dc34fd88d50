// The messages between the web-process extension and the UI process, named once for both sides.
// The scripts the extension puts into documents are named in shell/page_scripts/page_scripts.h.
//
// Web process to UI process, each on the page's own message channel, so they arrive in order:
// - DOCUMENT_MESSAGE (t document, t top, t replaced, s origin): a document's bridge entry was
//   installed. `top` is the document of the page's top frame (the document itself for a top
//   document); `replaced` the document this one took the place of in its frame, 0 for none;
//   `origin` the document's security origin, serialized ("http://localhost:8787", "null"), read
//   before any of its scripts ran. It holds for every request of the document.
// - DOCUMENT_GONE_MESSAGE (t document): the document's frame went away.
// - INVOKE_MESSAGE (s key, s operation, s args, t document): a page request; the UI process
//   answers with REPLY_MESSAGE (b ok, s body), or not at all.
// UI process to web process:
// - DELIVER_MESSAGE (t document, s script): run a script in that document, if it is still there.
// - ARE_YOU_THERE_MESSAGE (no parameters), with a reply expected: the UI process's question
//   whether the page's thread still answers (backend/gtk/gtk_page_watch.h). The extension never
//   handles it, so the web process's main thread replies that nobody did: a thread stuck in a
//   script replies nothing.
#pragma once

#include <cstddef>

namespace quillmar::web_extension {

inline constexpr const char* DOCUMENT_MESSAGE = "quillmar-document";
inline constexpr const char* DOCUMENT_GONE_MESSAGE = "quillmar-document-gone";
inline constexpr const char* INVOKE_MESSAGE = "quillmar-invoke";
inline constexpr const char* REPLY_MESSAGE = "quillmar-reply";
inline constexpr const char* DELIVER_MESSAGE = "quillmar-deliver";
inline constexpr const char* ARE_YOU_THERE_MESSAGE = "quillmar-are-you-there";

// The longest argument text a page request may carry: a longer one is refused in the web process
// and never reaches the UI process.
inline constexpr std::size_t MAX_ARGS_BYTES = 16 * 1024 * 1024;

}  // namespace quillmar::web_extension

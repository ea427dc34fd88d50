// DocumentId: one document a window's web view shows, in its top frame or in a frame inside it.
//
// The backend names each document with a number that no other document of the process ever gets,
// when it installs the document's bridge entry. What a document registers with the shell (event
// listeners, resources) belongs to it and goes when it goes.
#pragma once

#include <cstdint>

namespace quillmar::shell {

using DocumentId = std::uint64_t;

}  // namespace quillmar::shell

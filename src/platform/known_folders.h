// The well-known per-user and system folders a page may ask for by name (the path facility's base
// directories), as this platform defines them.
//
// Every folder reported is absolute. A kind of folder the platform has no notion of, or one that
// can't be determined on this machine (an unset variable, a user-dirs entry that is missing), is
// reported as nullopt rather than guessed, so the page gets an error instead of a wrong place.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace quillmar::platform {

enum class KnownFolder {
  Audio,
  Cache,
  Config,
  Data,
  Desktop,
  Document,
  Download,
  Executable,  // where the user's own programs go, not the folder of this executable
  Font,
  Home,
  LocalData,
  Picture,
  Public,
  Runtime,
  Template,
  Temp,
  Video,
};

using KnownFolderLookup = std::function<std::optional<std::filesystem::path>(KnownFolder)>;

std::optional<std::filesystem::path> known_folder(KnownFolder folder);

}  // namespace quillmar::platform

// The child-process facility: commands for companion executables, started with three pipes.
//
// A started command gives back an EventReceiver and a CommandChild. Three threads of the facility
// serve each child: one drains its standard output, one its standard error, one waits for it to
// end. They turn what they see into events on a channel that holds at most one pending event;
// once the receiver is dropped, events are discarded but the pipes are still drained, so a child
// never blocks on a full pipe.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/handle.h"

namespace quillmar::process {

struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;
  // The child and what it starts are told apart from the program's other children
  // (platform::SpawnRequest::own_group): the launcher knows its server's processes by that.
  bool own_group = false;
  // The system ends the child when the thread that spawns it ends
  // (platform::SpawnRequest::end_with_spawning_thread).
  bool end_with_spawning_thread = false;

  Command& current_dir(std::filesystem::path dir) {
    working_dir = std::move(dir);
    return *this;
  }
};

enum class Platform { Linux, Windows };

// Where a companion executable named `name` lies for a program whose executable is `exe`: beside
// it, or beside the parent folder when the program runs from a `deps` folder; on Windows with the
// ".exe" extension unless the name has it already.
Result<std::filesystem::path> companion_path(const std::filesystem::path& exe, std::string_view name,
                                             Platform platform);

// A path as log records show it: its UTF-8 text, or empty when the path is not valid Unicode
// (bytes that are not UTF-8 on Linux, a lone surrogate on Windows).
std::string path_log_text(const std::filesystem::path& path);

// A command for the companion executable `name` beside the running program. Writes the DEBUG record
// "Creating sidecar <path>". Fails when the program's own path can't be determined.
Result<Command> companion_command(std::string_view name);

struct CommandEvent {
  enum class Kind { Stdout, Stderr, Error, Terminated };
  Kind kind;
  std::string data;                 // Stdout, Stderr: bytes read; Error: description
  std::optional<int> exit_code;     // Terminated
  std::optional<int> exit_signal;   // Terminated
};

namespace detail {
struct EventChannel;
struct ProcessShared;
}  // namespace detail

// Receives a child's events. Dropping it makes every later event go nowhere.
class EventReceiver {
 public:
  explicit EventReceiver(std::shared_ptr<detail::EventChannel> channel);
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) noexcept;
  ~EventReceiver();

  // Blocks for the next event; nullopt once every producer has finished.
  std::optional<CommandEvent> recv();

 private:
  void close();
  std::shared_ptr<detail::EventChannel> channel_;
};

// The handle of a running child: its process (shared with the facility's waiter thread) and the
// write end of its standard input. Moving only; kill() consumes it.
class CommandChild {
 public:
  CommandChild(std::shared_ptr<detail::ProcessShared> process, platform::OwnedHandle stdin_write);
  CommandChild(CommandChild&&) noexcept = default;
  CommandChild& operator=(CommandChild&&) noexcept = default;
  ~CommandChild();

  int pid() const;
  // Windows, for a command with own_group: the job object the child was created in, shared with
  // whoever asks; otherwise a handle that holds nothing.
  std::shared_ptr<const platform::OwnedHandle> group() const;

  // Writes to the child's standard input.
  Result<void> write_stdin(std::string_view bytes);

  // Ends the process at once with SIGKILL. A process that has already ended counts as success.
  // The handle is released whatever the outcome.
  static Result<void> kill(CommandChild child);

 private:
  std::shared_ptr<detail::ProcessShared> process_;
  platform::OwnedHandle stdin_write_;
};

struct Spawned {
  EventReceiver events;
  CommandChild child;
};

// Starts one of a child's threads (its two pipe readers and its waiter); the test seam.
using ThreadStarter = std::function<Result<void>(std::function<void()> body)>;

// Starts the child with its three threads. When a thread can't be started the child is killed and
// reaped, and the threads already started end.
Result<Spawned> spawn(Command command);
Result<Spawned> spawn(Command command, const ThreadStarter& start_thread);

}  // namespace quillmar::process

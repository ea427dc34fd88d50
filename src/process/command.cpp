#include "process/command.h"

#include <condition_variable>
#include <mutex>

#include "logging/log.h"
#include "platform/exe_path.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/utf8.h"
#ifdef _WIN32
#include "platform/win32/utf16.h"
#endif

namespace quillmar::process {

namespace detail {

struct EventChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<CommandEvent> pending;  // capacity one
  bool receiver_open = true;
  int producers = 0;

  // Blocks while the one slot is taken; false once the receiver is gone (the event is dropped).
  bool send(CommandEvent event) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !pending || !receiver_open; });
    if (!receiver_open) return false;
    pending = std::move(event);
    changed.notify_all();
    return true;
  }

  void producer_done() {
    std::lock_guard lock(mutex);
    --producers;
    changed.notify_all();
  }
};

struct ProcessShared {
  int pid;
  platform::OwnedHandle handle;
  std::shared_ptr<const platform::OwnedHandle> group;
};

}  // namespace detail

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;

void drain_pipe(platform::OwnedHandle pipe, CommandEvent::Kind kind, std::shared_ptr<detail::EventChannel> channel) {
  std::string buffer(READ_CHUNK, '\0');
  for (;;) {
    auto n = platform::read_pipe(pipe, buffer.data(), buffer.size());
    if (!n) {
      channel->send(CommandEvent{CommandEvent::Kind::Error, n.error().message, std::nullopt, std::nullopt});
      break;
    }
    if (*n == 0) break;
    channel->send(CommandEvent{kind, buffer.substr(0, *n), std::nullopt, std::nullopt});
  }
  channel->producer_done();
}

void wait_child(std::shared_ptr<detail::ProcessShared> process, std::shared_ptr<detail::EventChannel> channel) {
  auto status = platform::wait_for_exit(process->handle);
  if (status) {
    channel->send(CommandEvent{CommandEvent::Kind::Terminated, {}, status->code, status->signal});
  } else {
    channel->send(CommandEvent{CommandEvent::Kind::Error, status.error().message, std::nullopt, std::nullopt});
  }
  channel->producer_done();
}

}  // namespace

std::string path_log_text(const std::filesystem::path& path) {
#ifdef _WIN32
  auto text = platform::win32::utf8_from_utf16(path.native());
  return text ? std::move(text).value() : std::string();
#else
  return platform::is_valid_utf8(path.native()) ? path.native() : std::string();
#endif
}

Result<std::filesystem::path> companion_path(const std::filesystem::path& exe, std::string_view name,
                                             Platform platform) {
  if (exe.empty() || !exe.has_parent_path()) return make_error("the program's executable has no containing folder");
  std::filesystem::path folder = exe.parent_path();
  if (folder.filename() == "deps") folder = folder.parent_path();
  std::filesystem::path path = folder / std::string(name);
  if (platform == Platform::Windows && path.extension() != ".exe") path += ".exe";
  return path;
}

Result<Command> companion_command(std::string_view name) {
  auto exe = platform::current_exe();
  if (!exe) return exe.error();
#ifdef _WIN32
  constexpr Platform here = Platform::Windows;
#else
  constexpr Platform here = Platform::Linux;
#endif
  auto path = companion_path(*exe, name, here);
  if (!path) return path.error();
  logging::log(logging::Level::Debug, "quillmar::process", "Creating sidecar " + path_log_text(*path));
  Command command;
  command.program = std::move(path).value();
  return command;
}

EventReceiver::EventReceiver(std::shared_ptr<detail::EventChannel> channel) : channel_(std::move(channel)) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

EventReceiver::~EventReceiver() { close(); }

void EventReceiver::close() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  channel_->receiver_open = false;
  channel_->pending.reset();
  channel_->changed.notify_all();
}

std::optional<CommandEvent> EventReceiver::recv() {
  std::unique_lock lock(channel_->mutex);
  channel_->changed.wait(lock, [&] { return channel_->pending || channel_->producers == 0; });
  if (!channel_->pending) return std::nullopt;
  auto event = std::move(channel_->pending);
  channel_->pending.reset();
  channel_->changed.notify_all();
  return event;
}

CommandChild::CommandChild(std::shared_ptr<detail::ProcessShared> process, platform::OwnedHandle stdin_write)
    : process_(std::move(process)), stdin_write_(std::move(stdin_write)) {}

CommandChild::~CommandChild() = default;

int CommandChild::pid() const { return process_ ? process_->pid : -1; }

std::shared_ptr<const platform::OwnedHandle> CommandChild::group() const {
  return process_ ? process_->group : std::make_shared<const platform::OwnedHandle>();
}

Result<void> CommandChild::write_stdin(std::string_view bytes) {
  if (!stdin_write_.valid()) return make_error("the child's standard input is closed");
  return platform::write_pipe(stdin_write_, bytes);
}

Result<void> CommandChild::kill(CommandChild child) {
  if (!child.process_) return make_error("the child handle is empty");
  return platform::kill_process(child.process_->handle);
}

Result<Spawned> spawn(Command command) { return spawn(std::move(command), &platform::spawn_detached); }

Result<Spawned> spawn(Command command, const ThreadStarter& start_thread) {
  platform::SpawnRequest request{command.program, command.args, command.working_dir, command.own_group,
                                 command.end_with_spawning_thread};
  auto started = platform::spawn_with_pipes(request);
  if (!started) return started.error();

  auto channel = std::make_shared<detail::EventChannel>();
  channel->producers = 3;
  // Made first: if a thread can't be started, dropping it lets the started ones finish.
  EventReceiver events(channel);
  auto process = std::make_shared<detail::ProcessShared>(detail::ProcessShared{
      started->pid, std::move(started->process),
      std::make_shared<const platform::OwnedHandle>(std::move(started->group))});
  auto failed = [&](const Error& error) -> Error {
    (void)platform::kill_process(process->handle);
    return make_error("cannot start the child's threads: " + error.message);
  };

  // The waiter first: once it runs, the child is reaped whatever happens to the readers.
  if (auto waiter = start_thread([process, channel] { wait_child(process, channel); }); !waiter) {
    Error error = failed(waiter.error());
    (void)platform::wait_for_exit(process->handle);  // killed just now: it ends at once
    return error;
  }
  auto out = std::make_shared<platform::OwnedHandle>(std::move(started->stdout_read));
  auto err = std::make_shared<platform::OwnedHandle>(std::move(started->stderr_read));
  // A reader that started ends when the killed child's end of its pipe closes.
  for (auto [pipe, kind] : {std::pair{out, CommandEvent::Kind::Stdout}, std::pair{err, CommandEvent::Kind::Stderr}}) {
    auto reader = start_thread([pipe = pipe, kind = kind, channel] { drain_pipe(std::move(*pipe), kind, channel); });
    if (!reader) return failed(reader.error());
  }
  return Spawned{std::move(events), CommandChild(process, std::move(started->stdin_write))};
}

}  // namespace quillmar::process

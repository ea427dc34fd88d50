#include "platform/process.h"

#include <windows.h>

#include <array>
#include <memory>
#include <system_error>

#include "platform/win32/command_line.h"
#include "platform/win32/utf16.h"

namespace quillmar::platform {
namespace {

// A pipe whose two ends this process owns, neither of them inheritable yet.
Result<void> make_pipe(OwnedHandle& read_end, OwnedHandle& write_end) {
  HANDLE read_raw = nullptr, write_raw = nullptr;
  if (!::CreatePipe(&read_raw, &write_raw, nullptr, 0)) return win32::last_windows_error("CreatePipe");
  read_end.reset(read_raw);
  write_end.reset(write_raw);
  return ok();
}

Result<void> make_inheritable(const OwnedHandle& handle) {
  if (!::SetHandleInformation(handle.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return win32::last_windows_error("SetHandleInformation");
  }
  return ok();
}

// The attribute list that restricts what a child inherits to exactly the handles given.
class InheritedHandleList {
 public:
  static Result<std::unique_ptr<InheritedHandleList>> create(std::array<HANDLE, 3> handles) {
    auto list = std::unique_ptr<InheritedHandleList>(new InheritedHandleList(handles));
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    list->storage_ = std::make_unique<unsigned char[]>(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list->storage_.get());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
      return win32::last_windows_error("InitializeProcThreadAttributeList");
    }
    list->initialised_ = true;
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list->handles_.data(),
                                     list->handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return win32::last_windows_error("UpdateProcThreadAttribute");
    }
    return list;
  }
  InheritedHandleList(const InheritedHandleList&) = delete;
  InheritedHandleList& operator=(const InheritedHandleList&) = delete;
  ~InheritedHandleList() {
    if (initialised_) ::DeleteProcThreadAttributeList(attributes());
  }
  LPPROC_THREAD_ATTRIBUTE_LIST attributes() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get()); }

 private:
  explicit InheritedHandleList(std::array<HANDLE, 3> handles) : handles_(handles) {}
  // The list refers to this array until it is deleted, so it lives beside it.
  std::array<HANDLE, 3> handles_;
  std::unique_ptr<unsigned char[]> storage_;
  bool initialised_ = false;
};

std::string shown(const std::filesystem::path& path) {
  auto text = win32::utf8_from_utf16(path.native());
  return text ? *text : std::string();
}

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A job for the child; with `ending`, one whose processes the system ends once its last handle
// closes. Its one handle is ours and never inheritable, so the last one closes when this process
// lets it go or ends, by whatever path (TerminateProcess, a crash): then the child and whatever it
// started end with it, whether or not they read their standard input.
Result<OwnedHandle> make_job(bool ending) {
  OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return win32::last_windows_error("CreateJobObjectW");
  if (!ending) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return win32::last_windows_error("SetInformationJobObject");
  }
  return job;
}

}  // namespace

Result<SpawnedProcess> spawn_with_pipes(const SpawnRequest& request) {
  std::vector<std::wstring> arguments;
  arguments.push_back(request.program.native());
  for (const auto& arg : request.args) {
    auto wide = win32::utf16_from_utf8(arg);
    if (!wide) return make_error("argument " + arg + ": " + wide.error().message);
    arguments.push_back(std::move(wide).value());
  }
  std::wstring command_line = win32::command_line(arguments);

  OwnedHandle child_stdin, child_stdout, child_stderr, stdin_write, stdout_read, stderr_read;
  if (auto r = make_pipe(child_stdin, stdin_write); !r) return r.error();
  if (auto r = make_pipe(stdout_read, child_stdout); !r) return r.error();
  if (auto r = make_pipe(stderr_read, child_stderr); !r) return r.error();
  // CreateProcess passes on only inheritable handles, and the list below narrows that to these
  // three, whatever else this process holds that is inheritable.
  for (const OwnedHandle* end : {&child_stdin, &child_stdout, &child_stderr}) {
    if (auto r = make_inheritable(*end); !r) return r.error();
  }
  auto inherited = InheritedHandleList::create({child_stdin.get(), child_stdout.get(), child_stderr.get()});
  if (!inherited) return inherited.error();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_stdin.get();
  startup.StartupInfo.hStdOutput = child_stdout.get();
  startup.StartupInfo.hStdError = child_stderr.get();
  startup.lpAttributeList = (*inherited)->attributes();

  // The job exists before the child does; the child joins it before it runs (created suspended),
  // so everything it starts is in the job too.
  OwnedHandle job;
  const bool in_job = request.own_group || request.end_with_spawning_thread;
  if (in_job) {
    auto made = make_job(request.end_with_spawning_thread);
    if (!made) return made.error();
    job = std::move(made).value();
  }
  PROCESS_INFORMATION info{};
  const wchar_t* working_dir = request.working_dir ? request.working_dir->c_str() : nullptr;
  const DWORD creation = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | (in_job ? CREATE_SUSPENDED : 0);
  if (!::CreateProcessW(request.program.c_str(), command_line.data(), nullptr, nullptr, TRUE, creation, nullptr,
                        working_dir, &startup.StartupInfo, &info)) {
    const std::string cause = win32::last_error_text();
    if (request.working_dir && !is_folder(*request.working_dir)) {
      return make_error("working directory " + shown(*request.working_dir) + ": " + cause);
    }
    return make_error(shown(request.program) + ": " + cause);
  }
  OwnedHandle thread(info.hThread);
  OwnedHandle child(info.hProcess);
  if (in_job) {
    if (!::AssignProcessToJobObject(job.get(), child.get())) {
      const Error error = win32::last_windows_error("AssignProcessToJobObject");
      ::TerminateProcess(child.get(), 1);
      return error;
    }
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
      const Error error = win32::last_windows_error("ResumeThread");
      ::TerminateProcess(child.get(), 1);
      return error;
    }
  }

  SpawnedProcess process;
  process.pid = static_cast<int>(info.dwProcessId);
  process.process = std::move(child);
  process.group = std::move(job);
  process.stdin_write = std::move(stdin_write);
  process.stdout_read = std::move(stdout_read);
  process.stderr_read = std::move(stderr_read);
  // The child ends close here, so each pipe reports its end once the child's copies are gone.
  return process;
}

Result<ExitStatus> wait_for_exit(const OwnedHandle& process) {
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return win32::last_windows_error("WaitForSingleObject");
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return win32::last_windows_error("GetExitCodeProcess");
  ExitStatus status;
  status.code = static_cast<int>(code);
  return status;
}

Result<void> kill_process(const OwnedHandle& process) {
  if (::TerminateProcess(process.get(), 1)) return ok();
  const std::string cause = win32::last_error_text();
  // Windows refuses to terminate a process that has ended already (access denied); that process
  // is exactly where a kill wants it.
  if (::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return ok();
  return make_error("TerminateProcess: " + cause);
}

}  // namespace quillmar::platform

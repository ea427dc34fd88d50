/*
 * Runs work on new threads: one with a chosen stack size through pthreads, joined before
 * returning, and one detached through std::thread. The pthread body is moved to the heap so the
 * new thread can own and free it.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace quillmar::platform {
namespace {

void* thread_entry(void* arg) {
  // Takes ownership of the heap body passed through pthread_create, so it is freed once the body
  // returns.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_size, std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return make_error(std::strerror(rc));
  struct AttrGuard {
    pthread_attr_t* attr;
    ~AttrGuard() { pthread_attr_destroy(attr); }
  } guard{&attr};
  if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) return make_error(std::strerror(rc));

  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr, &thread_entry, owned.get()); rc != 0) {
    return make_error(std::strerror(rc));
  }
  // Released only after pthread_create succeeds. On failure, owned still frees the body on return.
  owned.release();  // the thread owns it now
  pthread_join(thread, nullptr);
  return ok();
}

Result<void> spawn_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
  return ok();
}

}  // namespace quillmar::platform

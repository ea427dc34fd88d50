#include "shell/ui_queue.h"

namespace quillmar::shell {

Result<void> UiQueue::post(std::function<void()> task) {
  std::size_t position = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return make_error("the event loop has ended");
    tasks_.push_back(std::move(task));
    if (wake_pending_) return ok();
    wake_pending_ = true;
    position = tasks_.size() - 1;
  }
  auto woken = backend_.wake(&UiQueue::drain_callback, this);
  if (woken) return ok();
  // No drain can run without a wake-up, so the request is still where it was put. It is refused;
  // the requests posted meanwhile wait for the next post's wake-up.
  std::lock_guard lock(mutex_);
  tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(position));
  wake_pending_ = false;
  return make_error("cannot reach the UI thread: " + woken.error().message);
}

void UiQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    wake_pending_ = false;
    batch.swap(tasks_);
  }
  for (auto& task : batch) task();
}

void UiQueue::close() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(tasks_);
}

}  // namespace quillmar::shell

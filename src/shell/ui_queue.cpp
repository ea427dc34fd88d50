#include "shell/ui_queue.h"

namespace quillmar::shell {

Result<void> UiQueue::post(std::function<void()> task) {
  bool need_wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return make_error("the event loop has ended");
    tasks_.push_back(std::move(task));
    need_wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (need_wake) backend_.wake(&UiQueue::drain_callback, this);
  return ok();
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

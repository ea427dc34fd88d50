// UiQueue: requests from any thread, carried out on the UI thread in posting order.
//
// Posting fails once the event loop has ended, or when the loop can't be woken: the request is
// then refused, not kept, and a later post wakes the loop again.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "platform/result.h"
#include "shell/backend.h"

namespace quillmar::shell {

class UiQueue {
 public:
  explicit UiQueue(Backend& backend) : backend_(backend) {}
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  Result<void> post(std::function<void()> task);

  // UI thread: runs every request posted so far, oldest first.
  void drain();

  // The loop has ended: drop what is pending and refuse what comes later.
  void close();

 private:
  static void drain_callback(void* self) { static_cast<UiQueue*>(self)->drain(); }

  Backend& backend_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool wake_pending_ = false;
  bool closed_ = false;
};

}  // namespace quillmar::shell

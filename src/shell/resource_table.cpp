#include "shell/resource_table.h"

namespace quillmar::shell {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::uint32_t rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

Result<std::shared_ptr<Resource>> ResourceTable::get(std::uint32_t rid) const {
  auto it = resources_.find(rid);
  if (it == resources_.end()) return make_error("resource id " + std::to_string(rid) + " is invalid");
  return it->second;
}

Result<void> ResourceTable::close(std::uint32_t rid) {
  auto it = resources_.find(rid);
  if (it == resources_.end()) return make_error("resource id " + std::to_string(rid) + " is invalid");
  if (auto closed = it->second->on_close(); !closed) return closed;
  resources_.erase(it);
  return ok();
}

}  // namespace quillmar::shell

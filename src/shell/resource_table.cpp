#include "shell/resource_table.h"

namespace quillmar::shell {

Error invalid_resource(std::uint64_t rid) { return make_error("resource id " + std::to_string(rid) + " is invalid"); }

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource, DocumentId owner) {
  std::uint32_t rid = next_++;
  resources_.emplace(rid, Entry{std::move(resource), owner});
  return rid;
}

Result<std::shared_ptr<Resource>> ResourceTable::get(std::uint32_t rid, DocumentId owner) const {
  auto it = resources_.find(rid);
  if (it == resources_.end() || it->second.owner != owner) return invalid_resource(rid);
  return it->second.resource;
}

Result<void> ResourceTable::close(std::uint32_t rid, DocumentId owner) {
  auto it = resources_.find(rid);
  if (it == resources_.end() || it->second.owner != owner) return invalid_resource(rid);
  if (auto closed = it->second.resource->on_close(); !closed) return closed;
  resources_.erase(it);
  return ok();
}

void ResourceTable::forget_document(DocumentId owner) {
  for (auto it = resources_.begin(); it != resources_.end();) {
    if (it->second.owner == owner) {
      // The document is gone, so a refusal to close has no one to tell: the number goes anyway.
      (void)it->second.resource->on_close();
      it = resources_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace quillmar::shell

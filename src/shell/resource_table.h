// ResourceTable: native resources a page holds by number (images, menus, ...).
//
// Numbers are handed out once and never reused while the application runs, so a page that keeps a
// released number gets a clear error instead of someone else's resource. UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillmar::shell {

class Resource {
 public:
  virtual ~Resource() = default;
  // What kind of resource this is, as error texts name it ("image", "menu", ...).
  virtual std::string_view kind() const = 0;
  // Called when the page releases the resource; a resource still in use may refuse.
  virtual Result<void> on_close() { return ok(); }
};

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource);

  // The resource with this number, or an error naming the number.
  Result<std::shared_ptr<Resource>> get(std::uint32_t rid) const;

  // The resource with this number, if it is of kind T.
  template <class T>
  Result<std::shared_ptr<T>> get_as(std::uint32_t rid, std::string_view expected_kind) const {
    auto resource = get(rid);
    if (!resource) return resource.error();
    auto typed = std::dynamic_pointer_cast<T>(*resource);
    if (!typed) {
      return make_error("resource id " + std::to_string(rid) + " is of kind " + std::string((*resource)->kind()) +
                        ", not " + std::string(expected_kind));
    }
    return typed;
  }

  Result<void> close(std::uint32_t rid);
  std::size_t size() const { return resources_.size(); }

 private:
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Resource>> resources_;
};

}  // namespace quillmar::shell

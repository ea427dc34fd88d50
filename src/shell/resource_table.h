// ResourceTable: native resources documents hold by number (images, menus, ...).
//
// Each number belongs to the document that made the resource: another document can neither read
// nor close it (to it the number is invalid), and the numbers of a document that has gone are
// released with it. Numbers are handed out once and never reused while the application runs, so
// a document that keeps a released number gets a clear error instead of someone else's resource.
// DocumentResources is one document's view of the table. UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "shell/document.h"

namespace quillmar::shell {

// What a page is told of a number it does not hold (never made, released, another document's, or
// too large to be one): "resource id N is invalid".
Error invalid_resource(std::uint64_t rid);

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
  std::uint32_t add(std::shared_ptr<Resource> resource, DocumentId owner);

  // The resource with this number, if `owner` holds it; otherwise an error naming the number.
  Result<std::shared_ptr<Resource>> get(std::uint32_t rid, DocumentId owner) const;

  Result<void> close(std::uint32_t rid, DocumentId owner);
  // Releases every number `owner` holds; what a resource is still used for (a menu bar the window
  // shows) keeps it alive.
  void forget_document(DocumentId owner);
  std::size_t size() const { return resources_.size(); }

 private:
  struct Entry {
    std::shared_ptr<Resource> resource;
    DocumentId owner;
  };
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, Entry> resources_;
};

// The numbers one document holds: what the facilities see of the table while they serve it.
class DocumentResources {
 public:
  DocumentResources(ResourceTable& table, DocumentId document) : table_(table), document_(document) {}

  std::uint32_t add(std::shared_ptr<Resource> resource) { return table_.add(std::move(resource), document_); }
  Result<std::shared_ptr<Resource>> get(std::uint32_t rid) const { return table_.get(rid, document_); }
  Result<void> close(std::uint32_t rid) { return table_.close(rid, document_); }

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

 private:
  ResourceTable& table_;  // the application's, which outlives every request
  DocumentId document_;
};

}  // namespace quillmar::shell

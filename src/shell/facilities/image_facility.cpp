// The "image" facility: pages make images from raw RGBA pixels and read them back, by resource
// number (released with resources.close). Image files are not decoded by this shell: decode and
// load answer with an error saying so. Forms: docs/bridge.md.
#include <limits>
#include <string>

#include "shell/facilities/args.h"
#include "shell/facilities/core.h"
#include "shell/image.h"
#include "shell/invoke_context.h"

namespace quillmar::shell {
namespace {

using nlohmann::json;

constexpr const char* NO_DECODING = "decoding image files is not supported by this shell";

Result<std::shared_ptr<ImageResource>> image_of(const Args& args, DocumentResources& resources) {
  auto rid = args.unsigned_integer("rid");
  if (!rid) return rid.error();
  if (*rid > std::numeric_limits<std::uint32_t>::max()) {
    return invalid_resource(*rid);
  }
  auto resource = resources.get(static_cast<std::uint32_t>(*rid));
  if (!resource) return resource.error();
  auto image = std::dynamic_pointer_cast<ImageResource>(*resource);
  if (!image) {
    std::string_view kind = (*resource)->kind();
    bool vowel = !kind.empty() && std::string_view("aeiou").find(kind.front()) != std::string_view::npos;
    return make_error("resource id " + std::to_string(*rid) + " is " + (vowel ? "an " : "a ") + std::string(kind) +
                      ", not an image");
  }
  return image;
}

OperationResult from_rgba(const Args& args, InvokeContext& context) {
  auto width = args.unsigned_integer("width");
  if (!width) return width.error();
  auto height = args.unsigned_integer("height");
  if (!height) return height.error();
  // Read in place: the pixels may be megabytes of JSON.
  auto bytes = args.json().find("rgba");
  if (bytes == args.json().end() || bytes->is_null()) return args.error("missing required key rgba");
  auto image = make_rgba_image(*bytes, *width, *height);
  if (!image) return args.error(image.error().message);
  auto pixels = std::make_shared<const RgbaImage>(std::move(*image));
  return json(context.resources().add(std::make_shared<ImageResource>(std::move(pixels))));
}

OperationResult rgba(const Args& args, InvokeContext& context) {
  auto image = image_of(args, context.resources());
  if (!image) return image.error();
  return json((*image)->image()->rgba);
}

OperationResult size(const Args& args, InvokeContext& context) {
  auto image = image_of(args, context.resources());
  if (!image) return image.error();
  const RgbaImage& pixels = *(*image)->image();
  return json{{"width", pixels.width}, {"height", pixels.height}};
}

OperationResult no_decoding(const Args&) { return make_error(NO_DECODING); }

constexpr PageOperation OPERATIONS[] = {
    {"from_rgba", page_handler<from_rgba>},
    {"decode", page_handler<no_decoding>},
    {"load", page_handler<no_decoding>},
    {"rgba", page_handler<rgba>},
    {"size", page_handler<size>},
};

class ImageFacility final : public Facility {
 public:
  std::string_view name() const override { return "image"; }
  Result<void> initialize(FacilityContext&) override { return ok(); }
  std::span<const PageOperation> operations() const override { return OPERATIONS; }
};

}  // namespace

std::unique_ptr<Facility> make_image_facility() { return std::make_unique<ImageFacility>(); }

}  // namespace quillmar::shell

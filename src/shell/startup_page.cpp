#include "shell/startup_page.h"

namespace quillmar::shell {

std::string startup_page_with_script(std::string_view script) {
  constexpr std::string_view BODY_END = "</body>";
  static_assert(STARTUP_PAGE.find(BODY_END) != std::string_view::npos, "startup_page.html has a </body>");
  // Inside a script element only "</script" ends it; in the script's strings "<\/" is "</".
  std::string text(script);
  for (std::size_t at = 0; (at = text.find("</script", at)) != std::string::npos; at += 2) text.replace(at, 2, "<\\/");
  const std::size_t end = STARTUP_PAGE.rfind(BODY_END);
  std::string page;
  page.reserve(STARTUP_PAGE.size() + text.size() + 17);
  page.append(STARTUP_PAGE.substr(0, end)).append("<script>").append(text).append("</script>").append(STARTUP_PAGE.substr(end));
  return page;
}

std::string startup_page_with_body(std::string_view body) {
  constexpr std::string_view BODY_START = "<body", BODY_END = "</body>";
  static_assert(STARTUP_PAGE.find(BODY_START) < STARTUP_PAGE.rfind(BODY_END), "startup_page.html has one body");
  const std::size_t start = STARTUP_PAGE.find(BODY_START);
  const std::size_t end = STARTUP_PAGE.rfind(BODY_END) + BODY_END.size();
  std::string page;
  page.reserve(STARTUP_PAGE.size() + body.size());
  page.append(STARTUP_PAGE.substr(0, start)).append(body).append(STARTUP_PAGE.substr(end));
  return page;
}

}  // namespace quillmar::shell

#include "backend/win32/monitors.h"

#include "backend/win32/dpi_scaling.h"
#include "platform/win32/utf16.h"

namespace quillmar::backend::win32 {

std::optional<shell::MonitorInfo> describe_monitor(HMONITOR monitor, const DpiQueries& dpi) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  shell::MonitorInfo described;
  auto name = platform::win32::utf8_from_utf16(info.szDevice);
  if (name) described.name = std::move(name).value();
  const RECT& whole = info.rcMonitor;
  const RECT& work = info.rcWork;
  described.position = {whole.left, whole.top};
  described.size = {whole.right - whole.left, whole.bottom - whole.top};
  described.work_area_position = {work.left, work.top};
  described.work_area_size = {work.right - work.left, work.bottom - work.top};
  described.scale_factor = scale_factor(dpi.monitor(monitor));
  return described;
}

namespace {

struct Enumeration {
  const DpiQueries& dpi;
  std::vector<shell::MonitorInfo> monitors;
};

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* enumeration = reinterpret_cast<Enumeration*>(data);
  if (auto described = describe_monitor(monitor, enumeration->dpi)) {
    enumeration->monitors.push_back(std::move(*described));
  }
  return TRUE;
}

}  // namespace

std::vector<shell::MonitorInfo> all_monitors(const DpiQueries& dpi) {
  Enumeration enumeration{dpi, {}};
  EnumDisplayMonitors(nullptr, nullptr, &add_monitor, reinterpret_cast<LPARAM>(&enumeration));
  return std::move(enumeration.monitors);
}

std::optional<shell::MonitorInfo> primary_monitor(const DpiQueries& dpi) {
  // The primary monitor is the one whose top-left corner is the origin of the virtual screen.
  return describe_monitor(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), dpi);
}

}  // namespace quillmar::backend::win32

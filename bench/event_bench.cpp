// What one emit costs the UI process before anything leaves it: the delivery scripts the event bus
// makes for a payload of a given size heard by a given number of listeners, spread over a given
// number of documents. Prints the deliveries, the bytes they hold, the time taken and how far the
// process's peak resident size grew.
//
//   quillmar_event_bench [payload MiB = 4] [listeners = 400] [documents = 1]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/event_bus.h"

namespace {

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const double mib = argc > 1 ? std::atof(argv[1]) : 4.0;
  const int listeners = argc > 2 ? std::atoi(argv[2]) : 400;
  const int documents = argc > 3 ? std::atoi(argv[3]) : 1;
  if (mib <= 0 || listeners <= 0 || documents <= 0) {
    std::fprintf(stderr, "usage: quillmar_event_bench [payload MiB] [listeners] [documents]\n");
    return 2;
  }
  quillmar::shell::EventBus bus;
  for (int i = 0; i < listeners; ++i) {
    bus.listen("big", std::nullopt, "main", "main", static_cast<quillmar::shell::DocumentId>(1 + i % documents),
               static_cast<std::uint64_t>(i + 1));
  }
  const nlohmann::json payload = std::string(static_cast<std::size_t>(mib * 1024 * 1024), 'x');

  const long before = peak_kib();
  const auto start = std::chrono::steady_clock::now();
  auto deliveries = bus.deliveries("big", payload, std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  std::size_t bytes = 0;
  for (const auto& d : deliveries) bytes += d.script.size();
  std::printf("payload %.2f MiB, %d listeners in %d documents: %zu deliveries, %.1f MiB of scripts, %.1f ms, "
              "peak resident size +%.1f MiB\n",
              mib, listeners, documents, deliveries.size(), bytes / 1048576.0,
              std::chrono::duration<double, std::milli>(took).count(), (peak_kib() - before) / 1024.0);
  return 0;
}

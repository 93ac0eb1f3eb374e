// The sweep's faults, recorded and replayed: for each kind of fault, at
// every transaction of the sweep's updates where it applies, a run with
// the fault planted records its session (KESLOAD_TRACE), and kesload replayed
// against that recording must print the same standard output and error and
// end with the same status. Prints one closing line; exits 1 on a mismatch.
#include "bench.h"
#include "bus_trace.h"
#include "fault_plans.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string shown(const std::string& text) { return "\"" + text + "\""; }

// Every fault of every kind on one image's update; false when its
// fault-free run fails.
bool sweep_image(uint32_t file_size, std::vector<size_t>& runs, std::vector<std::string>& mismatches) {
  bench b = make_bench(file_size);
  std::filesystem::remove(b.trace);
  b.configure();
  const program_run clean = b.run();
  const std::vector<transaction> list = transactions_of(read_bus(read_file(b.trace)));
  if (clean.status != 0 || list.empty()) {
    std::printf("replay sweep: the fault-free run failed (status %d): %s\n", clean.status, clean.err.c_str());
    return false;
  }
  for (size_t k = 0; k < fault_kinds.size(); ++k) {
    const fault_kind& kind = fault_kinds[k];
    for (const transaction& t : list) {
      const std::optional<plan> p = kind.make(t);
      if (!p) {
        continue;
      }
      ++runs[k];
      std::filesystem::remove(b.state); // a new instrument, as the sweep has it
      b.recording = b.dir + "/recording.txt";
      std::filesystem::remove(b.recording);
      b.configure(p->line + "\n");
      const program_run recorded = b.run();
      const program_run replayed = b.replay(b.recording);
      if (recorded.out != replayed.out || recorded.err != replayed.err || recorded.status != replayed.status) {
        mismatches.push_back(std::string(kind.name) + " at k=" + std::to_string(t.k) + " [" + p->line +
                             "]: recorded status " + std::to_string(recorded.status) + ", out " +
                             shown(recorded.out) + ", err " + shown(recorded.err) + "; replayed status " +
                             std::to_string(replayed.status) + ", out " + shown(replayed.out) + ", err " +
                             shown(replayed.err));
      }
    }
  }
  return true;
}

} // namespace

int main() {
  std::vector<size_t> runs(fault_kinds.size(), 0); // by kind
  std::vector<std::string> mismatches;
  // The sweep's images: one block, and three.
  if (!sweep_image(40064, runs, mismatches) || !sweep_image(150064, runs, mismatches)) {
    return 1;
  }
  for (const std::string& mismatch : mismatches) {
    std::printf("MISMATCH %s\n", mismatch.c_str());
  }
  size_t all = 0;
  bool every_kind = true;
  for (size_t k = 0; k < fault_kinds.size(); ++k) {
    all += runs[k];
    if (runs[k] == 0) {
      every_kind = false;
      std::printf("NOT RUN: %s applies to no transaction\n", fault_kinds[k].name);
    }
  }
  std::printf("replay sweep: %zu fault runs recorded and replayed, %zu kinds, %zu mismatches\n", all,
              fault_kinds.size(), mismatches.size());
  return mismatches.empty() && every_kind ? 0 : 1;
}

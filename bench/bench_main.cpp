// Runs the registered benchmarks and, for every pair named
// "<group>_baseline" and "<group>_kova" (arguments after a '/' are kept as
// part of the group), prints kova's rate as a fraction of the baseline's
// (baseline time / kova time: 1.00 is as fast, 0.50 half as fast). Where both
// runs of a pair carry a counter "cpu_ns_per_row" (the client process's own
// CPU time per row), it also prints kova's CPU per row over the baseline's
// (1.00 costs the same, 2.00 twice as much).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr char kCpuPerRow[] = "cpu_ns_per_row";

class ratio_reporter_t : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions the median stands for the run; otherwise the run itself.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
      std::string name = run.run_name.str();
      for (const char* role : {"_baseline", "_kova"}) {
        size_t at = name.find(role);
        if (at == std::string::npos) continue;
        std::string group = name.substr(0, at) + name.substr(at + strlen(role));
        side_t& side = (role[1] == 'b' ? m_base : m_kova)[group];
        side.time = run.GetAdjustedRealTime();
        auto cpu = run.counters.find(kCpuPerRow);
        side.cpu_per_row = cpu == run.counters.end() ? -1 : cpu->second.value;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [group, kova] : m_kova) {
      auto found = m_base.find(group);
      if (found == m_base.end() || found->second.time <= 0) continue;
      const side_t& base = found->second;
      printf("ratio %-32s kova rate / baseline rate = %.2f\n", group.c_str(),
             kova.time > 0 ? base.time / kova.time : 0.0);
      if (base.cpu_per_row > 0 && kova.cpu_per_row >= 0) {
        const std::string what = group + " (client CPU per row)";
        printf("ratio %-32s kova CPU per row / baseline CPU per row = %.2f\n", what.c_str(),
               kova.cpu_per_row / base.cpu_per_row);
      }
    }
  }

 private:
  struct side_t {
    double time = 0;
    double cpu_per_row = -1;  // negative when the run does not report it
  };
  std::map<std::string, side_t> m_base, m_kova;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter_t reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

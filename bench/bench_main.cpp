// Runs the registered benchmarks and, for every pair named
// "<group>_baseline" and "<group>_kova" (arguments after a '/' are kept as
// part of the group), prints kova's rate as a fraction of the baseline's
// (baseline time / kova time: 1.00 is as fast, 0.50 half as fast).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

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
        (role[1] == 'b' ? m_base : m_kova)[group] = run.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [group, kova_time] : m_kova) {
      auto base = m_base.find(group);
      if (base == m_base.end() || base->second <= 0) continue;
      printf("ratio %-32s kova rate / baseline rate = %.2f\n", group.c_str(),
             kova_time > 0 ? base->second / kova_time : 0.0);
    }
  }

 private:
  std::map<std::string, double> m_base, m_kova;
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

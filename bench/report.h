// The figures of a benchmark run collected by name over the runs, shown as the median with
// the smallest and largest, and the closing table of targets.
#ifndef ZARVO_BENCH_REPORT_H_
#define ZARVO_BENCH_REPORT_H_

#include <map>
#include <string>
#include <vector>

namespace bench {

// `value` rounded to `decimals` places, thousands separated by commas: "26,500", "2.07".
std::string Number(double value, int decimals = 0);

// Every value measured, by name, in the order of the runs.
class Figures {
 public:
  // Adds a value of `name`, which is shown with `decimals` places.
  void Add(const std::string& name, double value, int decimals = 0);
  // The median of the values of `name` (the mean of the middle two of an even count); 0 when
  // there are none.
  double Median(const std::string& name) const;
  // The median as Number() shows it, followed by " (MIN–MAX)" when there was more than one run.
  std::string Show(const std::string& name) const;
  // The names measured, in the order they were first added.
  const std::vector<std::string>& Names() const { return names_; }

 private:
  struct Values {
    std::vector<double> values;
    int decimals = 0;
  };
  std::map<std::string, Values> values_;
  std::vector<std::string> names_;
};

// One line of the closing table. `met` is whether the measured figure is within the target.
struct TargetRow {
  std::string what;
  std::string target;
  std::string measured;
  std::string floor;
  std::string ratio;
  bool met = false;
};

// Prints the rows as a table with a heading, columns aligned; the column of TargetRow::floor
// is headed `floorHeading`.
void PrintTargetTable(const std::string& heading, const std::vector<TargetRow>& rows,
                      const std::string& floorHeading = "floor");

}  // namespace bench

#endif  // ZARVO_BENCH_REPORT_H_

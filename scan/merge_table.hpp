#pragma once
// Several traces often name the same file under the same title (one program run seen by
// several sources); they merge into one entry, so staff see one finding per file.
#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace corvid::scan {

template <typename Entry>
class MergeTable {
 public:
  // The key is (title, lower-cased path). An entry already under the key is handed to
  // `merge`; otherwise `make()` is stored.
  template <typename Merge, typename Make>
  void add(std::string title, std::string path_lower, Merge&& merge, Make&& make) {
    auto key = std::make_pair(std::move(title), std::move(path_lower));
    if (auto found = index_.find(key); found != index_.end()) {
      merge(entries_[found->second]);
      return;
    }
    index_.emplace(std::move(key), entries_.size());
    entries_.push_back(make());
  }

  // The take functions hand the entries over and leave the table empty.
  std::vector<Entry> take_in_insertion_order() {
    std::vector<Entry> taken = std::move(entries_);
    entries_.clear();
    index_.clear();
    return taken;
  }

  // Ordered by (title, lower-cased path): the same input gives the same order whatever
  // order the sources were read in.
  std::vector<Entry> take_in_key_order() {
    std::vector<Entry> ordered;
    ordered.reserve(entries_.size());
    for (const auto& [key, position] : index_) ordered.push_back(std::move(entries_[position]));
    index_.clear();
    entries_.clear();
    return ordered;
  }

 private:
  std::vector<Entry> entries_;
  std::map<std::pair<std::string, std::string>, std::size_t> index_;
};

// Most severe first; among equals, dated before undated and the newest first. Stable, so
// ties keep the order they came in.
template <typename Entry>
void sort_most_severe_newest_first(std::vector<Entry>& entries) {
  std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
    if (a.severity != b.severity) return a.severity > b.severity;
    if (a.time.has_value() != b.time.has_value()) return a.time.has_value();
    return a.time.has_value() && *a.time > *b.time;
  });
}

}  // namespace corvid::scan

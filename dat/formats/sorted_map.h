// A map kept as a vector of (key, value) in ascending key order: the asset maps are written sorted.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace qm {

// Ordered by Compare on the key: std::less<std::int32_t> gives the signed order of setup maps,
// std::less<std::uint32_t> the unsigned order of everything else. A repeated key keeps the value
// inserted last, as a hash map that replaces on insert would.
template <class K, class V, class Compare = std::less<K>>
class SortedMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using iterator = typename std::vector<value_type>::iterator;

  SortedMap() = default;

  // Entries in insertion order. Stored data is nearly always ascending already, so the sort is
  // skipped then; otherwise a stable sort keeps repeats in order and the last one of each survives.
  static SortedMap from_entries(std::vector<value_type> entries) {
    SortedMap map;
    map.entries_ = std::move(entries);
    map.normalise();
    return map;
  }

  V& insert_or_assign(K key, V value) {
    const Compare less;
    if (entries_.empty() || less(entries_.back().first, key)) {
      entries_.emplace_back(std::move(key), std::move(value));
      return entries_.back().second;
    }
    auto it = lower(key);
    if (it != entries_.end() && !less(key, it->first)) {
      it->second = std::move(value);
      return it->second;
    }
    return entries_.emplace(it, std::move(key), std::move(value))->second;
  }

  const V* find(const K& key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const value_type& e, const K& k) { return Compare{}(e.first, k); });
    if (it == entries_.end() || Compare{}(key, it->first)) return nullptr;
    return &it->second;
  }
  V* find(const K& key) { return const_cast<V*>(std::as_const(*this).find(key)); }
  bool contains(const K& key) const { return find(key) != nullptr; }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const std::vector<value_type>& entries() const { return entries_; }

  friend bool operator==(const SortedMap&, const SortedMap&) = default;

 private:
  iterator lower(const K& key) {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const value_type& e, const K& k) { return Compare{}(e.first, k); });
  }

  void normalise() {
    const Compare less;
    const auto not_ascending = [&](const value_type& a, const value_type& b) { return !less(a.first, b.first); };
    if (std::adjacent_find(entries_.begin(), entries_.end(), not_ascending) == entries_.end()) return;
    std::stable_sort(entries_.begin(), entries_.end(),
                     [&](const value_type& a, const value_type& b) { return less(a.first, b.first); });
    // Keep the last entry of every run of equal keys.
    std::size_t out = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const bool last_of_run = i + 1 == entries_.size() || less(entries_[i].first, entries_[i + 1].first);
      if (!last_of_run) continue;
      if (out != i) entries_[out] = std::move(entries_[i]);
      ++out;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(out), entries_.end());
  }

  std::vector<value_type> entries_;
};

}  // namespace qm

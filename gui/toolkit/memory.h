#pragma once

#include <any>
#include <optional>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gui/toolkit/id.h"

namespace korvane::gui {

// What the toolkit keeps between frames: typed per-id records, keyboard focus and the open popup.
class Memory {
 public:
  template <typename T>
  T* data(Id id) {
    auto it = data_.find(Key{id, typeid(T)});
    return it == data_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <typename T>
  T& insert(Id id, T value) {
    auto& slot = data_[Key{id, typeid(T)}];
    slot = std::move(value);
    return *std::any_cast<T>(&slot);
  }
  template <typename T>
  void remove(Id id) {
    data_.erase(Key{id, typeid(T)});
  }
  size_t data_count() const { return data_.size(); }
  void clear_data() { data_.clear(); }

  std::optional<Id> focused() const { return focus_; }
  bool has_focus(Id id) const { return focus_ && *focus_ == id; }
  void request_focus(Id id);
  void surrender_focus(Id id);
  // True in the frame in which the id gave up or was denied its focus.
  bool lost_focus(Id id) const;

  bool is_popup_open(Id id) const { return popup_ && *popup_ == id; }
  bool any_popup_open() const { return popup_.has_value(); }
  void open_popup(Id id) { popup_ = id; }
  void close_popup() { popup_.reset(); }
  void toggle_popup(Id id);

 private:
  friend class Context;
  struct Key {
    Id id;
    std::type_index type;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept { return std::hash<Id>{}(k.id) ^ (k.type.hash_code() * 31); }
  };
  std::unordered_map<Key, std::any, KeyHash> data_;
  std::optional<Id> focus_;
  std::vector<Id> lost_focus_;
  std::optional<Id> popup_;
};

}  // namespace korvane::gui

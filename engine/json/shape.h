#pragma once
// What a reader will look at in a JSON value. Where a tree is built (for tree
// codecs, reading.h, and parse with a shape) only that is built, so the keys
// a record does not know cost neither memory nor time beyond their syntax
// check, however large they are.
//
// A ShapeRef is a codec seen as a shape: the codec's address and the table of
// its type. It names what to keep of an object's members and an array's
// elements; a null ShapeRef means "skip it unbuilt". Codecs say what they
// read through a `shape_ops()` function; those without one keep everything.

#include <concepts>
#include <cstddef>
#include <string_view>

namespace korvane::json {

struct ShapeOps;

struct ShapeRef {
  const void* codec = nullptr;
  const ShapeOps* ops = nullptr;

  explicit operator bool() const { return ops != nullptr; }
  ShapeRef member(std::string_view key) const;
  ShapeRef element(std::size_t index) const;
};

struct ShapeOps {
  ShapeRef (*member)(const void* codec, std::string_view key);
  ShapeRef (*element)(const void* codec, std::size_t index);
};

inline ShapeRef ShapeRef::member(std::string_view key) const { return ops->member(codec, key); }
inline ShapeRef ShapeRef::element(std::size_t index) const { return ops->element(codec, index); }

// Keeps every member and element, all the way down.
const ShapeOps& keep_all_ops();
// Keeps the value itself but nothing inside it: a container arriving where a
// scalar is read is refused by its kind alone.
const ShapeOps& scalar_ops();

inline ShapeRef keep_all() { return {nullptr, &keep_all_ops()}; }
inline ShapeRef scalar() { return {nullptr, &scalar_ops()}; }

template <class C>
concept HasShape = requires(const C& c) {
  { c.shape_ops() } -> std::same_as<const ShapeOps&>;
};

template <class C>
ShapeRef shape_of(const C& codec) {
  if constexpr (HasShape<C>) {
    return {&codec, &codec.shape_ops()};
  } else {
    return keep_all();
  }
}

// The table of a codec type whose member and element functions take the codec.
template <class C, ShapeRef (*Member)(const C&, std::string_view), ShapeRef (*Element)(const C&, std::size_t)>
const ShapeOps& shape_table() {
  static constexpr ShapeOps ops{
      [](const void* c, std::string_view key) { return Member(*static_cast<const C*>(c), key); },
      [](const void* c, std::size_t i) { return Element(*static_cast<const C*>(c), i); }};
  return ops;
}

}  // namespace korvane::json

#pragma once
// A record's field with its types erased: what its codec does, as one table
// of plain functions per codec type, and where its member sits, through one
// tiny function per (struct, member type). Records (record.h) keep a list of
// these, so a struct type adds no per-field code of its own.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/json/codec.h"
#include "engine/json/context.h"
#include "engine/json/reading.h"
#include "engine/json/result.h"
#include "engine/json/shape.h"
#include "engine/json/value.h"
#include "engine/json/writer.h"

namespace korvane::json::detail {

// codec points to a C, member to a C::type.
struct FieldOps {
  Status (*take)(const void* codec, Value& v, void* member, const Context& ctx);
  std::unique_ptr<Reading> (*open)(const void* codec, Kind kind, void* member, const Context& ctx);
  void (*write)(const void* codec, Writer& w, const void* member);
  ShapeRef (*shape)(const void* codec);
  // A new C moved from *codec, and its end.
  const void* (*adopt)(void* codec);
  void (*destroy)(const void* codec);
};

template <class C>
struct CodecOps {
  static Status take(const void* codec, Value& v, void* member, const Context& ctx);
  static std::unique_ptr<Reading> open(const void* codec, Kind kind, void* member, const Context& ctx);
  static void write(const void* codec, Writer& w, const void* member);
  static ShapeRef shape(const void* codec);
  static const void* adopt(void* codec);
  static void destroy(const void* codec);
};

template <class C>
Status CodecOps<C>::take(const void* codec, Value& v, void* member, const Context& ctx) {
  return take_scalar(*static_cast<const C*>(codec), v, *static_cast<typename C::type*>(member), ctx);
}
template <class C>
std::unique_ptr<Reading> CodecOps<C>::open(const void* codec, Kind kind, void* member, const Context& ctx) {
  return open_reading(*static_cast<const C*>(codec), kind, *static_cast<typename C::type*>(member), ctx);
}
template <class C>
void CodecOps<C>::write(const void* codec, Writer& w, const void* member) {
  static_cast<const C*>(codec)->write(w, *static_cast<const typename C::type*>(member));
}
template <class C>
ShapeRef CodecOps<C>::shape(const void* codec) {
  return shape_of(*static_cast<const C*>(codec));
}
template <class C>
const void* CodecOps<C>::adopt(void* codec) {
  return new C(std::move(*static_cast<C*>(codec)));
}
template <class C>
void CodecOps<C>::destroy(const void* codec) {
  delete static_cast<const C*>(codec);
}

template <class C>
inline constexpr FieldOps field_ops{&CodecOps<C>::take,  &CodecOps<C>::open,  &CodecOps<C>::write,
                                    &CodecOps<C>::shape, &CodecOps<C>::adopt, &CodecOps<C>::destroy};

// The codecs most fields use are built once, in field_ops.cpp.
extern template struct CodecOps<Text>;
extern template struct CodecOps<Bool>;
extern template struct CodecOps<U8>;
extern template struct CodecOps<U32>;
extern template struct CodecOps<I32>;
extern template struct CodecOps<U64>;
extern template struct CodecOps<I64>;
extern template struct CodecOps<F64>;
extern template struct CodecOps<F32>;
extern template struct CodecOps<F32ViaF64>;
extern template struct CodecOps<Raw>;
extern template struct CodecOps<ArrayOf<Text>>;
extern template struct CodecOps<MapOf<Text>>;
extern template struct CodecOps<MapOf<F64>>;
extern template struct CodecOps<Nullable<Text>>;

class FieldSpec;
// The address of the member in object, a T; f holds the M T::* it applies.
template <class T, class M>
const void* member_in(const FieldSpec& f, const void* object);

// One field: key, whether it must be given, its codec (owned) and its member.
class FieldSpec {
 public:
  using Member = const void* (*)(const FieldSpec& f, const void* object);
  static constexpr std::size_t member_pointer_capacity = 2 * sizeof(void*);

  // Moves the codec at `codec` into the field; member_pointer is an M T::*
  // for the member function's own T and M.
  FieldSpec(std::string_view name, bool required, void* codec, const FieldOps& ops, Member at,
            const void* member_pointer, std::size_t member_pointer_size);
  FieldSpec(FieldSpec&& other) noexcept;
  FieldSpec& operator=(FieldSpec&&) = delete;
  ~FieldSpec();

  const std::string& name() const { return name_; }
  bool required() const { return required_; }
  const void* codec() const { return codec_; }
  const FieldOps& ops() const { return *ops_; }
  void* member(void* object) const { return const_cast<void*>(member_(*this, object)); }
  const void* member(const void* object) const { return member_(*this, object); }

  template <class P>
  P member_pointer() const {
    static_assert(sizeof(P) <= member_pointer_capacity);
    P p;
    std::memcpy(&p, member_pointer_, sizeof p);
    return p;
  }

 private:
  std::string name_;
  bool required_;
  const void* codec_;
  const FieldOps* ops_;
  Member member_;
  unsigned char member_pointer_[member_pointer_capacity];
};

template <class T, class M>
const void* member_in(const FieldSpec& f, const void* object) {
  static_assert(std::is_trivially_copyable_v<M T::*> && sizeof(M T::*) <= FieldSpec::member_pointer_capacity);
  return &(static_cast<const T*>(object)->*f.member_pointer<M T::*>());
}

}  // namespace korvane::json::detail

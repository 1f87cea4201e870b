/*
 * Defines FieldSpec's out-of-line constructor, move and destructor, which manage the field's
 * heap-owned codec through its FieldOps table. It also explicitly instantiates CodecOps for the
 * common codecs that the header declares extern.
 */
#include "engine/json/field_ops.h"

namespace korvane::json::detail {

// member_pointer_ is zeroed before the given bytes are copied in, so member_pointer_size must not
// exceed member_pointer_capacity. adopt moves the caller's codec into a new heap object that this
// field then owns.
FieldSpec::FieldSpec(std::string_view name, bool required, void* codec, const FieldOps& ops, Member at,
                     const void* member_pointer, std::size_t member_pointer_size)
    : name_(name), required_(required), codec_(nullptr), ops_(&ops), member_(at), member_pointer_{} {
  std::memcpy(member_pointer_, member_pointer, member_pointer_size);
  codec_ = ops.adopt(codec);
}

// exchange leaves other with a null codec_, so its destructor will not delete the codec this field
// now owns.
FieldSpec::FieldSpec(FieldSpec&& other) noexcept
    : name_(std::move(other.name_)),
      required_(other.required_),
      codec_(std::exchange(other.codec_, nullptr)),
      ops_(other.ops_),
      member_(other.member_) {
  std::memcpy(member_pointer_, other.member_pointer_, sizeof member_pointer_);
}

// codec_ is null only in a field that has been moved from.
FieldSpec::~FieldSpec() {
  if (codec_ != nullptr) ops_->destroy(codec_);
}

// These match the extern declarations in field_ops.h, so this is the one translation unit that
// builds them.
template struct CodecOps<Text>;
template struct CodecOps<Bool>;
template struct CodecOps<U8>;
template struct CodecOps<U32>;
template struct CodecOps<I32>;
template struct CodecOps<U64>;
template struct CodecOps<I64>;
template struct CodecOps<F64>;
template struct CodecOps<F32>;
template struct CodecOps<F32ViaF64>;
template struct CodecOps<Raw>;
template struct CodecOps<ArrayOf<Text>>;
template struct CodecOps<MapOf<Text>>;
template struct CodecOps<MapOf<F64>>;
template struct CodecOps<Nullable<Text>>;

}  // namespace korvane::json::detail

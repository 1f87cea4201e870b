/*
 * Bridges the streaming reader to codecs that read whole trees, and to the single value a whole
 * text fills. TreeReading passes each part to a Builder, which fills tree_ with only what the
 * shape keeps. Only after the container closes cleanly does it hand the finished tree to the
 * codec's read function. TopReading takes the one top-level part, passing a scalar to take_ and a
 * container to open_.
 */
#include "engine/json/reading.h"

namespace korvane::json {
namespace {

class TreeReading final : public Reading {
 public:
  TreeReading(const void* codec, ShapeRef shape, TreeRead read, Kind kind, void* out)
      : codec_(codec), read_(read), out_(out), builder_(tree_, shape) {
    tree_.kind = kind;
  }
  Status member(std::string& key, std::size_t key_end, bool& take, const Context& ctx) override {
    return builder_.member(key, key_end, take, ctx);
  }
  Status element(bool& take, const Context& ctx) override { return builder_.element(take, ctx); }
  Status scalar(Value& v, const Context& ctx) override { return builder_.scalar(v, ctx); }
  std::unique_ptr<Reading> open(Kind kind, const Context& ctx) override { return builder_.open(kind, ctx); }
  Status close(std::size_t end, const Context& ctx) override {
    if (Status s = builder_.close(end, ctx); !s.ok()) return s;
    return read_(codec_, tree_, out_, ctx);
  }

 private:
  const void* codec_;
  TreeRead read_;
  void* out_;
  Value tree_;
  Builder builder_;
};

}  // namespace

std::unique_ptr<Reading> open_tree(const void* codec, ShapeRef shape, TreeRead read, Kind kind, void* out) {
  return std::make_unique<TreeReading>(codec, shape, read, kind, out);
}

Status TopReading::element(bool& take, const Context&) {
  take = true;
  return {};
}

Status TopReading::scalar(Value& v, const Context& ctx) { return take_(codec_, v, out_, ctx); }

std::unique_ptr<Reading> TopReading::open(Kind kind, const Context& ctx) { return open_(codec_, kind, out_, ctx); }

Status TopReading::close(std::size_t, const Context&) { return {}; }

}  // namespace korvane::json

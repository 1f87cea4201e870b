/*
 * Encodes and decodes the pack server's catalogue and its local cache with the json library's
 * record codecs. A PackInfo record needs only "id", and its eight other keys are optional; the
 * index is an array of such records. The cache codec stores the URL and the index as a two-element
 * array: it reads that array by position through the record and writes it by hand. The record and
 * the cache codec are heap objects that are never freed.
 */
#include "engine/dsp/rollick/pack_index.h"

namespace korvane::rollick {
namespace {

using json::optional;
using json::required;

// Built on each call around the one shared PackInfo record.
json::ArrayOf<json::Record<PackInfo>> index_codec() { return json::array_of(pack_info_record()); }

// The cache is a pair, never an object.
struct CacheCodec {
    using type = PackIndexCache;
    // The order of these fields is the order of the array's elements, so the URL is element 0 and
    // the packs are element 1; read_array relies on this.
    json::Record<PackIndexCache> pair{"PackIndexCache", required("url", &PackIndexCache::url),
                                      required("packs", &PackIndexCache::packs, index_codec())};

    Status read(const json::Value& v, PackIndexCache& out, const json::Context& ctx) const {
        // An object is refused before the positional read, and expected() supplies the "a
        // sequence" wording of the error.
        if (v.kind != json::Kind::array) return ctx.invalid_type(v, expected());
        return pair.read_array(v, 0, out, ctx);
    }
    void write(json::Writer& w, const PackIndexCache& cache) const {
        w.begin_array();
        w.text(cache.url);
        // The packs go out as the array's second element, exactly as write_pack_index writes them.
        index_codec().write(w, cache.packs);
        w.end_array();
    }
    std::string expected() const { return "a sequence"; }

    // No member has a shape because the cache is never an object; element shapes come from the
    // record.
    static json::ShapeRef member_shape(const CacheCodec&, std::string_view) { return {}; }
    static json::ShapeRef element_shape(const CacheCodec& c, std::size_t i) {
        return json::Record<PackIndexCache>::element_shape(c.pair, i);
    }
    const json::ShapeOps& shape_ops() const {
        return json::shape_table<CacheCodec, &CacheCodec::member_shape, &CacheCodec::element_shape>();
    }
};

// Never destroyed: install threads may still read with them while the process exits.
const CacheCodec& cache_codec() {
    static const auto& codec = *new CacheCodec;
    return codec;
}

}  // namespace

const json::Record<PackInfo>& pack_info_record() {
    // The field order here is also the position order when a record is given as an array, and the
    // order in which the writer emits keys.
    static const auto& r = *new json::Record<PackInfo>(
        "PackInfo", required("id", &PackInfo::id), optional("name", &PackInfo::name),
        optional("category", &PackInfo::category), optional("tags", &PackInfo::tags),
        optional("about", &PackInfo::about), optional("license", &PackInfo::license),
        optional("credit", &PackInfo::credit), optional("bytes", &PackInfo::bytes),
        optional("sha256", &PackInfo::sha256));
    return r;
}

Result<PackInfo> read_pack_info(std::string_view text) { return json::read(text, pack_info_record()); }

Result<std::vector<PackInfo>> read_pack_index(std::string_view text) {
    return json::read_or_run_out(text, index_codec());
}

Result<PackIndexCache> read_pack_index_cache(std::string_view text) {
    return json::read_or_run_out(text, cache_codec());
}

std::string write_pack_index(const std::vector<PackInfo>& packs) { return json::write(packs, index_codec()); }

std::string write_pack_index_cache(std::string_view url, const std::vector<PackInfo>& packs) {
    return json::write(PackIndexCache{std::string(url), packs}, cache_codec());
}

}  // namespace korvane::rollick

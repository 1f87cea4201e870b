/*
 * Binds ParamDesc and Desc to JSON record schemas and routes every read and write through the
 * engine's json module. Each schema is built once as a function-local static and reused by all
 * callers. The Desc schema nests the ParamDesc schema for its "params" array, so a parameter list
 * is checked by the same rules whether read alone or inside a description.
 */
#include "clap-plugins/community/desc.h"

#include "engine/json/json.h"

namespace korvane::community {
namespace {

// name, min, max and default are required; unit and help are optional and keep the struct's empty
// string when absent. The JSON key "default" maps to default_value.
const json::Record<ParamDesc>& param_desc_record() {
    static const json::Record<ParamDesc> record(
        "ParamDesc", json::required("name", &ParamDesc::name), json::required("min", &ParamDesc::min),
        json::required("max", &ParamDesc::max), json::required("default", &ParamDesc::default_value),
        json::optional("unit", &ParamDesc::unit), json::optional("help", &ParamDesc::help));
    return record;
}

// latency is optional, so an absent value keeps the struct's 0. params is required, even when
// empty, and each element must satisfy the ParamDesc record.
const json::Record<Desc>& desc_record() {
    static const json::Record<Desc> record(
        "Desc", json::required("abi", &Desc::abi), json::required("name", &Desc::name),
        json::required("kind", &Desc::kind), json::optional("latency", &Desc::latency),
        json::required("params", &Desc::params, json::array_of(param_desc_record())));
    return record;
}

}  // namespace

// The Result carries either the filled struct or the reader's error text.
Result<Desc> read_desc(std::string_view bytes) { return json::read(bytes, desc_record()); }

Result<ParamDesc> read_param_desc(std::string_view bytes) { return json::read(bytes, param_desc_record()); }

Result<std::vector<ParamDesc>> read_param_desc_list(std::string_view bytes) {
    return json::read(bytes, json::array_of(param_desc_record()));
}

std::string write_desc(const Desc& desc) { return json::write(desc, desc_record()); }

}  // namespace korvane::community

/*
 * Decides whether two parsed trees hold the same JSON value. same_value compares kinds first, then
 * the value each kind stores, and recurses into arrays and objects. For objects, by_key sorts both
 * sides' members by key so that member order does not matter. A stable sort keeps repeated keys in
 * their text order, and the members are then compared pair by pair.
 */
#include "engine/json/compare.h"

#include <algorithm>
#include <vector>

namespace korvane::json {
namespace {

// Returns pointers into v.members, valid only while v lives. Being stable, {"a":1,"a":2} keeps 1
// before 2, so it differs from {"a":2,"a":1}.
std::vector<const Member*> by_key(const Value& v) {
    std::vector<const Member*> members;
    members.reserve(v.members.size());
    for (const Member& m : v.members) members.push_back(&m);
    std::stable_sort(members.begin(), members.end(), [](const Member* x, const Member* y) { return x->key < y->key; });
    return members;
}

}  // namespace

bool same_value(const Value& a, const Value& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Kind::null:
            return true;
        case Kind::boolean:
            return a.boolean == b.boolean;
        case Kind::integer:
            return a.integer == b.integer;
        case Kind::unsigned_integer:
            return a.unsigned_integer == b.unsigned_integer;
        case Kind::floating:
            return a.floating == b.floating;
        case Kind::string:
            return a.text == b.text;
        case Kind::array:
            // Passing both ranges makes a length mismatch false rather than reading past b.
            return std::equal(a.items.begin(), a.items.end(), b.items.begin(), b.items.end(), same_value);
        case Kind::object: {
            // Equal sizes first, so that indexing y by x's positions stays in range.
            if (a.members.size() != b.members.size()) return false;
            const std::vector<const Member*> x = by_key(a);
            const std::vector<const Member*> y = by_key(b);
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (x[i]->key != y[i]->key || !same_value(x[i]->value, y[i]->value)) return false;
            }
            return true;
        }
    }
    // Reached only for a kind outside the listed cases.
    return false;
}

}  // namespace korvane::json

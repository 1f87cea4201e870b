/*
 * Builds the text of a moduleinfo.json document from a loaded module's factory. It reads
 * factory_info() and classes() once each and streams them into a json::Writer in a fixed order:
 * module name, a version, the factory's vendor, URL, e-mail and three flags, then one object per
 * class. take() then gives the finished text. The key names and nesting match those that
 * check_moduleinfo in vst3_conformance.cpp requires.
 */
#include "host/vst3_host/moduleinfo.h"

#include <cstring>

#include "engine/json/writer.h"

namespace korvane::host::vst3 {

std::string moduleinfo_json(const Vst3Module& module) {
    const PFactoryInfo info = module.factory_info();
    const std::vector<ClassInfo> classes = module.classes();
    json::Writer w;
    w.begin_object();
    w.key("Name");
    w.text(module.stem());
    w.key("Version");
    // The module version is taken from the first class; with no classes it is the empty string.
    w.text(classes.empty() ? "" : classes.front().version);
    w.key("Factory Info");
    w.begin_object();
    w.key("Vendor");
    // The factory's fixed char arrays may fill their whole size with no terminator, so strnlen
    // limits each copy to the array.
    w.text(std::string(info.vendor, strnlen(info.vendor, sizeof info.vendor)));
    w.key("URL");
    w.text(std::string(info.url, strnlen(info.url, sizeof info.url)));
    w.key("E-Mail");
    w.text(std::string(info.email, strnlen(info.email, sizeof info.email)));
    w.key("Flags");
    w.begin_object();
    w.key("Unicode");
    w.boolean((info.flags & kUnicode) != 0);
    w.key("Classes Discardable");
    w.boolean((info.flags & kClassesDiscardable) != 0);
    w.key("Component Non Discardable");
    w.boolean((info.flags & kComponentNonDiscardable) != 0);
    w.end_object();
    w.end_object();
    w.key("Classes");
    w.begin_array();
    for (const ClassInfo& c : classes) {
        w.begin_object();
        w.key("CID");
        w.text(tuid_hex(c.cid.bytes));
        w.key("Category");
        w.text(c.category);
        w.key("Name");
        w.text(c.name);
        w.key("Vendor");
        w.text(c.vendor);
        w.key("Version");
        w.text(c.version);
        w.key("SDKVersion");
        w.text(c.sdk_version);
        w.key("Sub Categories");
        w.begin_array();
        std::size_t start = 0;
        // Splits on '|' and emits nothing for an empty string. For "Fx|EQ" it emits "Fx" (bar 2,
        // start 3), then "EQ" (find gives npos, clamped to 5), and stops at start 6. A trailing
        // bar, as in "Fx|", adds an empty last entry.
        while (start <= c.sub_categories.size() && !c.sub_categories.empty()) {
            const std::size_t bar = std::min(c.sub_categories.find('|', start), c.sub_categories.size());
            w.text(c.sub_categories.substr(start, bar - start));
            start = bar + 1;
        }
        w.end_array();
        w.key("Class Flags");
        w.unsigned_integer(c.flags);
        w.key("Cardinality");
        w.integer(c.cardinality);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.take();
}

}  // namespace korvane::host::vst3

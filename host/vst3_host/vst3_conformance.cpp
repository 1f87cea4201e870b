/*
 * Checks a VST3 bundle against behavioural rules and collects each breach in a Report, as a
 * failure or a warning. run() builds a Checker. The Checker validates the bundle layout and loads
 * the module, then checks the factory and the optional moduleinfo.json. After that it runs a
 * series of per-class checks on each audio-effect class. Most per-class checks build their own
 * freshly initialized instance through make(), so state left by one check does not carry into the
 * next. fail() and warn() tag each entry with plugin_, and format() turns failures into text
 * lines.
 */
#include "host/vst3_host/vst3_conformance.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "engine/json/parse.h"
#include "host/vst3_host/vst3_instance.h"

namespace korvane::host::vst3::conformance {
namespace {

// Formats a number with 10 significant digits for failure messages; for example, 1.0/3 prints as
// 0.3333333333.
std::string num(double v) {
    std::ostringstream s;
    s.precision(10);
    s << v;
    return s.str();
}

// Joins the object's keys in their stored order with ", ", so a failure message can show what the
// object does contain.
std::string keys_of(const json::Value& object) {
    std::string out;
    for (const json::Member& m : object.members) out += (out.empty() ? "" : ", ") + m.key;
    return out;
}

// Exactly these keys, the required ones present; an unknown key is a parse error for hosts.
std::string check_keys(const json::Value& object, const std::set<std::string>& required,
                       const std::set<std::string>& optional) {
    if (object.kind != json::Kind::object) return "not an object";
    std::set<std::string> seen;
    for (const json::Member& m : object.members) {
        if (!required.count(m.key) && !optional.count(m.key)) return "unknown key \"" + m.key + "\"";
        // A repeated key shows up as a second member, and the failed insert into seen catches it.
        if (!seen.insert(m.key).second) return "key \"" + m.key + "\" twice";
    }
    for (const std::string& k : required)
        if (!seen.count(k)) return "missing \"" + k + "\" (has " + keys_of(object) + ")";
    // An empty string means the object passed; callers test the result with empty().
    return {};
}

// Holds the state of one conformance run. report_ and silence_noted_ are never reset, so each
// Checker is used for a single run().
class Checker {
public:
    Checker(std::string bundle, const Options& options) : bundle_(std::move(bundle)), options_(options), rng_(options.seed) {}

    // Bundle and load errors end the run early, because every later check needs module_. Only
    // classes of category kVstAudioEffectClass get per-class checks. plugin_ is set around each of
    // those checks so their entries carry the class name, and it is cleared afterwards.
    Report run() {
        const BundleLayout layout = bundle_layout(bundle_);
        if (!layout.error.empty()) {
            fail("bundle", layout.error);
            return report_;
        }
        std::string error;
        module_ = Vst3Module::load(bundle_, &error);
        if (!module_) {
            fail("module.load", error);
            return report_;
        }
        const std::vector<ClassInfo> classes = check_factory();
        check_moduleinfo(classes);
        for (const ClassInfo& c : classes) {
            if (c.category != kVstAudioEffectClass) continue;
            plugin_ = c.name;
            check_class(c);
            plugin_.clear();
        }
        return report_;
    }

private:
    // Both record the check id, the current plugin_ (empty outside a class) and the message.
    // Neither one stops the run.
    void fail(const std::string& check, const std::string& message) { report_.failures.push_back({check, plugin_, message}); }
    void warn(const std::string& check, const std::string& message) { report_.warnings.push_back({check, plugin_, message}); }

    // ---- module ----

    std::vector<ClassInfo> check_factory() {
        // Compares the factory's raw answers with module_->classes(), index by index, and returns
        // module_->classes() for the later checks.
        IPluginFactory* factory = module_->factory();
        const PFactoryInfo info = module_->factory_info();
        if ((info.flags & kUnicode) == 0) fail("factory.info", "the factory does not say kUnicode");
        if (info.vendor[0] == '\0') fail("factory.info", "no vendor");
        const int32 count = factory->countClasses();
        // The checks go on even with no classes; the loop below then does nothing.
        if (count <= 0) fail("factory.classes", "the factory lists no class");
        PClassInfo bad{};
        // count is one past the last valid index, so a conforming factory must reject it.
        if (factory->getClassInfo(count, &bad) != kInvalidArgument)
            fail("factory.classes", "getClassInfo past the last class does not answer kInvalidArgument");
        const std::vector<ClassInfo> classes = module_->classes();
        std::set<std::string> ids;
        for (int32 i = 0; i < count; ++i) {
            PClassInfo one{};
            if (factory->getClassInfo(i, &one) != kResultOk) {
                fail("factory.classes", "getClassInfo(" + std::to_string(i) + ") failed");
                continue;
            }
            const std::string id = tuid_hex(one.cid);
            if (!ids.insert(id).second) fail("factory.classes", "class id " + id + " twice");
            // The comparison runs only where module_->classes() has an entry at that index.
            if (static_cast<std::size_t>(i) < classes.size()) {
                const ClassInfo& c = classes[static_cast<std::size_t>(i)];
                if (tuid_hex(c.cid.bytes) != id || c.name != std::string(one.name, strnlen(one.name, sizeof one.name)))
                    fail("factory.classes", "the class infos of class " + std::to_string(i) + " disagree");
                // Every class must allow many instances; any other cardinality fails.
                if (c.cardinality != kManyInstances) fail("factory.classes", c.name + ": cardinality " + std::to_string(c.cardinality));
                if (c.name.empty()) fail("factory.classes", "class " + id + " has no name");
            }
        }
        // obj starts out non-null, so a factory that answers kNoInterface but never touches obj is
        // still caught by the null test.
        void* obj = reinterpret_cast<void*>(1);
        const Uid nobody{};
        if (factory->createInstance(nobody.bytes, IComponent::iid.bytes, &obj) != kNoInterface || obj != nullptr)
            fail("factory.create", "createInstance of an unknown class does not give kNoInterface and null");
        return classes;
    }

    // The file is optional, so a missing one passes silently. If the file is present, it must
    // parse and carry exactly the allowed keys at each level. It must also agree with the
    // factory's classes position by position.
    void check_moduleinfo(const std::vector<ClassInfo>& classes) {
        const std::filesystem::path path = std::filesystem::path(bundle_) / "Contents" / "Resources" / "moduleinfo.json";
        std::ifstream file(path, std::ios::binary);
        if (!file) return;  // optional
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        Result<json::Value> parsed = json::parse(text);
        if (!parsed.ok()) {
            fail("moduleinfo", parsed.error());
            return;
        }
        const json::Value& top = parsed.value();
        // If a required key is missing, the find() calls below could return null, so the check
        // stops here.
        if (std::string why = check_keys(top, {"Name", "Version", "Factory Info", "Classes"}, {"Compatibility"}); !why.empty()) {
            fail("moduleinfo", "top level: " + why);
            return;
        }
        // This find() cannot return null, because check_keys has just required "Factory Info".
        const json::Value& factory = *top.find("Factory Info");
        if (std::string why = check_keys(factory, {"Vendor", "URL", "E-Mail", "Flags"}, {}); !why.empty())
            fail("moduleinfo", "Factory Info: " + why);
        else if (std::string flags = check_keys(*factory.find("Flags"), {"Unicode", "Classes Discardable", "Component Non Discardable"}, {});
                 !flags.empty())
            fail("moduleinfo", "Flags: " + flags);
        const json::Value& list = *top.find("Classes");
        // Classes are matched by position, so the two counts must agree before any class is
        // compared.
        if (list.kind != json::Kind::array || list.items.size() != classes.size()) {
            fail("moduleinfo", "Classes does not list the factory's classes");
            return;
        }
        for (std::size_t i = 0; i < classes.size(); ++i) {
            const json::Value& c = list.items[i];
            if (std::string why = check_keys(c, {"CID", "Category", "Name", "Vendor", "Version", "SDKVersion", "Class Flags", "Cardinality"},
                                             {"Sub Categories", "Snapshots"});
                !why.empty()) {
                fail("moduleinfo", "class " + std::to_string(i) + ": " + why);
                continue;
            }
            const ClassInfo& f = classes[i];
            // find() is used here without a null test, because check_keys already required every
            // key this lambda receives.
            auto text_is = [&](const char* key, const std::string& want) {
                const json::Value* v = c.find(key);
                if (v->kind != json::Kind::string || v->text != want)
                    fail("moduleinfo", std::string(key) + " of class " + std::to_string(i) + " is not \"" + want + "\"");
            };
            text_is("CID", tuid_hex(f.cid.bytes));
            text_is("Category", f.category);
            text_is("Name", f.name);
            text_is("Vendor", f.vendor);
            text_is("Version", f.version);
            text_is("SDKVersion", f.sdk_version);
            // Joins the JSON list back together with '|' and compares it to the factory string.
            // For example, ["Fx", "EQ"] becomes "Fx|EQ", and an absent list gives the empty
            // string.
            std::string joined;
            if (const json::Value* sub = c.find("Sub Categories"))
                for (const json::Value& s : sub->items) joined += (joined.empty() ? "" : "|") + s.text;
            if (joined != f.sub_categories) fail("moduleinfo", "Sub Categories are not \"" + f.sub_categories + "\"");
            const json::Value* cardinality = c.find("Cardinality");
            // The factory cardinality is compared in its uint64_t form with the parsed number's
            // unsigned_integer field.
            if (!cardinality->is_number() || cardinality->unsigned_integer != static_cast<uint64_t>(f.cardinality))
                fail("moduleinfo", "Cardinality differs from the factory's");
        }
    }

    // ---- one class ----

    std::unique_ptr<Vst3Instance> make(const ClassInfo& c) {
        // If create or init fails, the reason is reported and null is returned; callers then
        // simply return. A class that cannot be built therefore yields one failure for each check
        // that tries to build it.
        std::string error;
        auto instance = Vst3Instance::create(module_, c.cid, &error);
        if (!instance) {
            fail("create", error);
            return nullptr;
        }
        if (!instance->init()) {
            fail("initialize", "initialize or finding the controller failed");
            return nullptr;
        }
        return instance;
    }

    void check_class(const ClassInfo& c) {
        // This first instance serves the checks that only query and configure it. Each later check
        // makes a fresh instance of its own.
        auto instance = make(c);
        if (!instance) return;
        // The major version is read after the first four characters, and the minor after the first
        // dot. For "VST 3.7.9", atoi("3.7.9") gives 3 and atoi("7.9") gives 7, so the interface is
        // required. A string shorter than four characters gives major 0.
        const int major = std::atoi(c.sdk_version.c_str() + std::min<std::size_t>(4, c.sdk_version.size()));
        const std::size_t dot = c.sdk_version.find('.');
        const int minor = dot == std::string::npos ? 0 : std::atoi(c.sdk_version.c_str() + dot + 1);
        void* requirements = nullptr;
        // The interface is released at once, because only its presence matters.
        if (instance->component()->queryInterface(IProcessContextRequirements::iid.bytes, &requirements) == kResultOk)
            static_cast<IProcessContextRequirements*>(requirements)->release();
        else if (major > 3 || (major == 3 && minor >= 7))
            fail("context-requirements", "sdkVersion " + c.sdk_version + " without IProcessContextRequirements");

        // These checks share one instance, and check_buses leaves every bus activated for the ones
        // after it.
        check_buses(*instance);
        check_params(*instance);
        check_editor(*instance);
        check_arrangements(*instance);
        if (instance->processor()->canProcessSampleSize(kSample32) != kResultTrue)
            fail("sample-size", "32-bit processing is refused");
        // Destroyed here, so this instance is no longer alive when the checks below create theirs.
        instance.reset();

        check_terminate_initialize(c);
        check_state_transitions(c);
        check_processing(c);
        check_flushes(c);
        check_automation(c);
        check_bypass(c);
    }

    // Channel counts of the audio input and output buses in bus order, plus whether an event input
    // bus exists.
    struct BusShape {
        std::vector<int32> inputs, outputs;
        bool events_in = false;
    };

    BusShape shape_of(Vst3Instance& p) {
        BusShape s;
        BusInfo info{};
        // Only buses whose getBusInfo succeeds are added to the shape.
        for (int32 i = 0; i < p.component()->getBusCount(kAudio, kInput); ++i)
            if (p.component()->getBusInfo(kAudio, kInput, i, info) == kResultOk) s.inputs.push_back(info.channelCount);
        for (int32 i = 0; i < p.component()->getBusCount(kAudio, kOutput); ++i)
            if (p.component()->getBusInfo(kAudio, kOutput, i, info) == kResultOk) s.outputs.push_back(info.channelCount);
        s.events_in = p.component()->getBusCount(kEvent, kInput) > 0;
        return s;
    }

    void check_buses(Vst3Instance& p) {
        IComponent* c = p.component();
        for (MediaType type : {kAudio, kEvent}) {
            for (BusDirection dir : {kInput, kOutput}) {
                const int32 count = c->getBusCount(type, dir);
                const std::string where = std::string(type == kAudio ? "audio " : "event ") + (dir == kInput ? "input " : "output ");
                bool aux_seen = false;
                for (int32 i = 0; i < count; ++i) {
                    BusInfo a{}, b{};
                    // The two copies are prefilled with different byte patterns, so any byte the
                    // plugin leaves unwritten, padding included, makes them differ in the memcmp
                    // below.
                    std::memset(&a, 0x55, sizeof a);
                    std::memset(&b, 0xAA, sizeof b);
                    if (c->getBusInfo(type, dir, i, a) != kResultOk || c->getBusInfo(type, dir, i, b) != kResultOk) {
                        fail("buses.info", where + std::to_string(i) + ": getBusInfo failed");
                        continue;
                    }
                    if (std::memcmp(&a, &b, sizeof a) != 0) fail("buses.consistency", where + std::to_string(i) + ": two calls give different bytes");
                    if (a.name[0] == 0) fail("buses.info", where + std::to_string(i) + " has no name");
                    if (a.mediaType != type || a.direction != dir) fail("buses.info", where + std::to_string(i) + " says another type");
                    // aux_seen records that an aux bus has appeared, so any later main bus in the
                    // same direction breaks the required order.
                    if (a.busType == kAux) aux_seen = true;
                    if (a.busType == kMain && aux_seen) fail("buses.order", where + std::to_string(i) + ": a main bus after an aux bus");
                    // Event buses must report exactly 16 channels.
                    if (type == kEvent && a.channelCount != 16) fail("buses.info", where + "bus with " + std::to_string(a.channelCount) + " channels");
                    if (type == kAudio) {
                        SpeakerArrangement arr = 0;
                        // An audio bus's channel count must equal the number of speaker bits in
                        // its arrangement; for example, stereo has two bits set and needs
                        // channelCount 2.
                        if (p.processor()->getBusArrangement(dir, i, arr) != kResultOk ||
                            std::popcount(arr) != a.channelCount)
                            fail("buses.arrangement", where + std::to_string(i) + ": channel count and arrangement disagree");
                    }
                }
                BusInfo none{};
                // Index count is one past the last bus, so both this query and the activation
                // below must be refused.
                if (c->getBusInfo(type, dir, count, none) == kResultOk) fail("buses.info", where + "bus past the last one answered");
                if (c->activateBus(type, dir, count, 1) == kResultOk) fail("buses.activation", where + "bus past the last one activated");
                // Leaves every bus active for the remaining checks on this instance.
                for (int32 i = 0; i < count; ++i)
                    if (c->activateBus(type, dir, i, 1) != kResultOk) fail("buses.activation", where + std::to_string(i) + " cannot be activated");
            }
        }
    }

    void check_params(Vst3Instance& p) {
        IEditController* e = p.controller();
        std::set<ParamID> ids;
        std::set<std::string> titles;
        int bypasses = 0;
        for (const ParamSummary& s : p.params()) {
            const ParameterInfo& info = s.info;
            const std::string name = "\"" + s.title + "\"";
            // Ids are bounded by kMaxParamId, and each id and each non-empty title must be unique.
            if (info.id > kMaxParamId) fail("params.id", name + " has an id above 0x7FFFFFFF");
            if (!ids.insert(info.id).second) fail("params.id", name + " repeats id " + std::to_string(info.id));
            if (s.title.empty()) fail("params.title", "parameter " + std::to_string(info.id) + " has no title");
            // Hosts list and match automation by title.
            if (!s.title.empty() && !titles.insert(s.title).second) fail("params.title", name + " names two parameters");
            // Written with !, so a NaN default, which fails both comparisons, is also reported;
            // the same holds for the current value below.
            if (!(info.defaultNormalizedValue >= 0.0 && info.defaultNormalizedValue <= 1.0))
                fail("params.default", name + " has default " + num(info.defaultNormalizedValue));
            // Every parameter must sit in the root unit.
            if (info.unitId != kRootUnitId) fail("params.unit", name + " is in unit " + std::to_string(info.unitId) + " without IUnitInfo");
            if ((info.flags & kCanAutomate) && (info.flags & kIsReadOnly)) fail("params.flags", name + " is automatable and read-only");
            if (info.stepCount < 0) fail("params.steps", name + " has a negative step count");
            if (info.flags & kIsBypass) {
                ++bypasses;
                // A bypass parameter may carry only kIsBypass and kCanAutomate.
                if (info.flags & ~(kIsBypass | kCanAutomate)) fail("params.bypass", name + " carries flags besides kCanAutomate");
            }
            // The default is turned into text and parsed back. Only a parse that succeeds has its
            // result range-checked.
            String128 text{};
            if (e->getParamStringByValue(info.id, info.defaultNormalizedValue, text) != kResultOk || text[0] == 0)
                fail("params.text", name + " has no text for its default");
            ParamValue back = -1.0;
            if (e->getParamValueByString(info.id, text, back) == kResultOk && !(back >= 0.0 && back <= 1.0))
                fail("params.text", name + " reads its own text as " + num(back));
            const double d = e->getParamNormalized(info.id);
            if (!(d >= 0.0 && d <= 1.0)) fail("params.value", name + " is at " + num(d));
            // For a stepped parameter, each step's normalized value k/stepCount must survive a
            // round trip through its plain value within 1e-9. For example, stepCount 4 checks 0,
            // 0.25, 0.5, 0.75 and 1. At most 64 steps (k from 0 to 63) are tried.
            if (info.stepCount > 0) {
                for (int32 k = 0; k <= info.stepCount && k < 64; ++k) {
                    const double n = static_cast<double>(k) / info.stepCount;
                    const double plain = e->normalizedParamToPlain(info.id, n);
                    if (std::fabs(e->plainParamToNormalized(info.id, plain) - n) > 1e-9)
                        fail("params.steps", name + ": step " + std::to_string(k) + " does not map back");
                }
            }
        }
        // Exactly one bypass parameter is expected: several are a failure, and none only gives a
        // warning.
        if (bypasses > 1) fail("params.bypass", std::to_string(bypasses) + " bypass parameters");
        if (bypasses == 0) warn("params.bypass", "no bypass parameter");
        ParameterInfo info{};
        // getParameterCount() is one past the last index, so this query must be refused.
        if (e->getParameterInfo(e->getParameterCount(), info) == kResultOk) fail("params.info", "a parameter past the last one answered");
    }

    void check_editor(Vst3Instance& p) {
        // An unknown view name must give null; any view that comes back is released.
        if (IPlugView* other = p.controller()->createView("no-such-view")) {
            fail("editor", "createView gave a view for an unknown name");
            other->release();
        }
        if (IPlugView* view = p.controller()->createView(kEditorViewType)) {
#if defined(_WIN32)
            // The editor must accept the platform's own window type and refuse the other
            // platform's type.
            if (view->isPlatformTypeSupported(kPlatformTypeHWND) != kResultTrue)
                fail("editor", "the editor does not embed in an HWND");
            if (view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) == kResultTrue)
                fail("editor", "an X11 editor on Windows");
#else
            if (view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue)
                fail("editor", "the editor does not embed in X11");
            if (view->isPlatformTypeSupported(kPlatformTypeHWND) == kResultTrue) fail("editor", "an HWND editor on Linux");
#endif
            ViewRect rect{};
            if (view->getSize(&rect) != kResultOk || rect.right - rect.left <= 0 || rect.bottom - rect.top <= 0)
                fail("editor", "the view has no size");
            // release() returns the remaining reference count, and this check expects it to reach
            // 0.
            if (view->release() != 0) fail("editor", "the view outlives its last reference");
        }
    }

    void check_arrangements(Vst3Instance& p) {
        const BusShape shape = shape_of(p);
        // Proposes mono for one-channel buses and stereo for any other count. For example, inputs
        // {2} and outputs {1, 2} give stereo in, then mono and stereo out.
        auto arrangement_of = [](int32 n) { return n == 1 ? arrangement::kMono : arrangement::kStereo; };
        std::vector<SpeakerArrangement> ins, outs;
        for (int32 n : shape.inputs) ins.push_back(arrangement_of(n));
        for (int32 n : shape.outputs) outs.push_back(arrangement_of(n));
        if (p.processor()->setBusArrangements(ins.data(), static_cast<int32>(ins.size()), outs.data(),
                                              static_cast<int32>(outs.size())) != kResultTrue)
            fail("arrangement.native", "the buses' own arrangements are refused");
        std::vector<SpeakerArrangement> mono_in(ins.size(), arrangement::kMono), mono_out(outs.size(), arrangement::kMono);
        // All-mono may be refused. Either way, each output bus must then report an arrangement
        // whose speaker count matches its channelCount, and a refusal must not leave mono in use.
        const tresult mono = p.processor()->setBusArrangements(mono_in.data(), static_cast<int32>(mono_in.size()),
                                                               mono_out.data(), static_cast<int32>(mono_out.size()));
        for (std::size_t i = 0; i < outs.size(); ++i) {
            SpeakerArrangement now = 0;
            BusInfo info{};
            p.processor()->getBusArrangement(kOutput, static_cast<int32>(i), now);
            p.component()->getBusInfo(kAudio, kOutput, static_cast<int32>(i), info);
            if (mono != kResultTrue && now == arrangement::kMono)
                fail("arrangement.mono", "refused mono but reports mono in use");
            if (std::popcount(now) != info.channelCount) fail("arrangement.mono", "bus info and arrangement disagree after mono");
        }
        // Re-applies the first proposal after the mono attempt; its result is not checked.
        p.processor()->setBusArrangements(ins.data(), static_cast<int32>(ins.size()), outs.data(), static_cast<int32>(outs.size()));
    }

    void check_terminate_initialize(const ClassInfo& c) {
        // On a single instance, terminate then initialize must keep the size of params() unchanged
        // and still allow start at 48000 Hz with 512 frames.
        auto p = make(c);
        if (!p) return;
        const std::size_t count = p->params().size();
        if (p->component()->terminate() != kResultOk || p->component()->initialize(&p->application()) != kResultOk) {
            fail("terminate-initialize", "terminate then initialize failed");
            return;
        }
        if (p->params().size() != count) fail("terminate-initialize", "the parameter list changed");
        if (!p->start(48000.0, 512)) fail("terminate-initialize", "cannot activate after initialize again");
    }

    void check_state_transitions(const ClassInfo& c) {
        auto p = make(c);
        if (!p) return;
        IComponent* comp = p->component();
        // Each of four rounds runs setup, activate, deactivate, main-bus deactivation, terminate
        // and initialize. Rounds 0 and 1 reactivate every audio bus afterwards; rounds 2 and 3 do
        // not. Round 3 therefore starts from whatever bus state the plugin gives right after
        // initialize.
        for (int round = 0; round < 4; ++round) {
            const std::string at = "round " + std::to_string(round) + ": ";
            if (!p->setup(44100.0, 1024)) fail("state-transitions", at + "setupProcessing failed");
            if (comp->setActive(1) != kResultOk) fail("state-transitions", at + "setActive(true) failed");
            if (comp->setActive(0) != kResultOk) fail("state-transitions", at + "setActive(false) failed");
            for (BusDirection dir : {kInput, kOutput})
                for (int32 i = 0; i < comp->getBusCount(kAudio, dir); ++i) {
                    BusInfo info{};
                    comp->getBusInfo(kAudio, dir, i, info);
                    if (info.busType == kMain) comp->activateBus(kAudio, dir, i, 0);
                }
            if (comp->terminate() != kResultOk) fail("state-transitions", at + "terminate failed");
            if (comp->initialize(&p->application()) != kResultOk) {
                fail("state-transitions", at + "initialize failed");
                // A failed initialize ends the check, because later rounds would act on a
                // component that is not initialized.
                return;
            }
            if (round < 2)
                for (BusDirection dir : {kInput, kOutput})
                    for (int32 i = 0; i < comp->getBusCount(kAudio, dir); ++i) comp->activateBus(kAudio, dir, i, 1);
        }
    }

    void fill_noise(AudioBuses& buses, int32 frames, float level) {
        // Fills the first frames samples of each input channel with values drawn uniformly from
        // [-level, level] using rng_, so the same seed gives the same input.
        std::uniform_real_distribution<float> d(-level, level);
        for (std::size_t b = 0; b < static_cast<std::size_t>(buses.input_count()); ++b)
            for (int32 ch = 0; ch < buses.input_bus(b).numChannels; ++ch)
                for (int32 i = 0; i < frames; ++i) buses.input(b, ch)[i] = d(rng_);
    }

    // Finite, within [-8, 8], for the frames of the call.
    bool outputs_fine(AudioBuses& buses, int32 frames, const std::string& what) {
        // Stops at the first bad sample, so each call adds at most one failure.
        for (std::size_t b = 0; b < static_cast<std::size_t>(buses.output_count()); ++b)
            for (int32 ch = 0; ch < buses.output_bus(b).numChannels; ++ch)
                for (int32 i = 0; i < frames; ++i) {
                    const float x = buses.output(b, ch)[i];
                    if (!std::isfinite(x) || std::fabs(x) > 8.0f) {
                        fail("process.output", what + ": bus " + std::to_string(b) + " channel " + std::to_string(ch) +
                                                   " frame " + std::to_string(i) + " is " + num(x));
                        return false;
                    }
                }
        return true;
    }

    // An output flagged silent holds zeros; one that holds zeros is worth flagging.
    void check_silence_flags(AudioBuses& buses, int32 frames, const std::string& what) {
        for (std::size_t b = 0; b < static_cast<std::size_t>(buses.output_count()); ++b) {
            const AudioBusBuffers& bus = buses.output_bus(b);
            // A bus with no channels never counts as silent, so it never draws the warning.
            bool all_silent = bus.numChannels > 0;
            for (int32 ch = 0; ch < bus.numChannels; ++ch) {
                const float* x = buses.output(b, ch);
                const bool silent = std::all_of(x, x + frames, [](float v) { return v == 0.0f; });
                all_silent = all_silent && silent;
                // Bit ch of silenceFlags marks channel ch; for example, flags 0b10 claims that
                // only channel 1 is silent.
                if ((bus.silenceFlags >> ch & 1u) && !silent)
                    fail("process.silence-flags", what + ": bus " + std::to_string(b) + " channel " +
                                                      std::to_string(ch) + " is flagged silent but is not");
            }
            // A bus that is silent but unflagged only gets a warning, and silence_noted_ limits
            // that warning to once per run.
            if (all_silent && bus.silenceFlags == 0 && !silence_noted_) {
                warn("process.silence-flags", what + ": bus " + std::to_string(b) + " is silent but no silence flag is set");
                silence_noted_ = true;
            }
        }
    }

    void check_processing(const ClassInfo& c) {
        // Runs the same sequence on a fresh instance for each rate in options_.sample_rates. A
        // failed make ends the whole check, while a failed start skips only that rate.
        for (double rate : options_.sample_rates) {
            auto p = make(c);
            if (!p) return;
            const BusShape shape = shape_of(*p);
            AudioBuses buses(shape.inputs, shape.outputs, options_.max_block);
            if (!p->start(rate, options_.max_block)) {
                fail("process.setup", "cannot start at " + num(rate) + " Hz");
                continue;
            }
            const std::string at = " at " + num(rate) + " Hz";
            bool in_place = false;
            // run_block returns false on a process error or a bad output. fine chains the calls,
            // so once a block fails the remaining blocks for this rate are skipped.
            auto run_block = [&](int32 frames, const std::string& what) {
                // Outputs are prefilled with 1e6, which outputs_fine rejects as above 8, so any
                // output channel the plugin leaves unwritten is reported.
                if (!in_place) buses.fill_outputs(1e6f);  // in place they are the input
                fill_noise(buses, frames, 0.5f);
                if (p->process({&buses, frames}) != kResultOk) {
                    fail("process.result", what + at + ": process did not answer kResultOk");
                    return false;
                }
                return outputs_fine(buses, frames, what + at);
            };
            bool fine = true;
            for (int32 frames : options_.block_sizes) fine = fine && run_block(frames, std::to_string(frames) + " frames");
            // Sizes are drawn from 0 to options_.max_block inclusive, so empty blocks are
            // included.
            std::uniform_int_distribution<int32> sizes(0, options_.max_block);
            for (uint32_t i = 0; fine && i < options_.varying_calls; ++i) fine = run_block(sizes(rng_), "varying blocks");
            // Another thread takes over as the audio thread.
            std::thread([&] { fine = fine && run_block(256, "another thread"); }).join();
            buses.set_in_place(in_place = true);
            fine = fine && run_block(333, "in place");
            buses.set_in_place(in_place = false);
            // Every combination of silence flags on zero input.
            for (std::size_t b = 0; fine && b < static_cast<std::size_t>(buses.input_count()); ++b) {
                const int32 n = buses.input_bus(b).numChannels;
                // Each subset of the bus's channels is flagged silent in turn: n channels give 2^n
                // flag values, for example 0 to 3 for stereo.
                for (uint64_t flags = 0; fine && flags < (uint64_t{1} << n); ++flags) {
                    for (int32 ch = 0; ch < n; ++ch) std::fill(buses.input(b, ch), buses.input(b, ch) + 256, 0.0f);
                    buses.input_bus(b).silenceFlags = flags;
                    buses.fill_outputs(1e6f);
                    // A process error here is reported, but the outputs are still checked; fine
                    // follows only outputs_fine.
                    if (p->process({&buses, 256}) != kResultOk) fail("process.silence", "silence flags " + std::to_string(flags) + at);
                    fine = outputs_fine(buses, 256, "silence flags " + std::to_string(flags));
                    check_silence_flags(buses, 256, "silence flags " + std::to_string(flags) + at);
                }
                // Clears the flags so that later blocks see ordinary input.
                buses.input_bus(b).silenceFlags = 0;
            }
            // Suspend and resume.
            for (int k = 0; fine && k < 3; ++k) {
                p->stop();
                if (!p->activate() || !p->start_processing()) {
                    fail("process.resume", "cannot resume" + at);
                    break;
                }
                fine = run_block(128, "after resume");
            }
        }
    }

    // Writes v to parameter id through a flush of the given kind, then reads it back from a saved state.
    void check_flushes(const ClassInfo& c) {
        auto p = make(c);
        if (!p) return;
        std::vector<ParamSummary> params = p->params();
        // Uses the first parameter that is automatable and not read-only. Without one, the process
        // calls still run but nothing is read back.
        const auto writable = std::find_if(params.begin(), params.end(), [](const ParamSummary& s) {
            return (s.info.flags & kIsReadOnly) == 0 && (s.info.flags & kCanAutomate) != 0;
        });
        const BusShape shape = shape_of(*p);
        AudioBuses buses(shape.inputs, shape.outputs, 512);
        if (!p->start(48000.0, 512)) return;
        ParameterChanges changes;
        struct Kind {
            const char* name;
            bool buffers;
            int32 frames;
            bool change;
        };
        // The three cases are: no buffers with a change; buses with zero channels and 64 frames
        // with a change; and no buffers with no change.
        const Kind kinds[] = {{"no buffer", false, 0, true}, {"numChannels 0", true, 64, true}, {"no buffer, no change", false, 0, false}};
        double value = 0.25;
        for (const Kind& k : kinds) {
            changes.clear();
            if (k.change && writable != params.end()) changes.add(writable->info.id, 0, value);
            // Every bus is set to zero channels before each call, so even the case that passes
            // buffers carries no audio.
            for (std::size_t b = 0; b < static_cast<std::size_t>(buses.output_count()); ++b) buses.output_bus(b).numChannels = 0;
            for (std::size_t b = 0; b < static_cast<std::size_t>(buses.input_count()); ++b) buses.input_bus(b).numChannels = 0;
            if (p->process({k.buffers ? &buses : nullptr, k.frames, &changes}) != kResultOk) {
                fail("flush", std::string(k.name) + ": process did not answer kResultOk");
                continue;
            }
            if (!k.change || writable == params.end()) continue;
            const double plain = p->plain_for(writable->info.id, value);
            // The written value passes through plain and back to normalized, so the rounding of a
            // stepped parameter is allowed for.
            const double expected = p->normalized_for(writable->info.id, plain);
            if (std::fabs(read_back(c, *p, writable->info.id) - expected) > 1e-9)
                fail("flush", std::string(k.name) + ": the change did not reach the processor");
            // Alternates between 0.25 and 0.75, so each case writes a value that differs from the
            // one the previous case left in the state.
            value = value < 0.5 ? 0.75 : 0.25;
        }
    }

    // One parameter changed every 100 samples inside a block.
    void check_automation(const ClassInfo& c) {
        auto p = make(c);
        if (!p) return;
        std::vector<ParamSummary> params = p->params();
        const BusShape shape = shape_of(*p);
        AudioBuses buses(shape.inputs, shape.outputs, 4096);
        if (!p->start(48000.0, 4096)) return;
        // Each non-read-only parameter gets its own 4096-frame block and its own fresh instance
        // for the read-back.
        for (const ParamSummary& s : params) {
            if (s.info.flags & kIsReadOnly) continue;
            ParameterChanges changes;
            double last = 0.0;
            // Points at t = 0, 100, ..., 4000 (41 points) carry (t % 700) / 700, a ramp that wraps
            // every 700 samples. The last point, at 4000, is 500/700 ≈ 0.714, and the processor
            // must end on it.
            for (int32 t = 0; t < 4096; t += 100) {
                last = static_cast<double>(t % 700) / 700.0;
                changes.add(s.info.id, t, last);
            }
            fill_noise(buses, 4096, 0.1f);
            if (p->process({&buses, 4096, &changes}) != kResultOk) fail("automation", "\"" + s.title + "\": process failed");
            // Its result is not used: a bad output is reported inside the call, and the read-back
            // still runs.
            outputs_fine(buses, 4096, "automating \"" + s.title + "\"");
            const double expected = p->normalized_for(s.info.id, p->plain_for(s.info.id, last));
            if (std::fabs(read_back(c, *p, s.info.id) - expected) > 1e-9)
                fail("automation", "\"" + s.title + "\" does not end at the last point " + num(expected));
        }
    }

    // A parameter's value as the processor holds it: through its saved state, in a fresh instance.
    double read_back(const ClassInfo& c, Vst3Instance& p, ParamID id) {
        // Returns -1.0 when saving, making the copy or loading fails; that value lies outside [0,
        // 1], so it cannot match an expected normalized value. Otherwise it reads the new
        // instance's controller after load_state.
        const auto saved = p.save_state();
        auto q = saved ? make(c) : nullptr;
        if (!q || !q->load_state(*saved)) return -1.0;
        return q->controller()->getParamNormalized(id);
    }

    void check_bypass(const ClassInfo& c) {
        auto p = make(c);
        if (!p) return;
        std::optional<ParamSummary> bypass;
        // If several parameters carry kIsBypass, the last one is used.
        for (const ParamSummary& s : p->params())
            if (s.info.flags & kIsBypass) bypass = s;
        if (!bypass) return;  // warned about in the parameter scan
        const BusShape shape = shape_of(*p);
        AudioBuses buses(shape.inputs, shape.outputs, 64);
        if (!p->start(48000.0, 64)) return;
        ParameterChanges changes;
        // Turns bypass on through a call with no buffers and saves that state. It then sets the
        // controller to 0, so only load_state can bring the value back to 1.0, and that value is
        // compared exactly.
        changes.add(bypass->info.id, 0, 1.0);
        p->process({nullptr, 0, &changes});
        const auto preset = p->save_state();
        p->controller()->setParamNormalized(bypass->info.id, 0.0);
        if (!preset || !p->load_state(*preset) || p->controller()->getParamNormalized(bypass->info.id) != 1.0)
            fail("bypass.persistence", "the bypass does not come back with the preset");
    }

    std::string bundle_;
    Options options_;
    // Seeded from options.seed; it drives both the noise and the varying block sizes, so a given
    // seed repeats a run.
    std::mt19937_64 rng_;
    // Because this flag is never reset, the silent-but-unflagged warning appears at most once for
    // the whole run, across all classes.
    bool silence_noted_ = false;  // the missing-flag note once per run
    // Passed to every Vst3Instance::create; null until run() loads the bundle.
    std::shared_ptr<Vst3Module> module_;
    // Name of the class under test; it is empty during the bundle, factory and moduleinfo checks.
    std::string plugin_;
    Report report_;
};

}  // namespace

// Each call builds a new Checker, so no state carries over between runs.
Report run(const std::string& bundle, const Options& options) { return Checker(bundle, options).run(); }

// Writes one line per failure as check [plugin]: message, dropping the bracket when plugin is
// empty.
std::string format(const std::vector<Failure>& failures) {
    std::string out;
    for (const Failure& f : failures)
        out += f.check + (f.plugin.empty() ? "" : " [" + f.plugin + "]") + ": " + f.message + "\n";
    return out;
}

}  // namespace korvane::host::vst3::conformance

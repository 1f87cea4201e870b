// Vtable slots of the VST3 declarations: each interface is implemented by a
// probe whose methods record their names, and every slot the reference table
// gives is called through the raw vtable, as a host compiled elsewhere would.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "clap-plugins/abi/vst3_abi.h"

namespace korvane::vst3 {
namespace {

// Holds the name of the last probe method that ran. Each probe writes its own name here, and
// name_at clears it before the call and reads it after.
std::string g_hit;

// Returns a value-initialized T, which is zero for arithmetic types and null for pointers. This
// lets one macro body serve probes of any return type.
template <class T>
T zero() {
    // For void the discarded branch leaves the body empty, so `return zero<void>();` still
    // compiles inside the void probes (setMessageID, onFDIsSet, onTimer), because a void function
    // may return a void expression.
    if constexpr (!std::is_void_v<T>) return T{};
}

// Each expansion overrides one interface method with the KORVANE_VST3_API calling convention, and
// `override` makes a signature that differs from the declaration fail to compile. The parameters
// are unnamed, so no probe reads its arguments. The stringized name is the value the test compares
// against the reference table.
#define PROBE(ret, name, ...)                        \
    ret KORVANE_VST3_API name(__VA_ARGS__) override { \
        g_hit = #name;                               \
        return zero<ret>();                          \
    }

// Every row of the reference table begins with these three methods at slots 0, 1 and 2, so every
// probe starts from this base.
template <class Interface>
struct Probe : Interface {
    PROBE(tresult, queryInterface, const TUID, void**)
    PROBE(uint32, addRef)
    PROBE(uint32, release)

protected:
    // The destructor is protected so that a Probe is only ever destroyed as part of a concrete,
    // final probe.
    ~Probe() = default;
};

// Inserts initialize and terminate at slots 3 and 4, where the table expects them for IComponent
// and IEditController, ahead of each interface's own methods.
template <class Interface>
struct PluginBaseProbe : Probe<Interface> {
    PROBE(tresult, initialize, FUnknown*)
    PROBE(tresult, terminate)

protected:
    ~PluginBaseProbe() = default;
};

// The slot order is fixed by the interface declaration in vst3_abi.h, not by the order of
// overrides in this struct. The test therefore checks the header, not the probe.
struct FactoryProbe final : Probe<IPluginFactory3> {
    PROBE(tresult, getFactoryInfo, PFactoryInfo*)
    PROBE(int32, countClasses)
    PROBE(tresult, getClassInfo, int32, PClassInfo*)
    PROBE(tresult, createInstance, FIDString, FIDString, void**)
    PROBE(tresult, getClassInfo2, int32, PClassInfo2*)
    PROBE(tresult, getClassInfoUnicode, int32, PClassInfoW*)
    PROBE(tresult, setHostContext, FUnknown*)
};

// The table expects these nine methods at slots 5 through 13, after the two from PluginBaseProbe,
// which gives 14 entries in all.
struct ComponentProbe final : PluginBaseProbe<IComponent> {
    PROBE(tresult, getControllerClassId, TUID)
    PROBE(tresult, setIoMode, IoMode)
    PROBE(int32, getBusCount, MediaType, BusDirection)
    PROBE(tresult, getBusInfo, MediaType, BusDirection, int32, BusInfo&)
    PROBE(tresult, getRoutingInfo, RoutingInfo&, RoutingInfo&)
    PROBE(tresult, activateBus, MediaType, BusDirection, int32, TBool)
    PROBE(tresult, setActive, TBool)
    PROBE(tresult, setState, IBStream*)
    PROBE(tresult, getState, IBStream*)
};

// IAudioProcessor builds directly on Probe, so its own methods run from setBusArrangements at slot
// 3 to getTailSamples at slot 10.
struct ProcessorProbe final : Probe<IAudioProcessor> {
    PROBE(tresult, setBusArrangements, SpeakerArrangement*, int32, SpeakerArrangement*, int32)
    PROBE(tresult, getBusArrangement, BusDirection, int32, SpeakerArrangement&)
    PROBE(tresult, canProcessSampleSize, int32)
    PROBE(uint32, getLatencySamples)
    PROBE(tresult, setupProcessing, ProcessSetup&)
    PROBE(tresult, setProcessing, TBool)
    PROBE(tresult, process, ProcessData&)
    PROBE(uint32, getTailSamples)
};

struct ContextRequirementsProbe final : Probe<IProcessContextRequirements> {
    PROBE(uint32, getProcessContextRequirements)
};

// The thirteen methods here take slots 5 through 17, with createView last at slot 17, which
// matches the 18 names in the IEditController row.
struct ControllerProbe final : PluginBaseProbe<IEditController> {
    PROBE(tresult, setComponentState, IBStream*)
    PROBE(tresult, setState, IBStream*)
    PROBE(tresult, getState, IBStream*)
    PROBE(int32, getParameterCount)
    PROBE(tresult, getParameterInfo, int32, ParameterInfo&)
    PROBE(tresult, getParamStringByValue, ParamID, ParamValue, String128)
    PROBE(tresult, getParamValueByString, ParamID, TChar*, ParamValue&)
    PROBE(ParamValue, normalizedParamToPlain, ParamID, ParamValue)
    PROBE(ParamValue, plainParamToNormalized, ParamID, ParamValue)
    PROBE(ParamValue, getParamNormalized, ParamID)
    PROBE(tresult, setParamNormalized, ParamID, ParamValue)
    PROBE(tresult, setComponentHandler, IComponentHandler*)
    PROBE(IPlugView*, createView, FIDString)
};

struct Controller2Probe final : Probe<IEditController2> {
    PROBE(tresult, setKnobMode, int32)
    PROBE(tresult, openHelp, TBool)
    PROBE(tresult, openAboutBox, TBool)
};

struct MidiMappingProbe final : Probe<IMidiMapping> {
    PROBE(tresult, getMidiControllerAssignment, int32, int16, CtrlNumber, ParamID&)
};

struct ConnectionProbe final : Probe<IConnectionPoint> {
    PROBE(tresult, connect, IConnectionPoint*)
    PROBE(tresult, disconnect, IConnectionPoint*)
    PROBE(tresult, notify, IMessage*)
};

// setMessageID returns void, so it goes through the empty branch of zero.
struct MessageProbe final : Probe<IMessage> {
    PROBE(FIDString, getMessageID)
    PROBE(void, setMessageID, FIDString)
    PROBE(IAttributeList*, getAttributes)
};

struct AttributesProbe final : Probe<IAttributeList> {
    PROBE(tresult, setInt, AttrID, int64)
    PROBE(tresult, getInt, AttrID, int64&)
    PROBE(tresult, setFloat, AttrID, double)
    PROBE(tresult, getFloat, AttrID, double&)
    PROBE(tresult, setString, AttrID, const TChar*)
    PROBE(tresult, getString, AttrID, TChar*, uint32)
    PROBE(tresult, setBinary, AttrID, const void*, uint32)
    PROBE(tresult, getBinary, AttrID, const void*&, uint32&)
};

struct StreamProbe final : Probe<IBStream> {
    PROBE(tresult, read, void*, int32, int32*)
    PROBE(tresult, write, void*, int32, int32*)
    PROBE(tresult, seek, int64, int32, int64*)
    PROBE(tresult, tell, int64*)
};

struct SizeableProbe final : Probe<ISizeableStream> {
    PROBE(tresult, getStreamSize, int64&)
    PROBE(tresult, setStreamSize, int64)
};

struct HandlerProbe final : Probe<IComponentHandler> {
    PROBE(tresult, beginEdit, ParamID)
    PROBE(tresult, performEdit, ParamID, ParamValue)
    PROBE(tresult, endEdit, ParamID)
    PROBE(tresult, restartComponent, int32)
};

struct Handler2Probe final : Probe<IComponentHandler2> {
    PROBE(tresult, setDirty, TBool)
    PROBE(tresult, requestOpenEditor, FIDString)
    PROBE(tresult, startGroupEdit)
    PROBE(tresult, finishGroupEdit)
};

// createInstance has the same name as the factory's method but a different signature. Names are
// only compared within one interface's row, so the repeat does no harm.
struct HostApplicationProbe final : Probe<IHostApplication> {
    PROBE(tresult, getName, String128)
    PROBE(tresult, createInstance, TUID, TUID, void**)
};

// getParameterCount here sits at slot 3, while on ControllerProbe it sits at slot 8. Each row is
// checked against its own object's vtable.
struct ChangesProbe final : Probe<IParameterChanges> {
    PROBE(int32, getParameterCount)
    PROBE(IParamValueQueue*, getParameterData, int32)
    PROBE(IParamValueQueue*, addParameterData, const ParamID&, int32&)
};

struct QueueProbe final : Probe<IParamValueQueue> {
    PROBE(ParamID, getParameterId)
    PROBE(int32, getPointCount)
    PROBE(tresult, getPoint, int32, int32&, ParamValue&)
    PROBE(tresult, addPoint, int32, ParamValue, int32&)
};

struct EventListProbe final : Probe<IEventList> {
    PROBE(int32, getEventCount)
    PROBE(tresult, getEvent, int32, Event&)
    PROBE(tresult, addEvent, Event&)
};

// The view has twelve methods of its own, at slots 3 through 14. This is the longest list after
// the controller's.
struct ViewProbe final : Probe<IPlugView> {
    PROBE(tresult, isPlatformTypeSupported, FIDString)
    PROBE(tresult, attached, void*, FIDString)
    PROBE(tresult, removed)
    PROBE(tresult, onWheel, float)
    PROBE(tresult, onKeyDown, char16, int16, int16)
    PROBE(tresult, onKeyUp, char16, int16, int16)
    PROBE(tresult, getSize, ViewRect*)
    PROBE(tresult, onSize, ViewRect*)
    PROBE(tresult, onFocus, TBool)
    PROBE(tresult, setFrame, IPlugFrame*)
    PROBE(tresult, canResize)
    PROBE(tresult, checkSizeConstraint, ViewRect*)
};

struct FrameProbe final : Probe<IPlugFrame> {
    PROBE(tresult, resizeView, IPlugView*, ViewRect*)
};

struct ScaleProbe final : Probe<IPlugViewContentScaleSupport> {
    PROBE(tresult, setContentScaleFactor, ScaleFactor)
};

struct RunLoopProbe final : Probe<IRunLoop> {
    PROBE(tresult, registerEventHandler, IEventHandler*, FileDescriptor)
    PROBE(tresult, unregisterEventHandler, IEventHandler*)
    PROBE(tresult, registerTimer, ITimerHandler*, TimerInterval)
    PROBE(tresult, unregisterTimer, ITimerHandler*)
};

struct EventHandlerProbe final : Probe<IEventHandler> {
    PROBE(void, onFDIsSet, FileDescriptor)
};

// onTimer returns void, so this probe uses the empty branch of zero.
struct TimerHandlerProbe final : Probe<ITimerHandler> {
    PROBE(void, onTimer)
};

struct PresentationLatencyProbe final : Probe<IAudioPresentationLatency> {
    PROBE(tresult, setAudioPresentationLatencySamples, BusDirection, int32, uint32)
};

struct BusActivationProbe final : Probe<IComponentHandlerBusActivation> {
    PROBE(tresult, requestBusActivation, MediaType, BusDirection, int32, TBool)
};

struct InterfaceSupportProbe final : Probe<IPlugInterfaceSupport> {
    PROBE(tresult, isPlugInterfaceSupported, const TUID)
};

// getAttributes sits at slot 4 here and at slot 5 in IMessage. Each position is checked against
// that object's own vtable.
struct StreamAttributesProbe final : Probe<IStreamAttributes> {
    PROBE(tresult, getFileName, String128)
    PROBE(IAttributeList*, getAttributes)
};

#undef PROBE

// Calls slot `slot` of the object's vtable with nothing but the object; the
// probes read no argument, so the call is the same whatever the signature.
std::string name_at(FUnknown* object, int slot) {
    // Clearing first means that a slot which reaches a function that never sets g_hit returns an
    // empty string, not the name left over from the previous call.
    g_hit.clear();
    // Reads the vtable pointer stored at the object's address, as in the COM-style layout the
    // declarations use. table[slot] is the function address held in that slot.
    void** table = *reinterpret_cast<void***>(object);
    // Passes the object as the only argument, which serves as the method's `this`. For example,
    // name_at(&view, 5) calls the sixth entry, which should set "removed".
    reinterpret_cast<void (*)(FUnknown*)>(table[slot])(object);
    // Returns a copy, so the next call clearing g_hit does not change a value the caller already
    // holds.
    return g_hit;
}

// One row of the reference table: the interface label used in failure messages, the probe to call
// through, and the expected method names in slot order.
struct Expected {
    const char* interface;
    // Points at the same storage as the probe declared in the test body. That storage must stay
    // alive while the row is checked.
    FUnknown* object;
    // Only the listed slots are called. Entries past the end of the list are never checked.
    std::vector<const char*> slots;  // from slot 0
};

TEST(Vst3AbiSlots, EveryInterfaceHasTheReferenceSlots) {
    // The probes are stack objects that live for the whole test. The rows keep only raw pointers
    // to them.
    FactoryProbe factory;
    ComponentProbe component;
    ProcessorProbe processor;
    ContextRequirementsProbe requirements;
    ControllerProbe controller;
    Controller2Probe controller2;
    MidiMappingProbe midi;
    ConnectionProbe connection;
    MessageProbe message;
    AttributesProbe attributes;
    StreamProbe stream;
    SizeableProbe sizeable;
    HandlerProbe handler;
    Handler2Probe handler2;
    HostApplicationProbe application;
    ChangesProbe changes;
    QueueProbe queue;
    EventListProbe events;
    ViewProbe view;
    FrameProbe frame;
    ScaleProbe scale;
    RunLoopProbe run_loop;
    EventHandlerProbe event_handler;
    TimerHandlerProbe timer_handler;
    PresentationLatencyProbe presentation;
    BusActivationProbe bus_activation;
    InterfaceSupportProbe interface_support;
    StreamAttributesProbe stream_attributes;

    // Each row lists FUnknown's three methods first and then the interface's own methods in their
    // expected slot order.
    const Expected table[] = {
        {"IPluginFactory3", &factory,
         {"queryInterface", "addRef", "release", "getFactoryInfo", "countClasses", "getClassInfo", "createInstance",
          "getClassInfo2", "getClassInfoUnicode", "setHostContext"}},
        {"IComponent", &component,
         {"queryInterface", "addRef", "release", "initialize", "terminate", "getControllerClassId", "setIoMode",
          "getBusCount", "getBusInfo", "getRoutingInfo", "activateBus", "setActive", "setState", "getState"}},
        {"IAudioProcessor", &processor,
         {"queryInterface", "addRef", "release", "setBusArrangements", "getBusArrangement", "canProcessSampleSize",
          "getLatencySamples", "setupProcessing", "setProcessing", "process", "getTailSamples"}},
        {"IProcessContextRequirements", &requirements,
         {"queryInterface", "addRef", "release", "getProcessContextRequirements"}},
        {"IEditController", &controller,
         {"queryInterface", "addRef", "release", "initialize", "terminate", "setComponentState", "setState",
          "getState", "getParameterCount", "getParameterInfo", "getParamStringByValue", "getParamValueByString",
          "normalizedParamToPlain", "plainParamToNormalized", "getParamNormalized", "setParamNormalized",
          "setComponentHandler", "createView"}},
        {"IEditController2", &controller2, {"queryInterface", "addRef", "release", "setKnobMode", "openHelp", "openAboutBox"}},
        {"IMidiMapping", &midi, {"queryInterface", "addRef", "release", "getMidiControllerAssignment"}},
        {"IConnectionPoint", &connection, {"queryInterface", "addRef", "release", "connect", "disconnect", "notify"}},
        {"IMessage", &message, {"queryInterface", "addRef", "release", "getMessageID", "setMessageID", "getAttributes"}},
        {"IAttributeList", &attributes,
         {"queryInterface", "addRef", "release", "setInt", "getInt", "setFloat", "getFloat", "setString", "getString",
          "setBinary", "getBinary"}},
        {"IBStream", &stream, {"queryInterface", "addRef", "release", "read", "write", "seek", "tell"}},
        {"ISizeableStream", &sizeable, {"queryInterface", "addRef", "release", "getStreamSize", "setStreamSize"}},
        {"IComponentHandler", &handler,
         {"queryInterface", "addRef", "release", "beginEdit", "performEdit", "endEdit", "restartComponent"}},
        {"IComponentHandler2", &handler2,
         {"queryInterface", "addRef", "release", "setDirty", "requestOpenEditor", "startGroupEdit", "finishGroupEdit"}},
        {"IHostApplication", &application, {"queryInterface", "addRef", "release", "getName", "createInstance"}},
        {"IParameterChanges", &changes,
         {"queryInterface", "addRef", "release", "getParameterCount", "getParameterData", "addParameterData"}},
        {"IParamValueQueue", &queue,
         {"queryInterface", "addRef", "release", "getParameterId", "getPointCount", "getPoint", "addPoint"}},
        {"IEventList", &events, {"queryInterface", "addRef", "release", "getEventCount", "getEvent", "addEvent"}},
        {"IPlugView", &view,
         {"queryInterface", "addRef", "release", "isPlatformTypeSupported", "attached", "removed", "onWheel",
          "onKeyDown", "onKeyUp", "getSize", "onSize", "onFocus", "setFrame", "canResize", "checkSizeConstraint"}},
        {"IPlugFrame", &frame, {"queryInterface", "addRef", "release", "resizeView"}},
        {"IPlugViewContentScaleSupport", &scale, {"queryInterface", "addRef", "release", "setContentScaleFactor"}},
        {"IRunLoop", &run_loop,
         {"queryInterface", "addRef", "release", "registerEventHandler", "unregisterEventHandler", "registerTimer",
          "unregisterTimer"}},
        {"IEventHandler", &event_handler, {"queryInterface", "addRef", "release", "onFDIsSet"}},
        {"ITimerHandler", &timer_handler, {"queryInterface", "addRef", "release", "onTimer"}},
        {"IAudioPresentationLatency", &presentation,
         {"queryInterface", "addRef", "release", "setAudioPresentationLatencySamples"}},
        {"IComponentHandlerBusActivation", &bus_activation,
         {"queryInterface", "addRef", "release", "requestBusActivation"}},
        {"IPlugInterfaceSupport", &interface_support, {"queryInterface", "addRef", "release", "isPlugInterfaceSupported"}},
        {"IStreamAttributes", &stream_attributes, {"queryInterface", "addRef", "release", "getFileName", "getAttributes"}},
    };
    // Every row is checked, even after a failure, because EXPECT_EQ records the failure and the
    // loop continues.
    for (const Expected& e : table) {
        // EXPECT_EQ compares the returned std::string with a const char*, so it checks contents,
        // not pointers. A failure is labelled with the interface and slot, for example "IPlugView
        // slot 5".
        for (std::size_t slot = 0; slot < e.slots.size(); ++slot)
            EXPECT_EQ(name_at(e.object, static_cast<int>(slot)), e.slots[slot]) << e.interface << " slot " << slot;
    }
}

}  // namespace
}  // namespace korvane::vst3

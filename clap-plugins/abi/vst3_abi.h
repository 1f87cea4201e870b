/*
 * Declares the VST3 binary interface as plain C++ types: fixed-width aliases, result codes,
 * 16-byte interface ids, the structures hosts pass by pointer or reference, the abstract
 * interfaces and the flag and enum constants. An interface id is built at compile time from four
 * 32-bit words by make_uid, which lays the bytes out in the order the target platform uses. Each
 * class keeps its id in a static constexpr Uid, and same_uid compares raw 16-byte ids. Nothing
 * here runs at load time beyond constants. The pins namespace turns each size, offset, alignment,
 * id byte order and host-visible constant into a static_assert, so drift stops the build.
 */
#pragma once
// The VST3 binary interface as this project uses it: basic types, result
// codes, interface ids, the interfaces (plain abstract classes, one vptr,
// slots in declaration order, no virtual destructors), the structures and
// the constants. Sizes, offsets and ids are pinned at the end of this file;
// vtable slots by vst3_abi_slot_test.cpp.
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// Placed on every interface method, so one set of declarations fixes the calling convention on
// Windows and leaves it as default elsewhere. Changing it changes how every host call passes its
// arguments.
#define KORVANE_VST3_API __stdcall
#else
#define KORVANE_VST3_API
#endif

namespace korvane::vst3 {

// ---- Basic types --------------------------------------------------------

// Fundamental types, not the C library's: the same widths on LP64 and LLP64.
using int8 = signed char;
using uint8 = unsigned char;
using int16 = short;
using uint16 = unsigned short;
using int32 = int;
using uint32 = unsigned int;
using int64 = long long;
using uint64 = unsigned long long;

using tresult = int32;
using TBool = uint8;
using char16 = char16_t;
using TChar = char16;
using String128 = TChar[128];
using TUID = char[16];
using FIDString = const char*;
using CString = const char*;
using ParamID = uint32;
using ParamValue = double;
using SpeakerArrangement = uint64;
using TSamples = int64;
using TQuarterNotes = double;
using SampleRate = double;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using ProgramListID = int32;
using CtrlNumber = int16;
using NoteExpressionTypeID = uint32;
using NoteExpressionValue = double;
using AttrID = const char*;
using FileDescriptor = int;
using TimerInterval = uint64;
using ScaleFactor = float;

// All 32 bits set, the same number as CLAP_INVALID_ID (0xFFFFFFFF).
inline constexpr ParamID kNoParamId = 0xFFFFFFFFu;
// The largest id with the top bit clear, 2^31 - 1.
inline constexpr ParamID kMaxParamId = 0x7FFFFFFFu;

// ---- Result codes -------------------------------------------------------

#if defined(_WIN32)
inline constexpr tresult kNoInterface = static_cast<tresult>(0x80004002u);
// kResultOk and kResultTrue are both 0 and kResultFalse is 1. A tresult must therefore be compared
// with kResultOk, not used as a bool: kResultTrue converts to false.
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = kResultOk;
inline constexpr tresult kResultFalse = 1;
// These are 32-bit patterns with the top bit set, cast from unsigned literals that do not fit
// int32, so each one is negative as a tresult.
inline constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057u);
inline constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001u);
inline constexpr tresult kInternalError = static_cast<tresult>(0x80004005u);
inline constexpr tresult kNotInitialized = static_cast<tresult>(0x8000FFFFu);
inline constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000Eu);
#else
// Off Windows the failures are -1 and 2 through 6; the pins at the end assert each of these exact
// numbers.
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = kResultOk;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;
#endif

// ---- Identifiers ----------------------------------------------------------

// A TUID as a value. Its bytes come from the four declared words: big-endian
// each on Linux; the COM GUID layout on Windows.
struct Uid {
    // Wraps the array in a struct so an id can be returned from constexpr functions, copied, and
    // held as a static constexpr member, none of which a bare TUID array allows. Code that needs a
    // TUID passes .bytes.
    char bytes[16];
};

// Extracts the byte that sits shift bits up: byte_of(0xE831FF31, 24) is 0xE8 and
// byte_of(0xE831FF31, 0) is 0x31. The cast through uint8 keeps only those eight bits before the
// conversion to char.
constexpr char byte_of(uint32 word, int shift) { return static_cast<char>(static_cast<uint8>(word >> shift)); }

// Each word goes out most significant byte first, in call order. For example, l1 = 0xE831FF31
// gives bytes E8 31 FF 31.
constexpr Uid uid_in_word_order(uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
    return {{byte_of(l1, 24), byte_of(l1, 16), byte_of(l1, 8), byte_of(l1, 0),    //
             byte_of(l2, 24), byte_of(l2, 16), byte_of(l2, 8), byte_of(l2, 0),    //
             byte_of(l3, 24), byte_of(l3, 16), byte_of(l3, 8), byte_of(l3, 0),    //
             byte_of(l4, 24), byte_of(l4, 16), byte_of(l4, 8), byte_of(l4, 0)}};
}

// l1 goes out low byte first, and l2 as two 16-bit halves, each low byte first; l3 and l4 keep
// word order. With l1 = 0xE831FF31 and l2 = 0xF2D54301 the first eight bytes are 31 FF 31 E8 D5 F2
// 01 43, as kComponentInComOrder records.
constexpr Uid uid_in_com_order(uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
    return {{byte_of(l1, 0), byte_of(l1, 8), byte_of(l1, 16), byte_of(l1, 24),    //
             byte_of(l2, 16), byte_of(l2, 24), byte_of(l2, 0), byte_of(l2, 8),    //
             byte_of(l3, 24), byte_of(l3, 16), byte_of(l3, 8), byte_of(l3, 0),    //
             byte_of(l4, 24), byte_of(l4, 16), byte_of(l4, 8), byte_of(l4, 0)}};
}

// The preprocessor picks the order, so the whole build uses one byte layout for every iid. Bytes
// built in the other order would not compare equal.
constexpr Uid make_uid(uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
#if defined(_WIN32)
    return uid_in_com_order(l1, l2, l3, l4);
#else
    return uid_in_word_order(l1, l2, l3, l4);
#endif
}

// Compares exactly 16 bytes and does not stop at a zero byte, since zero is a legal byte inside an
// id. Both pointers must reach 16 readable bytes. Being constexpr, it also serves the compile-time
// pins.
constexpr bool same_uid(const char* a, const char* b) {
    for (int i = 0; i < 16; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// ---- Structures -------------------------------------------------------------

struct PFactoryInfo {
    // Three char arrays end to end, 64 + 256 + 128 = 448 bytes, then flags at 448 for a total of
    // 452 with 4-byte alignment.
    char vendor[64];
    char url[256];
    char email[128];
    int32 flags;
};

// cid fills 16 bytes, so cardinality lands at 16, category at 20, and name runs from 52 to the end
// at 116.
struct PClassInfo {
    TUID cid;
    int32 cardinality;
    char category[32];
    char name[64];
};

// Starts with PClassInfo's four fields at the same offsets, then classFlags at 116 and four more
// char arrays.
struct PClassInfo2 {
    TUID cid;
    int32 cardinality;
    char category[32];
    char name[64];
    uint32 classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

// Same fields as PClassInfo2, but name, vendor, version and sdkVersion are char16, twice as wide.
// classFlags therefore moves from 116 to 52 + 64 × 2 = 180, and the struct grows to 696.
struct PClassInfoW {
    TUID cid;
    int32 cardinality;
    char category[32];
    char16 name[64];
    uint32 classFlags;
    char subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

// name is a 256-byte String128 starting at 12, so busType lands at 268 and flags at 272.
struct BusInfo {
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

// Three int32 take 12 bytes; sampleRate needs 8-byte alignment, so it sits at 16 and the struct is
// 24.
struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

// silenceFlags is 64-bit, so 4 bytes of padding follow numChannels. The anonymous union puts the
// 32-bit and 64-bit channel pointer arrays at the same offset, 16, so a buffer carries one or the
// other.
struct AudioBusBuffers {
    int32 numChannels;
    uint64 silenceFlags;
    union {
        float** channelBuffers32;
        double** channelBuffers64;
    };
};

// Two bytes and an int16 make 4 bytes with 2-byte alignment, the size ProcessContext places at 88.
struct Chord {
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

struct FrameRate {
    uint32 framesPerSecond;
    uint32 flags;
};

// state is followed by 4 bytes of padding, so sampleRate sits at 8. After the int32 pair at 80 and
// 84, chord lands at 88, smpteOffsetSubframes at 92, frameRate at 96 and samplesToNextClock at
// 104. Tail padding then brings the struct to 112.
struct ProcessContext {
    uint32 state;
    double sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;
    TSamples continousTimeSamples;
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};

// Declared ahead so ProcessData can hold pointers to them before their definitions below.
class IParameterChanges;
class IEventList;

// Five int32 take 20 bytes, so inputs is padded to 24. Seven pointers then follow at 8-byte steps
// to processContext at 72, giving 80.
struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

// 2- and 4-byte fields with no padding: channel and pitch share the first 4 bytes, and noteId ends
// at 20.
struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;
    int32 length;
    int32 noteId;
};

// tuning comes last here but third in NoteOnEvent, so code moving values between the two must
// match fields by name, not by position.
struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

// size and type fill 8 bytes, so the bytes pointer lands on 8 without padding.
struct DataEvent {
    uint32 size;
    uint32 type;
    const uint8* bytes;
};

struct PolyPressureEvent {
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};

// value is a double, which makes the struct 8-aligned and 16 bytes.
struct NoteExpressionValueEvent {
    NoteExpressionTypeID typeId;
    int32 noteId;
    NoteExpressionValue value;
};

// textLen at 8 is followed by 4 bytes of padding so text lands at 16. At 24 bytes this is Event's
// largest union member.
struct NoteExpressionTextEvent {
    NoteExpressionTypeID typeId;
    int32 noteId;
    uint32 textLen;
    const TChar* text;
};

// Three int16 and a uint16 fill exactly 8 bytes, putting text at 8.
struct ChordEvent {
    int16 root;
    int16 bassNote;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

// Here textLen ends at 6, so 2 bytes of padding bring text to 8.
struct ScaleEvent {
    int16 root;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

// Four one-byte fields with alignment 1.
struct LegacyMIDICCOutEvent {
    uint8 controlNumber;
    int8 channel;
    int8 value;
    int8 value2;
};

// flags and type are two uint16 at 16 and 18. The union needs 8-byte alignment, so it starts at
// 24, and its largest member, 24 bytes, makes Event 48. type holds an EventTypes value naming
// which union member the event carries.
struct Event {
    int32 busIndex;
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    uint16 type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
        ChordEvent chord;
        ScaleEvent scale;
        LegacyMIDICCOutEvent midiCCOut;
    };
};

// After the 4-byte id, the three 256-byte titles span 4 to 772. defaultNormalizedValue at 776 is
// 8-aligned after stepCount, and unitId and flags close the struct at 792.
struct ParameterInfo {
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

// name runs from 8 to 264, then programListId; 268 bytes with alignment 4.
struct UnitInfo {
    UnitID id;
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};

// name runs from 4 to 260, leaving programCount at 260.
struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32 programCount;
};

// Four int32 edges, 16 bytes; getSize, onSize and resizeView pass this by pointer.
struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};

// ---- Interfaces ---------------------------------------------------------------

class FUnknown {
public:
    virtual tresult KORVANE_VST3_API queryInterface(const TUID interfaceId, void** obj) = 0;
    virtual uint32 KORVANE_VST3_API addRef() = 0;
    virtual uint32 KORVANE_VST3_API release() = 0;
    // A static constexpr member adds nothing to the object, so the interface stays one pointer in
    // size. Each derived class declares its own iid, which hides this one, so Class::iid names
    // that class's id.
    static constexpr Uid iid = make_uid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);

protected:
    // Protected and non-virtual: no destructor slots enter the vtable, and deleting through an
    // interface pointer does not compile, so lifetime is left to addRef and release.
    ~FUnknown() = default;
};

class IBStream : public FUnknown {
public:
    // After FUnknown's three slots, read is slot 3, write 4, seek 5 and tell 6.
    virtual tresult KORVANE_VST3_API read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult KORVANE_VST3_API write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult KORVANE_VST3_API seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult KORVANE_VST3_API tell(int64* pos) = 0;
    static constexpr Uid iid = make_uid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

protected:
    ~IBStream() = default;
};

class ISizeableStream : public FUnknown {
public:
    // References pass as pointers at the binary level, so these two methods take slots 3 and 4
    // like any other.
    virtual tresult KORVANE_VST3_API getStreamSize(int64& size) = 0;
    virtual tresult KORVANE_VST3_API setStreamSize(int64 size) = 0;
    static constexpr Uid iid = make_uid(0x04F9549E, 0xE02F4E6E, 0x87E86A87, 0x47F4E17F);

protected:
    ~ISizeableStream() = default;
};

class IPluginBase : public FUnknown {
public:
    // initialize and terminate are slots 3 and 4 in every interface built on IPluginBase.
    virtual tresult KORVANE_VST3_API initialize(FUnknown* context) = 0;
    virtual tresult KORVANE_VST3_API terminate() = 0;
    static constexpr Uid iid = make_uid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);

protected:
    ~IPluginBase() = default;
};

class IPluginFactory : public FUnknown {
public:
    // getFactoryInfo is slot 3, countClasses 4, getClassInfo 5 and createInstance 6.
    virtual tresult KORVANE_VST3_API getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 KORVANE_VST3_API countClasses() = 0;
    virtual tresult KORVANE_VST3_API getClassInfo(int32 index, PClassInfo* info) = 0;
    virtual tresult KORVANE_VST3_API createInstance(FIDString cid, FIDString interfaceId, void** obj) = 0;
    static constexpr Uid iid = make_uid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);

protected:
    ~IPluginFactory() = default;
};

class IPluginFactory2 : public IPluginFactory {
public:
    // Single inheritance keeps one vptr and appends, so getClassInfo2 is slot 7, right after
    // createInstance.
    virtual tresult KORVANE_VST3_API getClassInfo2(int32 index, PClassInfo2* info) = 0;
    static constexpr Uid iid = make_uid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);

protected:
    ~IPluginFactory2() = default;
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    // getClassInfoUnicode is slot 8 and setHostContext 9, after IPluginFactory2's slots.
    virtual tresult KORVANE_VST3_API getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult KORVANE_VST3_API setHostContext(FUnknown* context) = 0;
    static constexpr Uid iid = make_uid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);

protected:
    ~IPluginFactory3() = default;
};

class IComponent : public IPluginBase {
public:
    // After initialize and terminate at 3 and 4, getControllerClassId is slot 5, and the list runs
    // to getState at 13.
    virtual tresult KORVANE_VST3_API getControllerClassId(TUID classId) = 0;
    virtual tresult KORVANE_VST3_API setIoMode(IoMode mode) = 0;
    virtual int32 KORVANE_VST3_API getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult KORVANE_VST3_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    virtual tresult KORVANE_VST3_API getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult KORVANE_VST3_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    virtual tresult KORVANE_VST3_API setActive(TBool state) = 0;
    virtual tresult KORVANE_VST3_API setState(IBStream* state) = 0;
    virtual tresult KORVANE_VST3_API getState(IBStream* state) = 0;
    static constexpr Uid iid = make_uid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);

protected:
    ~IComponent() = default;
};

class IAudioProcessor : public FUnknown {
public:
    // Derives straight from FUnknown, so this is slot 3 and getTailSamples is slot 10.
    virtual tresult KORVANE_VST3_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                        SpeakerArrangement* outputs, int32 numOuts) = 0;
    virtual tresult KORVANE_VST3_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    virtual tresult KORVANE_VST3_API canProcessSampleSize(int32 symbolicSampleSize) = 0;
    // Returns a sample count, not a tresult, as does getTailSamples.
    virtual uint32 KORVANE_VST3_API getLatencySamples() = 0;
    virtual tresult KORVANE_VST3_API setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult KORVANE_VST3_API setProcessing(TBool state) = 0;
    // Receives the whole ProcessData block by reference, the 80-byte layout pinned below.
    virtual tresult KORVANE_VST3_API process(ProcessData& data) = 0;
    virtual uint32 KORVANE_VST3_API getTailSamples() = 0;
    static constexpr Uid iid = make_uid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

protected:
    ~IAudioProcessor() = default;
};

class IProcessContextRequirements : public FUnknown {
public:
    virtual uint32 KORVANE_VST3_API getProcessContextRequirements() = 0;
    static constexpr Uid iid = make_uid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);

protected:
    ~IProcessContextRequirements() = default;
};

class IAudioPresentationLatency : public FUnknown {
public:
    virtual tresult KORVANE_VST3_API setAudioPresentationLatencySamples(BusDirection dir, int32 busIndex,
                                                                        uint32 latencyInSamples) = 0;
    static constexpr Uid iid = make_uid(0x309ECE78, 0xEB7D4FAE, 0x8B2225D9, 0x09FD08B6);

protected:
    ~IAudioPresentationLatency() = default;
};

class IParamValueQueue : public FUnknown {
public:
    // getParameterId is slot 3, getPointCount 4, getPoint 5, addPoint 6.
    virtual ParamID KORVANE_VST3_API getParameterId() = 0;
    virtual int32 KORVANE_VST3_API getPointCount() = 0;
    // The results come back through references, so callers pass writable variables.
    virtual tresult KORVANE_VST3_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    virtual tresult KORVANE_VST3_API addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
    static constexpr Uid iid = make_uid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);

protected:
    ~IParamValueQueue() = default;
};

class IParameterChanges : public FUnknown {
public:
    virtual int32 KORVANE_VST3_API getParameterCount() = 0;
    // Returns a raw interface pointer rather than a tresult.
    virtual IParamValueQueue* KORVANE_VST3_API getParameterData(int32 index) = 0;
    // The id arrives by const reference, which is a pointer at the binary level, and index is
    // written back through a reference.
    virtual IParamValueQueue* KORVANE_VST3_API addParameterData(const ParamID& id, int32& index) = 0;
    static constexpr Uid iid = make_uid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);

protected:
    ~IParameterChanges() = default;
};

class IEventList : public FUnknown {
public:
    virtual int32 KORVANE_VST3_API getEventCount() = 0;
    // Fills a 48-byte Event through a reference.
    virtual tresult KORVANE_VST3_API getEvent(int32 index, Event& e) = 0;
    virtual tresult KORVANE_VST3_API addEvent(Event& e) = 0;
    static constexpr Uid iid = make_uid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);

protected:
    ~IEventList() = default;
};

class IComponentHandler : public FUnknown {
public:
    virtual tresult KORVANE_VST3_API beginEdit(ParamID id) = 0;
    virtual tresult KORVANE_VST3_API performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult KORVANE_VST3_API endEdit(ParamID id) = 0;
    // flags is an int32 bit set, like the single-bit RestartFlags below.
    virtual tresult KORVANE_VST3_API restartComponent(int32 flags) = 0;
    static constexpr Uid iid = make_uid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);

protected:
    ~IComponentHandler() = default;
};

// A separate FUnknown derivation, so setDirty is slot 3 here, not slot 7.
class IComponentHandler2 : public FUnknown {
public:
    virtual tresult KORVANE_VST3_API setDirty(TBool state) = 0;
    virtual tresult KORVANE_VST3_API requestOpenEditor(FIDString name) = 0;
    virtual tresult KORVANE_VST3_API startGroupEdit() = 0;
    virtual tresult KORVANE_VST3_API finishGroupEdit() = 0;
    static constexpr Uid iid = make_uid(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);

protected:
    ~IComponentHandler2() = default;
};

class IComponentHandlerBusActivation : public FUnknown {
public:
    virtual tresult KORVANE_VST3_API requestBusActivation(MediaType type, BusDirection dir, int32 index,
                                                          TBool state) = 0;
    static constexpr Uid iid = make_uid(0x067D02C1, 0x5B4E274D, 0xA92D90FD, 0x6EAF7240);

protected:
    ~IComponentHandlerBusActivation() = default;
};

// Declared ahead so createView can return it.
class IPlugView;

class IEditController : public IPluginBase {
public:
    // Slots run from setComponentState at 5 to createView at 17, thirteen methods after
    // IPluginBase's.
    virtual tresult KORVANE_VST3_API setComponentState(IBStream* state) = 0;
    virtual tresult KORVANE_VST3_API setState(IBStream* state) = 0;
    virtual tresult KORVANE_VST3_API getState(IBStream* state) = 0;
    virtual int32 KORVANE_VST3_API getParameterCount() = 0;
    virtual tresult KORVANE_VST3_API getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    // A String128 parameter decays to TChar*, so the callee sees only a pointer; the 128-unit
    // capacity is not passed along.
    virtual tresult KORVANE_VST3_API getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                                           String128 string) = 0;
    virtual tresult KORVANE_VST3_API getParamValueByString(ParamID id, TChar* string,
                                                           ParamValue& valueNormalized) = 0;
    // These return a ParamValue directly, with no result code.
    virtual ParamValue KORVANE_VST3_API normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue KORVANE_VST3_API plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue KORVANE_VST3_API getParamNormalized(ParamID id) = 0;
    virtual tresult KORVANE_VST3_API setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult KORVANE_VST3_API setComponentHandler(IComponentHandler* handler) = 0;
    virtual IPlugView* KORVANE_VST3_API createView(FIDString name) = 0;
    static constexpr Uid iid = make_uid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);

protected:
    ~IEditController() = default;
};

class IEditController2 : public FUnknown {
public:
    // Despite the name this derives from FUnknown, not IEditController, so setKnobMode is slot 3.
    virtual tresult KORVANE_VST3_API setKnobMode(int32 mode) = 0;
    virtual tresult KORVANE_VST3_API openHelp(TBool onlyCheck) = 0;
    virtual tresult KORVANE_VST3_API openAboutBox(TBool onlyCheck) = 0;
    static constexpr Uid iid = make_uid(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);

protected:
    ~IEditController2() = default;
};

class IMidiMapping : public FUnknown {
public:
    // The assigned id comes back through a reference.
    virtual tresult KORVANE_VST3_API getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                                 CtrlNumber midiControllerNumber, ParamID& id) = 0;
    static constexpr Uid iid = make_uid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);

protected:
    ~IMidiMapping() = default;
};

class IAttributeList : public FUnknown {
public:
    virtual tresult KORVANE_VST3_API setInt(AttrID id, int64 value) = 0;
    virtual tresult KORVANE_VST3_API getInt(AttrID id, int64& value) = 0;
    virtual tresult KORVANE_VST3_API setFloat(AttrID id, double value) = 0;
    virtual tresult KORVANE_VST3_API getFloat(AttrID id, double& value) = 0;
    virtual tresult KORVANE_VST3_API setString(AttrID id, const TChar* string) = 0;
    // The size is in bytes, so a buffer of n TChar units is n × 2 bytes.
    virtual tresult KORVANE_VST3_API getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    virtual tresult KORVANE_VST3_API setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    // Pointer and length both come back through references.
    virtual tresult KORVANE_VST3_API getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;
    static constexpr Uid iid = make_uid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);

protected:
    ~IAttributeList() = default;
};

class IStreamAttributes : public FUnknown {
public:
    virtual tresult KORVANE_VST3_API getFileName(String128 name) = 0;
    virtual IAttributeList* KORVANE_VST3_API getAttributes() = 0;
    static constexpr Uid iid = make_uid(0xD6CE2FFC, 0xEFAF4B8C, 0x9E74F1BB, 0x12DA44B4);

protected:
    ~IStreamAttributes() = default;
};

class IMessage : public FUnknown {
public:
    // getMessageID is slot 3, setMessageID 4, getAttributes 5.
    virtual FIDString KORVANE_VST3_API getMessageID() = 0;
    virtual void KORVANE_VST3_API setMessageID(FIDString id) = 0;
    virtual IAttributeList* KORVANE_VST3_API getAttributes() = 0;
    static constexpr Uid iid = make_uid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);

protected:
    ~IMessage() = default;
};

class IConnectionPoint : public FUnknown {
public:
    // Takes another IConnectionPoint, so both sides share this one interface.
    virtual tresult KORVANE_VST3_API connect(IConnectionPoint* other) = 0;
    virtual tresult KORVANE_VST3_API disconnect(IConnectionPoint* other) = 0;
    virtual tresult KORVANE_VST3_API notify(IMessage* message) = 0;
    static constexpr Uid iid = make_uid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);

protected:
    ~IConnectionPoint() = default;
};

class IHostApplication : public FUnknown {
public:
    virtual tresult KORVANE_VST3_API getName(String128 name) = 0;
    // Takes TUID arrays, unlike IPluginFactory::createInstance's FIDString; both decay to char
    // pointers at the binary level.
    virtual tresult KORVANE_VST3_API createInstance(TUID cid, TUID interfaceId, void** obj) = 0;
    static constexpr Uid iid = make_uid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);

protected:
    ~IHostApplication() = default;
};

class IPlugInterfaceSupport : public FUnknown {
public:
    // A single method after FUnknown's three, so it is slot 3.
    virtual tresult KORVANE_VST3_API isPlugInterfaceSupported(const TUID interfaceId) = 0;
    static constexpr Uid iid = make_uid(0x4FB58B9E, 0x9EAA4E0F, 0xAB361C1C, 0xCCB56FEA);

protected:
    ~IPlugInterfaceSupport() = default;
};

// Declared ahead so setFrame can take it.
class IPlugFrame;

class IPlugView : public FUnknown {
public:
    // Twelve methods occupy slots 3 to 14, from isPlatformTypeSupported to checkSizeConstraint.
    virtual tresult KORVANE_VST3_API isPlatformTypeSupported(FIDString type) = 0;
    virtual tresult KORVANE_VST3_API attached(void* parent, FIDString type) = 0;
    virtual tresult KORVANE_VST3_API removed() = 0;
    virtual tresult KORVANE_VST3_API onWheel(float distance) = 0;
    // key is a char16, keyCode and modifiers are int16, the width of KeyModifiers.
    virtual tresult KORVANE_VST3_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult KORVANE_VST3_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult KORVANE_VST3_API getSize(ViewRect* size) = 0;
    virtual tresult KORVANE_VST3_API onSize(ViewRect* newSize) = 0;
    virtual tresult KORVANE_VST3_API onFocus(TBool state) = 0;
    virtual tresult KORVANE_VST3_API setFrame(IPlugFrame* frame) = 0;
    virtual tresult KORVANE_VST3_API canResize() = 0;
    virtual tresult KORVANE_VST3_API checkSizeConstraint(ViewRect* rect) = 0;
    static constexpr Uid iid = make_uid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);

protected:
    ~IPlugView() = default;
};

class IPlugFrame : public FUnknown {
public:
    virtual tresult KORVANE_VST3_API resizeView(IPlugView* view, ViewRect* newSize) = 0;
    static constexpr Uid iid = make_uid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);

protected:
    ~IPlugFrame() = default;
};

class IPlugViewContentScaleSupport : public FUnknown {
public:
    // A float, the ScaleFactor alias, not a double.
    virtual tresult KORVANE_VST3_API setContentScaleFactor(ScaleFactor factor) = 0;
    static constexpr Uid iid = make_uid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);

protected:
    ~IPlugViewContentScaleSupport() = default;
};

class IEventHandler : public FUnknown {
public:
    // Returns void, so the callee has no result code to report; fd is a plain int.
    virtual void KORVANE_VST3_API onFDIsSet(FileDescriptor fd) = 0;
    static constexpr Uid iid = make_uid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);

protected:
    ~IEventHandler() = default;
};

class ITimerHandler : public FUnknown {
public:
    virtual void KORVANE_VST3_API onTimer() = 0;
    static constexpr Uid iid = make_uid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

protected:
    ~ITimerHandler() = default;
};

class IRunLoop : public FUnknown {
public:
    virtual tresult KORVANE_VST3_API registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    virtual tresult KORVANE_VST3_API unregisterEventHandler(IEventHandler* handler) = 0;
    // The interval is a 64-bit count named in milliseconds.
    virtual tresult KORVANE_VST3_API registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult KORVANE_VST3_API unregisterTimer(ITimerHandler* handler) = 0;
    static constexpr Uid iid = make_uid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);

protected:
    ~IRunLoop() = default;
};

// ---- Constants -------------------------------------------------------------------

enum FactoryFlags : int32 {
    // Single bits; 1 << 2 is left unassigned, so kComponentNonDiscardable is 8 and kUnicode 16,
    // values the pins check.
    kClassesDiscardable = 1 << 0,
    kLicenseCheck = 1 << 1,
    kComponentNonDiscardable = 1 << 3,
    kUnicode = 1 << 4,
};

// The int32 maximum, 2^31 - 1.
inline constexpr int32 kManyInstances = 0x7FFFFFFF;
// 18 and 26 characters, so each fits with its terminator in the 32-byte category arrays of the
// class info structs.
inline constexpr const char* kVstAudioEffectClass = "Audio Module Class";
inline constexpr const char* kVstComponentControllerClass = "Component Controller Class";

enum ComponentFlags : uint32 {
    kDistributable = 1 << 0,
    kSimpleModeSupported = 1 << 1,
};

// Each enum's underlying type is the matching alias, so its values pass unchanged where a
// MediaType, BusDirection or BusType is expected.
enum MediaTypes : MediaType { kAudio = 0, kEvent = 1 };
enum BusDirections : BusDirection { kInput = 0, kOutput = 1 };
enum BusTypes : BusType { kMain = 0, kAux = 1 };
enum BusFlags : uint32 { kDefaultActive = 1 << 0, kIsControlVoltage = 1 << 1 };
// IoModes uses IoMode as its underlying type, like the enums above.
enum IoModes : IoMode { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };

inline constexpr uint32 kNoTail = 0;
// Every bit of a uint32 set.
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;

namespace speaker {
// Speaker bits are 64-bit, but the shifts are done in int, which is wide enough because the
// highest here, 1 << 19, is 0x80000.
inline constexpr SpeakerArrangement kL = 1 << 0;
inline constexpr SpeakerArrangement kR = 1 << 1;
inline constexpr SpeakerArrangement kC = 1 << 2;
inline constexpr SpeakerArrangement kLfe = 1 << 3;
inline constexpr SpeakerArrangement kLs = 1 << 4;
inline constexpr SpeakerArrangement kRs = 1 << 5;
inline constexpr SpeakerArrangement kM = 1 << 19;
}  // namespace speaker

namespace arrangement {
inline constexpr SpeakerArrangement kEmpty = 0;
// Mono is the single kM bit, not kC; stereo is kL | kR = 3.
inline constexpr SpeakerArrangement kMono = speaker::kM;
inline constexpr SpeakerArrangement kStereo = speaker::kL | speaker::kR;
}  // namespace arrangement

// Each a single bit, so states combine with |; kTempoValid is 1 << 10 = 1024, as pinned below.
enum ProcessContextStates : uint32 {
    kPlaying = 1 << 1,
    kCycleActive = 1 << 2,
    kRecording = 1 << 3,
    kSystemTimeValid = 1 << 8,
    kProjectTimeMusicValid = 1 << 9,
    kTempoValid = 1 << 10,
    kBarPositionValid = 1 << 11,
    kCycleValid = 1 << 12,
    kTimeSigValid = 1 << 13,
    kSmpteValid = 1 << 14,
    kClockValid = 1 << 15,
    kContTimeValid = 1 << 17,
    kChordValid = 1 << 18,
};

// Bits 0 to 10 in order; kNeedTempo is 64 and kNeedTransportState 1024.
enum ProcessContextRequirementFlags : uint32 {
    kNeedSystemTime = 1 << 0,
    kNeedContinousTimeSamples = 1 << 1,
    kNeedProjectTimeMusic = 1 << 2,
    kNeedBarPositionMusic = 1 << 3,
    kNeedCycleMusic = 1 << 4,
    kNeedSamplesToNextClock = 1 << 5,
    kNeedTempo = 1 << 6,
    kNeedTimeSignature = 1 << 7,
    kNeedChord = 1 << 8,
    kNeedFrameRate = 1 << 9,
    kNeedTransportState = 1 << 10,
};

// Two single bits, 1 and 2, so both can be set at once.
enum FrameRateFlags : uint32 { kPullDownRate = 1 << 0, kDropRate = 1 << 1 };

enum EventTypes : uint16 {
    kNoteOnEvent = 0,
    kNoteOffEvent = 1,
    kDataEvent = 2,
    kPolyPressureEvent = 3,
    kNoteExpressionValueEvent = 4,
    kNoteExpressionTextEvent = 5,
    kChordEvent = 6,
    kScaleEvent = 7,
    // 65535 is the largest uint16, well apart from the 0 to 7 run above.
    kLegacyMIDICCOutEvent = 65535,
};
enum EventFlags : uint16 { kIsLive = 1 << 0 };
enum DataTypes : uint32 { kMidiSysEx = 0 };

// kIsProgramChange is bit 15 and kIsBypass bit 16, which is 32768 and 65536.
enum ParameterFlags : int32 {
    kNoFlags = 0,
    kCanAutomate = 1 << 0,
    kIsReadOnly = 1 << 1,
    kIsWrapAround = 1 << 2,
    kIsList = 1 << 3,
    kIsHidden = 1 << 4,
    kIsProgramChange = 1 << 15,
    kIsBypass = 1 << 16,
};

inline constexpr UnitID kRootUnitId = 0;

// Bits 0 to 11, one per flag; kParamIDMappingChanged is 1 << 11 = 2048.
enum RestartFlags : int32 {
    kReloadComponent = 1 << 0,
    kIoChanged = 1 << 1,
    kParamValuesChanged = 1 << 2,
    kLatencyChanged = 1 << 3,
    kParamTitlesChanged = 1 << 4,
    kMidiCCAssignmentChanged = 1 << 5,
    kNoteExpressionChanged = 1 << 6,
    kIoTitlesChanged = 1 << 7,
    kPrefetchableSupportChanged = 1 << 8,
    kRoutingInfoChanged = 1 << 9,
    kKeyswitchChanged = 1 << 10,
    kParamIDMappingChanged = 1 << 11,
};

// kCountCtrlNumber and kCtrlProgramChange are both 130, so a switch over ControllerNumbers cannot
// list both as cases.
enum ControllerNumbers : CtrlNumber {
    kCtrlFirstCC = 0,
    kAfterTouch = 128,
    kPitchBend = 129,
    kCountCtrlNumber = 130,
    kCtrlProgramChange = 130,
    kCtrlPolyPressure = 131,
    kCtrlQuarterFrame = 132,
};

// Single bits in an int16, matching the modifiers parameter of onKeyDown and onKeyUp.
enum KeyModifiers : int16 { kShiftKey = 1 << 0, kAlternateKey = 1 << 1, kCommandKey = 1 << 2, kControlKey = 1 << 3 };

// 0, 1 and 2 in an int32.
enum SeekModes : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };

inline constexpr const char* kEditorViewType = "editor";
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";
inline constexpr const char* kPlatformTypeHWND = "HWND";

// ---- Pins ----------------------------------------------------------------------------

namespace pins {

// Casts each char to unsigned char first, since char may be signed: 0xE8 read back from a signed
// char is -24, which would never equal the table's 232.
constexpr bool bytes_are(const Uid& uid, const unsigned char (&expected)[16]) {
    for (int i = 0; i < 16; ++i)
        if (static_cast<unsigned char>(uid.bytes[i]) != expected[i]) return false;
    return true;
}

// The worked example for IComponent, in both byte orders.
inline constexpr unsigned char kComponentInWordOrder[16] = {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01,
                                                            0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02};
// Only the first eight bytes differ between the two orders; bytes 8 to 15 match because both
// orders write l3 and l4 most significant byte first.
inline constexpr unsigned char kComponentInComOrder[16] = {0x31, 0xFF, 0x31, 0xE8, 0xD5, 0xF2, 0x01, 0x43,
                                                           0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02};
// Both orders are checked on every platform, so the helper the current build does not select must
// still be right.
static_assert(bytes_are(uid_in_word_order(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802), kComponentInWordOrder));
static_assert(bytes_are(uid_in_com_order(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802), kComponentInComOrder));
#if defined(_WIN32)
// Confirms that make_uid picked this platform's order for a real interface id.
static_assert(bytes_are(IComponent::iid, kComponentInComOrder));
#else
static_assert(bytes_are(IComponent::iid, kComponentInWordOrder));
#endif

// Every id, against its four words as the platform lays them out.
constexpr bool is(const Uid& uid, uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
    // Rebuilds the id from the same four words through make_uid and compares all 16 bytes, so a
    // mistyped word in either the class or this list fails the build.
    return same_uid(uid.bytes, make_uid(l1, l2, l3, l4).bytes);
}
static_assert(is(FUnknown::iid, 0x00000000, 0x00000000, 0xC0000000, 0x00000046));
static_assert(is(IPluginFactory::iid, 0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F));
static_assert(is(IPluginFactory2::iid, 0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB));
static_assert(is(IPluginFactory3::iid, 0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931));
static_assert(is(IPluginBase::iid, 0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625));
static_assert(is(IComponent::iid, 0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802));
static_assert(is(IAudioProcessor::iid, 0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D));
static_assert(is(IProcessContextRequirements::iid, 0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0));
static_assert(is(IEditController::iid, 0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E));
static_assert(is(IEditController2::iid, 0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038));
static_assert(is(IMidiMapping::iid, 0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5));
static_assert(is(IConnectionPoint::iid, 0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1));
static_assert(is(IMessage::iid, 0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613));
static_assert(is(IAttributeList::iid, 0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4));
static_assert(is(IBStream::iid, 0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B));
static_assert(is(ISizeableStream::iid, 0x04F9549E, 0xE02F4E6E, 0x87E86A87, 0x47F4E17F));
static_assert(is(IComponentHandler::iid, 0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6));
static_assert(is(IComponentHandler2::iid, 0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC));
static_assert(is(IHostApplication::iid, 0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5));
static_assert(is(IParameterChanges::iid, 0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D));
static_assert(is(IParamValueQueue::iid, 0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA));
static_assert(is(IEventList::iid, 0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44));
static_assert(is(IPlugView::iid, 0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29));
static_assert(is(IPlugFrame::iid, 0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3));
static_assert(is(IPlugViewContentScaleSupport::iid, 0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F));
static_assert(is(IRunLoop::iid, 0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389));
static_assert(is(IEventHandler::iid, 0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983));
static_assert(is(ITimerHandler::iid, 0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9));
static_assert(is(IAudioPresentationLatency::iid, 0x309ECE78, 0xEB7D4FAE, 0x8B2225D9, 0x09FD08B6));
static_assert(is(IComponentHandlerBusActivation::iid, 0x067D02C1, 0x5B4E274D, 0xA92D90FD, 0x6EAF7240));
static_assert(is(IPlugInterfaceSupport::iid, 0x4FB58B9E, 0x9EAA4E0F, 0xAB361C1C, 0xCCB56FEA));
static_assert(is(IStreamAttributes::iid, 0xD6CE2FFC, 0xEFAF4B8C, 0x9E74F1BB, 0x12DA44B4));

// TChar is 2 bytes, so String128 is 128 × 2 = 256, which every offset after a String128 above
// relies on.
static_assert(sizeof(tresult) == 4 && sizeof(TBool) == 1 && sizeof(char16) == 2 && sizeof(TUID) == 16);
static_assert(sizeof(String128) == 256 && sizeof(ParamID) == 4 && sizeof(ParamValue) == 8);
static_assert(sizeof(SpeakerArrangement) == 8 && sizeof(TSamples) == 8 && sizeof(CtrlNumber) == 2);
static_assert(sizeof(Uid) == 16 && sizeof(int64) == 8 && sizeof(uint64) == 8 && sizeof(int32) == 4 && sizeof(int16) == 2);

// One vptr and nothing else in every interface.
template <class... Interfaces>
constexpr bool all_plain_interfaces() {
    // The fold expression applies && across every type in the pack, and each must be exactly one
    // pointer in size and alignment. A data member or a second vptr in any interface fails the
    // build; static iid members do not count.
    return ((sizeof(Interfaces) == sizeof(void*) && alignof(Interfaces) == alignof(void*)) && ...);
}
static_assert(all_plain_interfaces<FUnknown, IBStream, ISizeableStream, IPluginBase, IPluginFactory, IPluginFactory2,
                                   IPluginFactory3, IComponent, IAudioProcessor, IProcessContextRequirements,
                                   IAudioPresentationLatency, IParamValueQueue, IParameterChanges, IEventList,
                                   IComponentHandler, IComponentHandler2, IComponentHandlerBusActivation,
                                   IEditController, IEditController2, IMidiMapping, IAttributeList,
                                   IStreamAttributes, IMessage, IConnectionPoint, IHostApplication,
                                   IPlugInterfaceSupport, IPlugView, IPlugFrame, IPlugViewContentScaleSupport,
                                   IEventHandler, ITimerHandler, IRunLoop>());

// Checks size and alignment together, since a struct can keep its size while a changed alignment
// moves it within another struct. Both macros are undefined after the last pin so they do not
// reach files that include this header.
#define KORVANE_VST3_PIN(type, size, align) \
    static_assert(sizeof(type) == (size) && alignof(type) == (align), #type " size or alignment")
#define KORVANE_VST3_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "::" #field)

KORVANE_VST3_PIN(PFactoryInfo, 452, 4);
KORVANE_VST3_AT(PFactoryInfo, vendor, 0);
KORVANE_VST3_AT(PFactoryInfo, url, 64);
KORVANE_VST3_AT(PFactoryInfo, email, 320);
KORVANE_VST3_AT(PFactoryInfo, flags, 448);

KORVANE_VST3_PIN(PClassInfo, 116, 4);
KORVANE_VST3_AT(PClassInfo, cid, 0);
KORVANE_VST3_AT(PClassInfo, cardinality, 16);
KORVANE_VST3_AT(PClassInfo, category, 20);
KORVANE_VST3_AT(PClassInfo, name, 52);

KORVANE_VST3_PIN(PClassInfo2, 440, 4);
KORVANE_VST3_AT(PClassInfo2, cid, 0);
KORVANE_VST3_AT(PClassInfo2, cardinality, 16);
KORVANE_VST3_AT(PClassInfo2, category, 20);
KORVANE_VST3_AT(PClassInfo2, name, 52);
KORVANE_VST3_AT(PClassInfo2, classFlags, 116);
KORVANE_VST3_AT(PClassInfo2, subCategories, 120);
KORVANE_VST3_AT(PClassInfo2, vendor, 248);
KORVANE_VST3_AT(PClassInfo2, version, 312);
KORVANE_VST3_AT(PClassInfo2, sdkVersion, 376);

KORVANE_VST3_PIN(PClassInfoW, 696, 4);
KORVANE_VST3_AT(PClassInfoW, cid, 0);
KORVANE_VST3_AT(PClassInfoW, cardinality, 16);
KORVANE_VST3_AT(PClassInfoW, category, 20);
KORVANE_VST3_AT(PClassInfoW, name, 52);
KORVANE_VST3_AT(PClassInfoW, classFlags, 180);
KORVANE_VST3_AT(PClassInfoW, subCategories, 184);
KORVANE_VST3_AT(PClassInfoW, vendor, 312);
KORVANE_VST3_AT(PClassInfoW, version, 440);
KORVANE_VST3_AT(PClassInfoW, sdkVersion, 568);

KORVANE_VST3_PIN(BusInfo, 276, 4);
KORVANE_VST3_AT(BusInfo, mediaType, 0);
KORVANE_VST3_AT(BusInfo, direction, 4);
KORVANE_VST3_AT(BusInfo, channelCount, 8);
KORVANE_VST3_AT(BusInfo, name, 12);
KORVANE_VST3_AT(BusInfo, busType, 268);
KORVANE_VST3_AT(BusInfo, flags, 272);

KORVANE_VST3_PIN(RoutingInfo, 12, 4);
KORVANE_VST3_AT(RoutingInfo, mediaType, 0);
KORVANE_VST3_AT(RoutingInfo, busIndex, 4);
KORVANE_VST3_AT(RoutingInfo, channel, 8);

// Alignment 8 comes from the double sampleRate.
KORVANE_VST3_PIN(ProcessSetup, 24, 8);
KORVANE_VST3_AT(ProcessSetup, processMode, 0);
KORVANE_VST3_AT(ProcessSetup, symbolicSampleSize, 4);
KORVANE_VST3_AT(ProcessSetup, maxSamplesPerBlock, 8);
KORVANE_VST3_AT(ProcessSetup, sampleRate, 16);

KORVANE_VST3_PIN(AudioBusBuffers, 24, 8);
KORVANE_VST3_AT(AudioBusBuffers, numChannels, 0);
KORVANE_VST3_AT(AudioBusBuffers, silenceFlags, 8);
KORVANE_VST3_AT(AudioBusBuffers, channelBuffers32, 16);
KORVANE_VST3_AT(AudioBusBuffers, channelBuffers64, 16);

// The pointer offsets from 24 to 72 step by 8, so these pins hold only where pointers are 8 bytes.
KORVANE_VST3_PIN(ProcessData, 80, 8);
KORVANE_VST3_AT(ProcessData, processMode, 0);
KORVANE_VST3_AT(ProcessData, symbolicSampleSize, 4);
KORVANE_VST3_AT(ProcessData, numSamples, 8);
KORVANE_VST3_AT(ProcessData, numInputs, 12);
KORVANE_VST3_AT(ProcessData, numOutputs, 16);
KORVANE_VST3_AT(ProcessData, inputs, 24);
KORVANE_VST3_AT(ProcessData, outputs, 32);
KORVANE_VST3_AT(ProcessData, inputParameterChanges, 40);
KORVANE_VST3_AT(ProcessData, outputParameterChanges, 48);
KORVANE_VST3_AT(ProcessData, inputEvents, 56);
KORVANE_VST3_AT(ProcessData, outputEvents, 64);
KORVANE_VST3_AT(ProcessData, processContext, 72);

KORVANE_VST3_PIN(Chord, 4, 2);
KORVANE_VST3_PIN(FrameRate, 8, 4);
KORVANE_VST3_PIN(ProcessContext, 112, 8);
KORVANE_VST3_AT(ProcessContext, state, 0);
KORVANE_VST3_AT(ProcessContext, sampleRate, 8);
KORVANE_VST3_AT(ProcessContext, projectTimeSamples, 16);
KORVANE_VST3_AT(ProcessContext, systemTime, 24);
KORVANE_VST3_AT(ProcessContext, continousTimeSamples, 32);
KORVANE_VST3_AT(ProcessContext, projectTimeMusic, 40);
KORVANE_VST3_AT(ProcessContext, barPositionMusic, 48);
KORVANE_VST3_AT(ProcessContext, cycleStartMusic, 56);
KORVANE_VST3_AT(ProcessContext, cycleEndMusic, 64);
KORVANE_VST3_AT(ProcessContext, tempo, 72);
KORVANE_VST3_AT(ProcessContext, timeSigNumerator, 80);
KORVANE_VST3_AT(ProcessContext, timeSigDenominator, 84);
KORVANE_VST3_AT(ProcessContext, chord, 88);
KORVANE_VST3_AT(ProcessContext, smpteOffsetSubframes, 92);
KORVANE_VST3_AT(ProcessContext, frameRate, 96);
KORVANE_VST3_AT(ProcessContext, samplesToNextClock, 104);

// 48 bytes with alignment 8: the header takes 24, and the union takes 24 for its largest member.
KORVANE_VST3_PIN(Event, 48, 8);
KORVANE_VST3_AT(Event, busIndex, 0);
KORVANE_VST3_AT(Event, sampleOffset, 4);
KORVANE_VST3_AT(Event, ppqPosition, 8);
KORVANE_VST3_AT(Event, flags, 16);
KORVANE_VST3_AT(Event, type, 18);
KORVANE_VST3_AT(Event, noteOn, 24);
KORVANE_VST3_AT(Event, noteOff, 24);
KORVANE_VST3_AT(Event, data, 24);
KORVANE_VST3_AT(Event, polyPressure, 24);
KORVANE_VST3_AT(Event, noteExpressionValue, 24);
KORVANE_VST3_AT(Event, noteExpressionText, 24);
KORVANE_VST3_AT(Event, chord, 24);
KORVANE_VST3_AT(Event, scale, 24);
KORVANE_VST3_AT(Event, midiCCOut, 24);

KORVANE_VST3_PIN(NoteOnEvent, 20, 4);
KORVANE_VST3_AT(NoteOnEvent, channel, 0);
KORVANE_VST3_AT(NoteOnEvent, pitch, 2);
KORVANE_VST3_AT(NoteOnEvent, tuning, 4);
KORVANE_VST3_AT(NoteOnEvent, velocity, 8);
KORVANE_VST3_AT(NoteOnEvent, length, 12);
KORVANE_VST3_AT(NoteOnEvent, noteId, 16);
KORVANE_VST3_PIN(NoteOffEvent, 16, 4);
KORVANE_VST3_AT(NoteOffEvent, channel, 0);
KORVANE_VST3_AT(NoteOffEvent, pitch, 2);
KORVANE_VST3_AT(NoteOffEvent, velocity, 4);
KORVANE_VST3_AT(NoteOffEvent, noteId, 8);
KORVANE_VST3_AT(NoteOffEvent, tuning, 12);
KORVANE_VST3_PIN(DataEvent, 16, 8);
KORVANE_VST3_AT(DataEvent, size, 0);
KORVANE_VST3_AT(DataEvent, type, 4);
KORVANE_VST3_AT(DataEvent, bytes, 8);
KORVANE_VST3_PIN(PolyPressureEvent, 12, 4);
KORVANE_VST3_AT(PolyPressureEvent, channel, 0);
KORVANE_VST3_AT(PolyPressureEvent, pitch, 2);
KORVANE_VST3_AT(PolyPressureEvent, pressure, 4);
KORVANE_VST3_AT(PolyPressureEvent, noteId, 8);
KORVANE_VST3_PIN(NoteExpressionValueEvent, 16, 8);
KORVANE_VST3_AT(NoteExpressionValueEvent, typeId, 0);
KORVANE_VST3_AT(NoteExpressionValueEvent, noteId, 4);
KORVANE_VST3_AT(NoteExpressionValueEvent, value, 8);
KORVANE_VST3_PIN(NoteExpressionTextEvent, 24, 8);
KORVANE_VST3_AT(NoteExpressionTextEvent, typeId, 0);
KORVANE_VST3_AT(NoteExpressionTextEvent, noteId, 4);
KORVANE_VST3_AT(NoteExpressionTextEvent, textLen, 8);
KORVANE_VST3_AT(NoteExpressionTextEvent, text, 16);
KORVANE_VST3_PIN(ChordEvent, 16, 8);
KORVANE_VST3_AT(ChordEvent, root, 0);
KORVANE_VST3_AT(ChordEvent, bassNote, 2);
KORVANE_VST3_AT(ChordEvent, mask, 4);
KORVANE_VST3_AT(ChordEvent, textLen, 6);
KORVANE_VST3_AT(ChordEvent, text, 8);
KORVANE_VST3_PIN(ScaleEvent, 16, 8);
KORVANE_VST3_AT(ScaleEvent, root, 0);
KORVANE_VST3_AT(ScaleEvent, mask, 2);
KORVANE_VST3_AT(ScaleEvent, textLen, 4);
KORVANE_VST3_AT(ScaleEvent, text, 8);
KORVANE_VST3_PIN(LegacyMIDICCOutEvent, 4, 1);
KORVANE_VST3_AT(LegacyMIDICCOutEvent, controlNumber, 0);
KORVANE_VST3_AT(LegacyMIDICCOutEvent, channel, 1);
KORVANE_VST3_AT(LegacyMIDICCOutEvent, value, 2);
KORVANE_VST3_AT(LegacyMIDICCOutEvent, value2, 3);

// Alignment 8 from defaultNormalizedValue; 792 is already a multiple of 8, so there is no tail
// padding.
KORVANE_VST3_PIN(ParameterInfo, 792, 8);
KORVANE_VST3_AT(ParameterInfo, id, 0);
KORVANE_VST3_AT(ParameterInfo, title, 4);
KORVANE_VST3_AT(ParameterInfo, shortTitle, 260);
KORVANE_VST3_AT(ParameterInfo, units, 516);
KORVANE_VST3_AT(ParameterInfo, stepCount, 772);
KORVANE_VST3_AT(ParameterInfo, defaultNormalizedValue, 776);
KORVANE_VST3_AT(ParameterInfo, unitId, 784);
KORVANE_VST3_AT(ParameterInfo, flags, 788);

KORVANE_VST3_PIN(UnitInfo, 268, 4);
KORVANE_VST3_AT(UnitInfo, id, 0);
KORVANE_VST3_AT(UnitInfo, parentUnitId, 4);
KORVANE_VST3_AT(UnitInfo, name, 8);
KORVANE_VST3_AT(UnitInfo, programListId, 264);
KORVANE_VST3_PIN(ProgramListInfo, 264, 4);
KORVANE_VST3_AT(ProgramListInfo, id, 0);
KORVANE_VST3_AT(ProgramListInfo, name, 4);
KORVANE_VST3_AT(ProgramListInfo, programCount, 260);

KORVANE_VST3_PIN(ViewRect, 16, 4);
KORVANE_VST3_AT(ViewRect, left, 0);
KORVANE_VST3_AT(ViewRect, top, 4);
KORVANE_VST3_AT(ViewRect, right, 8);
KORVANE_VST3_AT(ViewRect, bottom, 12);

#undef KORVANE_VST3_PIN
#undef KORVANE_VST3_AT

// Constants hosts compare against.
static_assert(kUnicode == 16 && kComponentNonDiscardable == 8 && kClassesDiscardable == 1);
// kMono is 1 << 19 = 0x80000, and kStereo is 1 | 2 = 3.
static_assert(arrangement::kStereo == 3 && arrangement::kMono == 0x80000);
static_assert(kTempoValid == 1024 && kTimeSigValid == 8192 && kChordValid == (1 << 18));
static_assert(kNeedTransportState == 1024 && kNeedTempo == 64 && kNeedTimeSignature == 128);
static_assert(kLatencyChanged == 8 && kParamValuesChanged == 4 && kParamIDMappingChanged == 2048);
static_assert(kIsBypass == 65536 && kIsProgramChange == 32768 && kIsHidden == 16);
#if !defined(_WIN32)
// Only the non-Windows codes are pinned here; the Windows values are fixed bit patterns above.
static_assert(kNoInterface == -1 && kInvalidArgument == 2 && kNotImplemented == 3 && kInternalError == 4 &&
              kNotInitialized == 5 && kOutOfMemory == 6);
#endif

}  // namespace pins
}  // namespace korvane::vst3

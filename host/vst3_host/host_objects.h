#pragma once
// The objects a VST3 host hands to a plug-in, each owned by the test that
// makes it: release never deletes, and refs() shows whether the plug-in let
// go of what it took. Lists reserve their storage up front, so a plug-in's
// audio thread writing into them allocates nothing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clap-plugins/abi/vst3_abi.h"

namespace korvane::host::vst3 {

using namespace korvane::vst3;

// addRef and release that only count.
class Counted {
public:
    uint32 refs() const { return refs_.load(); }

protected:
    uint32 up() { return ++refs_; }
    uint32 down() { return --refs_; }

private:
    std::atomic<uint32> refs_{1};
};

#define KORVANE_HOST_COUNTED                                  \
    uint32 KORVANE_VST3_API addRef() override { return up(); } \
    uint32 KORVANE_VST3_API release() override { return down(); }

class RunLoop;

// IHostApplication; offers a run loop as the host context when given one.
class HostApplication final : public IHostApplication, public Counted {
public:
    explicit HostApplication(IRunLoop* loop = nullptr) : loop_(loop) {}
    tresult KORVANE_VST3_API queryInterface(const TUID asked, void** obj) override;
    KORVANE_HOST_COUNTED
    tresult KORVANE_VST3_API getName(String128 name) override;
    tresult KORVANE_VST3_API createInstance(TUID cid, TUID interfaceId, void** obj) override;

private:
    IRunLoop* loop_;
};

// How a memory stream misbehaves.
struct StreamFaults {
    int32 chunk = std::numeric_limits<int32>::max();  // bytes moved per call at most
    int64 fail_at = -1;          // from this position every call fails with kInternalError
    bool overstate = false;      // reports one byte more than it moved
    bool negative = false;       // reports -1 bytes
    bool endless = false;        // reads never reach an end
};

class MemoryStream final : public IBStream, public ISizeableStream, public Counted {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes = {}, StreamFaults faults = {})
        : bytes_(std::move(bytes)), faults_(faults) {}
    tresult KORVANE_VST3_API queryInterface(const TUID asked, void** obj) override;
    KORVANE_HOST_COUNTED
    tresult KORVANE_VST3_API read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult KORVANE_VST3_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult KORVANE_VST3_API seek(int64 pos, int32 mode, int64* result) override;
    tresult KORVANE_VST3_API tell(int64* pos) override;
    tresult KORVANE_VST3_API getStreamSize(int64& size) override;
    tresult KORVANE_VST3_API setStreamSize(int64 size) override;

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    void rewind() { position_ = 0; }
    int64 position() const { return position_; }

private:
    std::vector<uint8_t> bytes_;
    StreamFaults faults_;
    int64 position_ = 0;
};

class ParamQueue final : public IParamValueQueue, public Counted {
public:
    ParamQueue();
    tresult KORVANE_VST3_API queryInterface(const TUID asked, void** obj) override;
    KORVANE_HOST_COUNTED
    ParamID KORVANE_VST3_API getParameterId() override { return id_; }
    ParamID id() const { return id_; }
    int32 KORVANE_VST3_API getPointCount() override { return static_cast<int32>(points_.size()); }
    tresult KORVANE_VST3_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
    tresult KORVANE_VST3_API addPoint(int32 sampleOffset, ParamValue value, int32& index) override;

    void reset(ParamID id) {
        id_ = id;
        points_.clear();
    }
    const std::vector<std::pair<int32, double>>& points() const { return points_; }

private:
    ParamID id_ = kNoParamId;
    std::vector<std::pair<int32, double>> points_;
};

class ParameterChanges final : public IParameterChanges, public Counted {
public:
    explicit ParameterChanges(std::size_t queues = 64);
    tresult KORVANE_VST3_API queryInterface(const TUID asked, void** obj) override;
    KORVANE_HOST_COUNTED
    int32 KORVANE_VST3_API getParameterCount() override { return static_cast<int32>(used_); }
    IParamValueQueue* KORVANE_VST3_API getParameterData(int32 index) override;
    IParamValueQueue* KORVANE_VST3_API addParameterData(const ParamID& id, int32& index) override;

    // A point in the queue of id (the queue made on first use).
    void add(ParamID id, int32 offset, double value);
    void clear() { used_ = 0; }
    // Every point, queue by queue.
    std::vector<std::pair<ParamID, std::pair<int32, double>>> all() const;

private:
    std::vector<ParamQueue> queues_;
    std::size_t used_ = 0;
};

class EventList final : public IEventList, public Counted {
public:
    EventList() { events_.reserve(4096); }
    tresult KORVANE_VST3_API queryInterface(const TUID asked, void** obj) override;
    KORVANE_HOST_COUNTED
    int32 KORVANE_VST3_API getEventCount() override { return static_cast<int32>(events_.size()); }
    tresult KORVANE_VST3_API getEvent(int32 index, Event& e) override;
    tresult KORVANE_VST3_API addEvent(Event& e) override;

    void clear() { events_.clear(); }
    const std::vector<Event>& events() const { return events_; }

private:
    std::vector<Event> events_;
};

Event note_on(int32 offset, int16 pitch, float velocity, int16 channel = 0, int32 note_id = -1);
Event note_off(int32 offset, int16 pitch, float velocity = 0.0f, int16 channel = 0, int32 note_id = -1);

struct HandlerCall {
    enum Kind { begin, perform, end, restart, dirty } kind;
    ParamID id = 0;
    double value = 0.0;
    int32 flags = 0;
    bool on_main_thread = true;
};

// IComponentHandler and IComponentHandler2, recording every call.
class ComponentHandler final : public IComponentHandler, public IComponentHandler2, public Counted {
public:
    ComponentHandler() : main_(std::this_thread::get_id()) {}
    tresult KORVANE_VST3_API queryInterface(const TUID asked, void** obj) override;
    KORVANE_HOST_COUNTED
    tresult KORVANE_VST3_API beginEdit(ParamID id) override;
    tresult KORVANE_VST3_API performEdit(ParamID id, ParamValue valueNormalized) override;
    tresult KORVANE_VST3_API endEdit(ParamID id) override;
    tresult KORVANE_VST3_API restartComponent(int32 flags) override;
    tresult KORVANE_VST3_API setDirty(TBool state) override;
    tresult KORVANE_VST3_API requestOpenEditor(FIDString) override { return kNotImplemented; }
    tresult KORVANE_VST3_API startGroupEdit() override { return kNotImplemented; }
    tresult KORVANE_VST3_API finishGroupEdit() override { return kNotImplemented; }

    const std::vector<HandlerCall>& calls() const { return calls_; }
    std::vector<HandlerCall> of(HandlerCall::Kind kind) const;
    void clear() { calls_.clear(); }
    // Called within restartComponent, as a host reacts.
    std::function<void(int32)> on_restart;

private:
    void note(HandlerCall call);
    std::thread::id main_;
    std::vector<HandlerCall> calls_;
};

// A run loop the test turns by hand.
class RunLoop final : public IRunLoop, public Counted {
public:
    tresult KORVANE_VST3_API queryInterface(const TUID asked, void** obj) override;
    KORVANE_HOST_COUNTED
    tresult KORVANE_VST3_API registerEventHandler(IEventHandler* handler, FileDescriptor fd) override;
    tresult KORVANE_VST3_API unregisterEventHandler(IEventHandler* handler) override;
    tresult KORVANE_VST3_API registerTimer(ITimerHandler* handler, TimerInterval milliseconds) override;
    tresult KORVANE_VST3_API unregisterTimer(ITimerHandler* handler) override;

    struct Timer {
        ITimerHandler* handler;
        TimerInterval ms;
    };
    struct Watch {
        IEventHandler* handler;
        FileDescriptor fd;
    };
    const std::vector<Timer>& timers() const { return timers_; }
    const std::vector<Watch>& watches() const { return watches_; }
    // Every registered timer once; returns how many fired.
    int fire_timers();
    // Handlers of descriptors that are readable now; returns how many.
    int fire_ready_fds();
    uint32 calls_off_main_thread() const { return off_main_; }

private:
    void check_thread();
    std::thread::id main_ = std::this_thread::get_id();
    std::vector<Timer> timers_;
    std::vector<Watch> watches_;
    uint32 off_main_ = 0;
};

class PlugFrame final : public IPlugFrame, public Counted {
public:
    explicit PlugFrame(IRunLoop* loop = nullptr) : loop_(loop) {}
    tresult KORVANE_VST3_API queryInterface(const TUID asked, void** obj) override;
    KORVANE_HOST_COUNTED
    // As a host does: onSize within the call.
    tresult KORVANE_VST3_API resizeView(IPlugView* view, ViewRect* newSize) override;
    const std::vector<ViewRect>& resizes() const { return resizes_; }

private:
    IRunLoop* loop_;
    std::vector<ViewRect> resizes_;
};

#undef KORVANE_HOST_COUNTED

// UTF-16 of the host's fields as UTF-8 (no surrogate pairs needed by the tests).
std::string narrow(const char16* text, std::size_t max_units);
std::u16string widen(const std::string& ascii);

}  // namespace korvane::host::vst3

/*
 * Implements the host-side VST3 objects a test hands to a plug-in: an application, a memory stream
 * with injectable faults, parameter-change queues, an event list, a recording component handler, a
 * hand-turned run loop and a plug frame. Each queryInterface goes through give, which matches the
 * asked id against one interface at a time and adds a reference on a match, and through none,
 * which clears the out pointer on a miss. Reference counts come from Counted, so release never
 * frees anything. The run loop and the component handler compare the calling thread with the
 * thread that built them.
 */
#include "host/vst3_host/host_objects.h"

#if !defined(_WIN32)
#include <poll.h>
#endif

#include <algorithm>
#include <cstring>

namespace korvane::host::vst3 {
namespace {

template <class Interface>
bool give(const TUID asked, Interface* object, void** obj) {
    if (!same_uid(asked, Interface::iid.bytes)) return false;
    object->addRef();
    *obj = object;
    return true;
}

tresult none(void** obj) {
    // Clears the out pointer on a miss, so the caller never reads a stale value.
    if (obj != nullptr) *obj = nullptr;
    return kNoInterface;
}

}  // namespace

// Converts UTF-16 units to UTF-8, stopping at a zero unit or after max_units. Each unit is encoded
// on its own: below 0x80 as one byte, below 0x800 as two, otherwise as three. For example, 0xE9
// becomes 0xC3 0xA9.
std::string narrow(const char16* text, std::size_t max_units) {
    std::string out;
    for (std::size_t i = 0; i < max_units && text[i] != 0; ++i) {
        const char32_t c = text[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Copies each char into one UTF-16 unit. This matches the text only for ASCII input.
std::u16string widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// ---- HostApplication ----

tresult KORVANE_VST3_API HostApplication::queryInterface(const TUID asked, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    if (give<FUnknown>(asked, this, obj) || give<IHostApplication>(asked, this, obj)) return kResultOk;
    // The application offers the run loop as IRunLoop only when one was given at construction.
    if (loop_ != nullptr && give<IRunLoop>(asked, loop_, obj)) return kResultOk;
    return none(obj);
}

tresult KORVANE_VST3_API HostApplication::getName(String128 name) {
    const std::u16string text = widen("korvane vst3 test host");
    // The whole 128-unit field is zeroed first, so the copied name is always followed by a
    // terminator.
    std::fill(name, name + 128, u'\0');
    std::copy(text.begin(), text.end(), name);
    return kResultOk;
}

// The application creates no objects for the plug-in: every request gets kNoInterface.
tresult KORVANE_VST3_API HostApplication::createInstance(TUID, TUID, void** obj) { return none(obj); }

// ---- MemoryStream ----

tresult KORVANE_VST3_API MemoryStream::queryInterface(const TUID asked, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    // FUnknown is reached through IBStream because the class has two FUnknown bases, and the cast
    // picks one unambiguous path.
    if (give<FUnknown>(asked, static_cast<IBStream*>(this), obj) || give<IBStream>(asked, this, obj) ||
        give<ISizeableStream>(asked, this, obj))
        return kResultOk;
    return none(obj);
}

tresult KORVANE_VST3_API MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    if (numBytesRead) *numBytesRead = 0;
    if (buffer == nullptr || numBytes < 0) return kInvalidArgument;
    // Once the position reaches fail_at, every read fails, which lets a test break a stream
    // partway through.
    if (faults_.fail_at >= 0 && position_ >= faults_.fail_at) return kInternalError;
    // chunk caps each call. With chunk 3, a 10-byte read moves only 3 bytes, and the caller must
    // loop.
    int32 n = std::min(numBytes, faults_.chunk);
    if (faults_.endless) {
        // An endless stream fills every read with '{' bytes and never runs short, so a reader must
        // stop by its own limit.
        std::memset(buffer, '{', static_cast<std::size_t>(n));
    } else {
        // The arithmetic is done in int64. When the position is at or past the end, the difference
        // is zero or negative, and n is clamped to 0.
        n = static_cast<int32>(std::min<int64>(n, static_cast<int64>(bytes_.size()) - position_));
        if (n < 0) n = 0;
        if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
    }
    position_ += n;
    // The reported count can differ from the bytes moved: -1 when negative is set, or one more
    // when overstate is set and something moved. The position still advances by the true count.
    if (numBytesRead) *numBytesRead = faults_.negative ? -1 : faults_.overstate && n > 0 ? n + 1 : n;
    return kResultOk;
}

tresult KORVANE_VST3_API MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    if (numBytesWritten) *numBytesWritten = 0;
    if (buffer == nullptr || numBytes < 0) return kInvalidArgument;
    if (faults_.fail_at >= 0 && position_ >= faults_.fail_at) return kInternalError;
    const int32 n = std::min(numBytes, faults_.chunk);
    const auto end = static_cast<std::size_t>(position_ + n);
    // Writing past the end grows the buffer to cover the new bytes. After a seek beyond the end,
    // the gap is filled with zero bytes by resize.
    if (bytes_.size() < end) bytes_.resize(end);
    std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(n));
    position_ += n;
    if (numBytesWritten) *numBytesWritten = faults_.negative ? -1 : faults_.overstate ? n + 1 : n;
    return kResultOk;
}

tresult KORVANE_VST3_API MemoryStream::seek(int64 pos, int32 mode, int64* result) {
    // An unknown mode gives base -1 and is refused. Seeking past the end is allowed; only a
    // negative target is rejected.
    int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position_ : mode == kIBSeekEnd ? static_cast<int64>(bytes_.size()) : -1;
    if (base < 0 || base + pos < 0) return kInvalidArgument;
    position_ = base + pos;
    if (result) *result = position_;
    return kResultOk;
}

tresult KORVANE_VST3_API MemoryStream::tell(int64* pos) {
    if (pos == nullptr) return kInvalidArgument;
    *pos = position_;
    return kResultOk;
}

tresult KORVANE_VST3_API MemoryStream::getStreamSize(int64& size) {
    size = static_cast<int64>(bytes_.size());
    return kResultOk;
}

tresult KORVANE_VST3_API MemoryStream::setStreamSize(int64 size) {
    if (size < 0) return kInvalidArgument;
    // Shrinking below the position leaves the position past the end, where reads then move 0
    // bytes.
    bytes_.resize(static_cast<std::size_t>(size));
    return kResultOk;
}

// ---- parameter changes ----

ParamQueue::ParamQueue() { points_.reserve(1024); }

tresult KORVANE_VST3_API ParamQueue::queryInterface(const TUID asked, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    if (give<FUnknown>(asked, this, obj) || give<IParamValueQueue>(asked, this, obj)) return kResultOk;
    return none(obj);
}

tresult KORVANE_VST3_API ParamQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    if (index < 0 || static_cast<std::size_t>(index) >= points_.size()) return kInvalidArgument;
    sampleOffset = points_[static_cast<std::size_t>(index)].first;
    value = points_[static_cast<std::size_t>(index)].second;
    return kResultOk;
}

tresult KORVANE_VST3_API ParamQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    // Capacity is reserved at construction, and reset keeps it, so a full queue refuses the point
    // with kResultFalse instead of allocating.
    if (points_.size() == points_.capacity()) return kResultFalse;
    index = static_cast<int32>(points_.size());
    points_.emplace_back(sampleOffset, value);
    return kResultOk;
}

// All queues are built up front. used_ counts those handed out, so clear() only resets the count.
ParameterChanges::ParameterChanges(std::size_t queues) : queues_(queues) {}

tresult KORVANE_VST3_API ParameterChanges::queryInterface(const TUID asked, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    if (give<FUnknown>(asked, this, obj) || give<IParameterChanges>(asked, this, obj)) return kResultOk;
    return none(obj);
}

IParamValueQueue* KORVANE_VST3_API ParameterChanges::getParameterData(int32 index) {
    // Only the first used_ queues are visible to the plug-in.
    if (index < 0 || static_cast<std::size_t>(index) >= used_) return nullptr;
    return &queues_[static_cast<std::size_t>(index)];
}

IParamValueQueue* KORVANE_VST3_API ParameterChanges::addParameterData(const ParamID& id, int32& index) {
    // A repeated id returns its existing queue and index, so the points for one parameter stay in
    // one queue.
    for (std::size_t i = 0; i < used_; ++i)
        if (queues_[i].getParameterId() == id) {
            index = static_cast<int32>(i);
            return &queues_[i];
        }
    // When every queue is in use, a new id gets null.
    if (used_ == queues_.size()) return nullptr;
    // reset gives a reused queue its new id and empties its points while keeping their storage.
    queues_[used_].reset(id);
    index = static_cast<int32>(used_);
    return &queues_[used_++];
}

void ParameterChanges::add(ParamID id, int32 offset, double value) {
    int32 index = 0, point = 0;
    // The point is dropped silently when no queue or no queue capacity is left.
    if (IParamValueQueue* q = addParameterData(id, index)) q->addPoint(offset, value, point);
}

std::vector<std::pair<ParamID, std::pair<int32, double>>> ParameterChanges::all() const {
    std::vector<std::pair<ParamID, std::pair<int32, double>>> out;
    for (std::size_t i = 0; i < used_; ++i)
        for (const auto& p : queues_[i].points()) out.emplace_back(queues_[i].id(), p);
    return out;
}

// ---- events ----

tresult KORVANE_VST3_API EventList::queryInterface(const TUID asked, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    if (give<FUnknown>(asked, this, obj) || give<IEventList>(asked, this, obj)) return kResultOk;
    return none(obj);
}

tresult KORVANE_VST3_API EventList::getEvent(int32 index, Event& e) {
    if (index < 0 || static_cast<std::size_t>(index) >= events_.size()) return kInvalidArgument;
    e = events_[static_cast<std::size_t>(index)];
    return kResultOk;
}

tresult KORVANE_VST3_API EventList::addEvent(Event& e) {
    // The 4096 events reserved at construction are the limit; a full list refuses with
    // kResultFalse.
    if (events_.size() == events_.capacity()) return kResultFalse;
    events_.push_back(e);
    return kResultOk;
}

Event note_on(int32 offset, int16 pitch, float velocity, int16 channel, int32 note_id) {
    Event e{};
    e.sampleOffset = offset;
    e.type = kNoteOnEvent;
    // The fields follow the note-on layout: channel, pitch, tuning 0, velocity, length 0, note id.
    e.noteOn = {channel, pitch, 0.0f, velocity, 0, note_id};
    return e;
}

Event note_off(int32 offset, int16 pitch, float velocity, int16 channel, int32 note_id) {
    Event e{};
    e.sampleOffset = offset;
    e.type = kNoteOffEvent;
    e.noteOff = {channel, pitch, velocity, note_id, 0.0f};
    return e;
}

// ---- component handler ----

tresult KORVANE_VST3_API ComponentHandler::queryInterface(const TUID asked, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    if (give<FUnknown>(asked, static_cast<IComponentHandler*>(this), obj) || give<IComponentHandler>(asked, this, obj) ||
        give<IComponentHandler2>(asked, this, obj))
        return kResultOk;
    return none(obj);
}

void ComponentHandler::note(HandlerCall call) {
    // Recording whether the call came from the thread that built the handler lets tests catch
    // edits sent from another thread.
    call.on_main_thread = std::this_thread::get_id() == main_;
    calls_.push_back(call);
}

tresult KORVANE_VST3_API ComponentHandler::beginEdit(ParamID id) {
    note({HandlerCall::begin, id});
    return kResultOk;
}

tresult KORVANE_VST3_API ComponentHandler::performEdit(ParamID id, ParamValue valueNormalized) {
    note({HandlerCall::perform, id, valueNormalized});
    return kResultOk;
}

tresult KORVANE_VST3_API ComponentHandler::endEdit(ParamID id) {
    note({HandlerCall::end, id});
    return kResultOk;
}

tresult KORVANE_VST3_API ComponentHandler::restartComponent(int32 flags) {
    note({HandlerCall::restart, 0, 0.0, flags});
    // The hook runs after the call is recorded and before restartComponent returns, so a test can
    // react while the plug-in is still inside its call.
    if (on_restart) on_restart(flags);
    return kResultOk;
}

tresult KORVANE_VST3_API ComponentHandler::setDirty(TBool state) {
    // The dirty flag is stored in value as a number.
    note({HandlerCall::dirty, 0, static_cast<double>(state)});
    return kResultOk;
}

std::vector<HandlerCall> ComponentHandler::of(HandlerCall::Kind kind) const {
    std::vector<HandlerCall> out;
    for (const HandlerCall& c : calls_)
        if (c.kind == kind) out.push_back(c);
    return out;
}

// ---- run loop ----

tresult KORVANE_VST3_API RunLoop::queryInterface(const TUID asked, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    if (give<FUnknown>(asked, this, obj) || give<IRunLoop>(asked, this, obj)) return kResultOk;
    return none(obj);
}

void RunLoop::check_thread() {
    // Calls from other threads are counted, not refused, so a test can assert the count stays 0.
    if (std::this_thread::get_id() != main_) ++off_main_;
}

tresult KORVANE_VST3_API RunLoop::registerEventHandler(IEventHandler* handler, FileDescriptor fd) {
    check_thread();
    // The thread is checked before the arguments, so even a rejected call from another thread is
    // counted.
    if (handler == nullptr || fd < 0) return kInvalidArgument;
    // The loop holds a reference for each registration until it is unregistered.
    handler->addRef();
    watches_.push_back({handler, fd});
    return kResultOk;
}

tresult KORVANE_VST3_API RunLoop::unregisterEventHandler(IEventHandler* handler) {
    check_thread();
    auto it = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& w) { return w.handler == handler; });
    // Only the first matching registration is removed per call.
    if (it == watches_.end()) return kInvalidArgument;
    watches_.erase(it);
    handler->release();
    return kResultOk;
}

tresult KORVANE_VST3_API RunLoop::registerTimer(ITimerHandler* handler, TimerInterval milliseconds) {
    check_thread();
    // A zero interval is refused.
    if (handler == nullptr || milliseconds == 0) return kInvalidArgument;
    handler->addRef();
    timers_.push_back({handler, milliseconds});
    return kResultOk;
}

tresult KORVANE_VST3_API RunLoop::unregisterTimer(ITimerHandler* handler) {
    check_thread();
    auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.handler == handler; });
    if (it == timers_.end()) return kInvalidArgument;
    timers_.erase(it);
    handler->release();
    return kResultOk;
}

int RunLoop::fire_timers() {
    // Handlers may unregister themselves or others while firing.
    std::vector<ITimerHandler*> now;
    // Each snapshot entry holds an extra reference, which keeps its handler alive and the loop
    // stable while onTimer changes timers_.
    for (const Timer& t : timers_) {
        t.handler->addRef();
        now.push_back(t.handler);
    }
    int fired = 0;
    for (ITimerHandler* h : now) {
        // A handler that an earlier handler unregistered during this pass is skipped but still
        // released.
        const bool still = std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.handler == h; });
        if (still) {
            h->onTimer();
            ++fired;
        }
        h->release();
    }
    return fired;
}

int RunLoop::fire_ready_fds() {
#if defined(_WIN32)
    // Windows hosts have no run loop of descriptors: editors tick on their window timers.
    return 0;
#else
    // Snapshot and extra references, as in fire_timers, because onFDIsSet may change watches_.
    std::vector<Watch> now = watches_;
    for (const Watch& w : now) w.handler->addRef();
    int fired = 0;
    for (const Watch& w : now) {
        pollfd p{w.fd, POLLIN, 0};
        const bool still = std::any_of(watches_.begin(), watches_.end(), [&](const Watch& x) { return x.handler == w.handler; });
        // poll with timeout 0 only tests readiness and never blocks. The handler fires only when
        // POLLIN is reported.
        if (still && poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            w.handler->onFDIsSet(w.fd);
            ++fired;
        }
        w.handler->release();
    }
    return fired;
#endif
}

// ---- frame ----

tresult KORVANE_VST3_API PlugFrame::queryInterface(const TUID asked, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    if (give<FUnknown>(asked, this, obj) || give<IPlugFrame>(asked, this, obj)) return kResultOk;
    // As with the application, the run loop is offered only when one was given.
    if (loop_ != nullptr && give<IRunLoop>(asked, loop_, obj)) return kResultOk;
    return none(obj);
}

tresult KORVANE_VST3_API PlugFrame::resizeView(IPlugView* view, ViewRect* newSize) {
    if (view == nullptr || newSize == nullptr) return kInvalidArgument;
    // The request is recorded before onSize, so tests see it whatever the view answers. The view's
    // result is passed back to the plug-in.
    resizes_.push_back(*newSize);
    return view->onSize(newSize);
}

}  // namespace korvane::host::vst3

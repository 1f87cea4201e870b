/*
 * Gives one producer thread and one consumer thread a fixed-size queue built from a shared block
 * and two ends. ring_new makes the RingShared and hands an owning pointer to each end. Each end
 * keeps its own index and a cached copy of the other's, so the shared atomics are read only when
 * the cache says full or empty. The producer constructs items in place and publishes tail with
 * release; the consumer moves items out, destroys the slot and publishes head. Whichever end lets
 * go last runs the RingShared destructor, which destroys what lies between head and tail.
 */
#pragma once
// Single-producer single-consumer queue of fixed capacity. Indices run over
// twice the capacity, so every slot can hold an item without a spare one.
// push and pop never allocate, free or lock; the item storage exists from
// ring_new on. Items still queued when the last end goes are destroyed there.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace korvane {

template <typename T>
class RingShared {
public:
    explicit RingShared(std::uint32_t capacity) : capacity_(capacity) {
        // Capacity 0 is refused, and so is any capacity above half of UINT32_MAX, because indices
        // run up to 2 * capacity - 1 and must fit in 32 bits.
        if (capacity == 0 || capacity > (UINT32_MAX / 2)) std::abort();
        // Allocates raw storage only: no T is constructed until a push, so T need not be
        // default-constructible.
        slots_ = static_cast<Slot*>(::operator new(sizeof(Slot) * capacity, std::align_val_t{alignof(Slot)}));
    }
    ~RingShared() {
        // The items between the last published head and tail are the ones still queued. With
        // capacity 3, head 5 and tail 1, it destroys slot 2, wraps to index 0, destroys slot 0 and
        // stops.
        std::uint32_t h = head_.load(std::memory_order_acquire);
        const std::uint32_t t = tail_.load(std::memory_order_acquire);
        while (h != t) {
            std::launder(reinterpret_cast<T*>(slots_[slot_of(h)].bytes))->~T();
            h = next(h);
        }
        ::operator delete(slots_, std::align_val_t{alignof(Slot)});
    }
    RingShared(const RingShared&) = delete;
    RingShared& operator=(const RingShared&) = delete;

    std::uint32_t capacity() const { return capacity_; }

private:
    template <typename>
    friend class RingProducer;
    template <typename>
    friend class RingConsumer;

    struct Slot {
        alignas(T) unsigned char bytes[sizeof(T)];
    };

    // Maps an index in [0, 2 * capacity) onto a slot: with capacity 3, indices 3, 4 and 5 fall on
    // slots 0, 1 and 2.
    std::uint32_t slot_of(std::uint32_t i) const { return i < capacity_ ? i : i - capacity_; }
    // Wraps at twice the capacity, so head == tail means empty and a distance of capacity means
    // full, with no slot kept spare.
    std::uint32_t next(std::uint32_t i) const { return i == 2 * capacity_ - 1 ? 0 : i + 1; }
    // Counts items from head to tail across the wrap: capacity 3, head 4 and tail 1 give 1 + 6 - 4
    // = 3, a full ring.
    std::uint32_t queued(std::uint32_t tail, std::uint32_t head) const {
        return tail >= head ? tail - head : tail + 2 * capacity_ - head;
    }
    T* slot_ptr(std::uint32_t i) { return reinterpret_cast<T*>(slots_[slot_of(i)].bytes); }

    // Head, tail and the slot pointer sit on separate 128-byte boundaries, so the two threads'
    // stores do not share a cache line.
    alignas(128) std::atomic<std::uint32_t> head_{0};
    alignas(128) std::atomic<std::uint32_t> tail_{0};
    alignas(128) Slot* slots_ = nullptr;
    std::uint32_t capacity_;
};

template <typename T>
class RingProducer {
public:
    RingProducer() = default;
    explicit RingProducer(std::shared_ptr<RingShared<T>> ring) : ring_(std::move(ring)) {}

    // Hands the item back when the ring is full; nothing changes then.
    std::optional<T> push(T item) {
        // Requires valid().
        RingShared<T>& r = *ring_;
        // The cached head can only lag the real one, so it may report full after room has opened;
        // only then is the shared head reloaded, which keeps the common path free of cross-thread
        // reads.
        if (r.queued(tail_, cached_head_) == r.capacity_) {
            cached_head_ = r.head_.load(std::memory_order_acquire);
            if (r.queued(tail_, cached_head_) == r.capacity_) return std::optional<T>(std::move(item));
        }
        ::new (static_cast<void*>(r.slot_ptr(tail_))) T(std::move(item));
        tail_ = r.next(tail_);
        r.tail_.store(tail_, std::memory_order_release);
        return std::nullopt;
    }

    bool valid() const { return ring_ != nullptr; }
    // Tail needs no publishing here, because every push already stored it.
    void reset() { ring_.reset(); }

private:
    std::shared_ptr<RingShared<T>> ring_;
    std::uint32_t cached_head_ = 0;
    std::uint32_t tail_ = 0;
};

template <typename T>
class RingConsumer {
public:
    RingConsumer() = default;
    explicit RingConsumer(std::shared_ptr<RingShared<T>> ring) : ring_(std::move(ring)) {}
    RingConsumer(RingConsumer&&) noexcept = default;
    // Resets this end first, so its head is published before it takes over the other end's ring
    // and indices.
    RingConsumer& operator=(RingConsumer&& other) noexcept {
        if (this != &other) {
            reset();
            ring_ = std::move(other.ring_);
            head_ = other.head_;
            cached_tail_ = other.cached_tail_;
        }
        return *this;
    }
    ~RingConsumer() { reset(); }

    std::optional<T> pop() {
        RingShared<T>& r = *ring_;
        // Mirrors push: the cached tail is refreshed only when the consumer seems to have caught
        // up.
        if (head_ == cached_tail_) {
            cached_tail_ = r.tail_.load(std::memory_order_acquire);
            if (head_ == cached_tail_) return std::nullopt;
        }
        T* slot = std::launder(r.slot_ptr(head_));
        std::optional<T> item(std::move(*slot));
        // The moved-from object is destroyed so the slot is raw storage again before head is
        // released to the producer.
        slot->~T();
        head_ = r.next(head_);
        // Release makes the slot's destruction visible before the producer can reuse it.
        r.head_.store(head_, std::memory_order_release);
        return item;
    }

    bool valid() const { return ring_ != nullptr; }
    // Publishes head before letting go, so the last end drops exactly the items still queued.
    void reset() {
        if (ring_) {
            ring_->head_.store(head_, std::memory_order_release);
            ring_.reset();
        }
    }

private:
    std::shared_ptr<RingShared<T>> ring_;
    std::uint32_t head_ = 0;
    std::uint32_t cached_tail_ = 0;
};

template <typename T>
struct RingEnds {
    RingProducer<T> producer;
    RingConsumer<T> consumer;
};

template <typename T>
RingEnds<T> ring_new(std::uint32_t capacity) {
    // Both ends share one RingShared, and each starts at index 0 to match the zeroed head and
    // tail.
    auto shared = std::make_shared<RingShared<T>>(capacity);
    return RingEnds<T>{RingProducer<T>(shared), RingConsumer<T>(shared)};
}

}  // namespace korvane

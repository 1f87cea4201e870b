// Direct3D 12 through DXGI: a flip-model swap chain on a Win32 window, or a texture of its own that
// can be read back. Every frame is submitted and waited for before the next begins, so upload
// memory is reused without tracking frames in flight.
// The by-value returns of the COM methods as the Windows ABI has them.
#define WIDL_EXPLICIT_AGGREGATE_RETURNS 1
#include <windows.h>
// windows.h first: the Direct3D headers build on it.
#include <d3d12.h>
#include <d3dcompiler.h>
#include <dxgi1_6.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "gui/gpu/gpu.h"

namespace korvane::gpu {
namespace {

// Holds one reference to a COM object.
template <typename T>
class Com {
public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    // Takes over the reference without an AddRef and empties the source. The object is then
    // released once, by whichever Com ends up holding it.
    Com(Com&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Com& operator=(Com&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    ~Com() { reset(); }
    // Releases the held reference if there is one and leaves the pointer null, so a second reset
    // or the destructor does nothing.
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For the creating calls: releases what was held and takes the new reference.
    void** put() {
        reset();
        return reinterpret_cast<void**>(&p_);
    }
    // Same as put() for creating calls whose out parameter is typed T** rather than void**.
    T** put_typed() {
        reset();
        return &p_;
    }

private:
    T* p_ = nullptr;
};

// Gives the failing call's name and its HRESULT as eight hex digits. A name too long for the
// 96-byte buffer is cut short by snprintf.
std::string hr_text(const char* what, HRESULT hr) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s failed (HRESULT 0x%08lx)", what, static_cast<unsigned long>(hr));
    return buf;
}

// Rgba8Unorm, and any value the switch does not list, map to R8G8B8A8_UNORM.
DXGI_FORMAT dxgi_format(TextureFormat f) {
    switch (f) {
        case TextureFormat::Bgra8Unorm:
            return DXGI_FORMAT_B8G8R8A8_UNORM;
        case TextureFormat::Rgba8UnormSrgb:
            return DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
        case TextureFormat::Bgra8UnormSrgb:
            return DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
        case TextureFormat::Rgba8Unorm:
            break;
    }
    return DXGI_FORMAT_R8G8B8A8_UNORM;
}

// Tells read_pixels which formats need their red and blue bytes swapped to come back as RGBA.
bool is_bgra(TextureFormat f) { return f == TextureFormat::Bgra8Unorm || f == TextureFormat::Bgra8UnormSrgb; }

// Properties for a heap of the given type on the first GPU node. The CPU page and memory pool
// fields stay at their zero defaults.
D3D12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE type) {
    D3D12_HEAP_PROPERTIES p{};
    p.Type = type;
    p.CreationNodeMask = 1;
    p.VisibleNodeMask = 1;
    return p;
}

// A row-major buffer of size bytes. The width is raised to at least one, so an empty frame or
// image still gets a one-byte buffer rather than a zero-width description.
D3D12_RESOURCE_DESC buffer_desc(UINT64 size) {
    D3D12_RESOURCE_DESC d{};
    d.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    d.Width = std::max<UINT64>(size, 1);
    d.Height = 1;
    d.DepthOrArraySize = 1;
    d.MipLevels = 1;
    d.SampleDesc.Count = 1;
    d.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    return d;
}

// A 2D texture with a single mip and a single sample. The layout is left at zero (unknown), so the
// driver picks the tiling.
D3D12_RESOURCE_DESC texture_desc(uint32_t w, uint32_t h, DXGI_FORMAT format, D3D12_RESOURCE_FLAGS flags) {
    D3D12_RESOURCE_DESC d{};
    d.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    d.Width = w;
    d.Height = h;
    d.DepthOrArraySize = 1;
    d.MipLevels = 1;
    d.Format = format;
    d.SampleDesc.Count = 1;
    d.Flags = flags;
    return d;
}

// Records one barrier that moves every subresource of r between the two states. Equal states
// record nothing.
void transition(ID3D12GraphicsCommandList* list, ID3D12Resource* r, D3D12_RESOURCE_STATES from,
                D3D12_RESOURCE_STATES to) {
    if (from == to) return;
    D3D12_RESOURCE_BARRIER b{};
    b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    b.Transition.pResource = r;
    b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    b.Transition.StateBefore = from;
    b.Transition.StateAfter = to;
    list->ResourceBarrier(1, &b);
}

// Bytes per row of a four-byte-per-pixel image, rounded up to the copy pitch alignment. With its
// 256-byte value, width 100 gives 400 bytes and a pitch of 512.
uint32_t pitch_of(uint32_t width) {
    const uint32_t a = D3D12_TEXTURE_DATA_PITCH_ALIGNMENT;
    return (width * 4 + a - 1) / a * a;
}

// The device, its queue and the one command list every recording goes into, with what the
// recorded commands still use until the next submission has finished.
struct DxContext {
    Com<IDXGIFactory4> factory;
    Com<ID3D12Device> device;
    Com<ID3D12CommandQueue> queue;
    Com<ID3D12CommandAllocator> allocator;
    Com<ID3D12GraphicsCommandList> list;
    Com<ID3D12Fence> fence;
    HANDLE fence_event = nullptr;
    // Last value signalled on the fence. wait_idle raises it by one each time, so every wait has
    // its own target value.
    UINT64 fence_value = 0;
    // Whether the list is open. record() resets the list only when this is false, so all calls
    // between two submissions share one list.
    bool recording = false;
    // Resources still referenced by recorded commands: staging buffers, replaced textures and
    // outgrown buffers. They are released only after submit() has waited for the GPU.
    std::vector<Com<ID3D12Resource>> in_flight;
    Limits limits;
    AdapterInfo info;

    // Where render() draws: the surface's current target.
    ID3D12Resource* target = nullptr;
    // Render-target view matching target. render() uses it to clear and bind the target.
    D3D12_CPU_DESCRIPTOR_HANDLE target_view{};

    // Waits for the GPU before the members are destroyed, which happens after this body runs. No
    // queued command then still uses a resource being freed.
    ~DxContext() {
        wait_idle();
        if (fence_event) CloseHandle(fence_event);
    }

    // Opens the list on the first use after a submission. Resetting the allocator is allowed here
    // because submit() waited for all earlier work. Returns null if either reset fails.
    ID3D12GraphicsCommandList* record() {
        if (!recording) {
            if (FAILED(allocator->Reset()) || FAILED(list->Reset(allocator.get(), nullptr))) return nullptr;
            recording = true;
        }
        return list.get();
    }
    // Runs what was recorded and waits for it; then what it used can go.
    void submit() {
        // When nothing was recorded, submit() only waits and releases in_flight.
        if (recording) {
            recording = false;
            // If closing fails, the recorded commands are dropped, but the wait and cleanup still
            // run.
            if (SUCCEEDED(list->Close())) {
                ID3D12CommandList* lists[] = {list.get()};
                queue->ExecuteCommandLists(1, lists);
            }
        }
        wait_idle();
        in_flight.clear();
    }
    // Blocks until the queue has run everything submitted so far. A context without a queue or
    // fence returns at once.
    void wait_idle() {
        if (!queue || !fence) return;
        const UINT64 v = ++fence_value;
        if (FAILED(queue->Signal(fence.get(), v))) return;
        // Sleeps on the event only when the fence has not yet reached v. If the signal or the
        // event setup fails, it returns without waiting.
        if (fence->GetCompletedValue() < v && SUCCEEDED(fence->SetEventOnCompletion(v, fence_event)))
            WaitForSingleObject(fence_event, INFINITE);
    }
};

// The adapter and every device it hands out share one DxContext. A device is another handle onto
// the same queue and command list.
class DxAdapter final : public Adapter {
public:
    explicit DxAdapter(std::shared_ptr<DxContext> ctx) : ctx_(std::move(ctx)) {}
    const AdapterInfo& info() const override { return ctx_->info; }
    const Limits& limits() const override { return ctx_->limits; }
    Result<std::unique_ptr<Device>> request_device(const DeviceDescriptor& descriptor) override;

private:
    std::shared_ptr<DxContext> ctx_;
};

class DxDevice final : public Device {
public:
    explicit DxDevice(std::shared_ptr<DxContext> ctx) : ctx_(std::move(ctx)) {}
    const Limits& limits() const override { return ctx_->limits; }
    std::unique_ptr<Renderer> create_renderer(TextureFormat format) override;
    // Waiting for idle also runs anything still recorded and frees the in_flight resources.
    void wait_idle() override { ctx_->submit(); }
    const std::shared_ptr<DxContext>& context() const { return ctx_; }

private:
    std::shared_ptr<DxContext> ctx_;
};

// A presentation target: either a Win32 window with a two-buffer swap chain, or one off-screen
// texture that read_pixels can copy back. configure must succeed before acquire. acquire picks the
// buffer that render() then draws into.
class DxSurface final : public Surface {
public:
    explicit DxSurface(SurfaceTarget target, Com<IDXGIFactory4> factory)
        : target_(target), factory_(std::move(factory)) {}
    ~DxSurface() override { release(); }

    const SurfaceTarget& target() const { return target_; }

    // Both formats are offered for either kind of target. Fifo needs a window to present to, so an
    // off-screen target offers Immediate only.
    Result<SurfaceCapabilities> capabilities(const Adapter&) const override {
        SurfaceCapabilities caps;
        caps.formats = {TextureFormat::Rgba8Unorm, TextureFormat::Bgra8Unorm};
        caps.present_modes = window() ? std::vector<PresentMode>{PresentMode::Fifo, PresentMode::Immediate}
                                      : std::vector<PresentMode>{PresentMode::Immediate};
        caps.alpha_modes = {AlphaMode::Opaque};
        return caps;
    }

    // Checks and stores the configuration, creates or resizes the buffers, and writes one
    // render-target view per buffer. A surface belongs to one context: configuring with a device
    // of another context first releases everything made with the old one.
    Result<bool> configure(Device& device, const SurfaceConfiguration& config) override {
        auto* dx = dynamic_cast<DxDevice*>(&device);
        if (!dx) return Result<bool>::failure("configure: not a Direct3D 12 device");
        if (config.width == 0 || config.height == 0) return Result<bool>::failure("configure: empty size");
        if (config.format != TextureFormat::Rgba8Unorm && config.format != TextureFormat::Bgra8Unorm)
            return Result<bool>::failure("configure: the format is not offered");
        if (ctx_ && ctx_ != dx->context()) release();
        ctx_ = dx->context();
        // Finishes GPU work before the old buffers are dropped below, since recorded frames may
        // still reference them.
        ctx_->submit();
        // An existing swap chain is resized only when the format stays the same; otherwise a new
        // chain is made.
        const bool same_chain = swap_chain_ && config.format == config_.format;
        config_ = config;
        // All back-buffer references must be released before ResizeBuffers, so the buffers are
        // dropped here and fetched again afterwards.
        buffers_ = {};
        // The heap is made once, with room for kBuffers views, and is kept across
        // reconfigurations.
        if (!rtv_heap_) {
            D3D12_DESCRIPTOR_HEAP_DESC d{};
            d.Type = D3D12_DESCRIPTOR_HEAP_TYPE_RTV;
            d.NumDescriptors = kBuffers;
            if (HRESULT hr = ctx_->device->CreateDescriptorHeap(&d, __uuidof(ID3D12DescriptorHeap), rtv_heap_.put());
                FAILED(hr))
                return Result<bool>::failure(hr_text("CreateDescriptorHeap", hr));
        }
        const DXGI_FORMAT format = dxgi_format(config.format);
        if (window()) {
            auto* hwnd = reinterpret_cast<HWND>(target_.native_window);
            if (same_chain) {
                // Keeps kBuffers buffers and passes no flags.
                if (HRESULT hr = swap_chain_->ResizeBuffers(kBuffers, config.width, config.height, format, 0);
                    FAILED(hr))
                    return Result<bool>::failure(hr_text("ResizeBuffers", hr));
            } else {
                // Drops the old chain before a new one is made for the same window.
                swap_chain_.reset();
                DXGI_SWAP_CHAIN_DESC1 d{};
                d.Width = config.width;
                d.Height = config.height;
                d.Format = format;
                d.SampleDesc.Count = 1;
                d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
                d.BufferCount = kBuffers;
                d.Scaling = DXGI_SCALING_STRETCH;
                d.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
                d.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
                Com<IDXGISwapChain1> chain;
                if (HRESULT hr = factory_->CreateSwapChainForHwnd(ctx_->queue.get(), hwnd, &d, nullptr, nullptr,
                                                                  chain.put_typed());
                    FAILED(hr))
                    return Result<bool>::failure(hr_text("CreateSwapChainForHwnd", hr));
                // Stops DXGI from switching the window to full screen on Alt+Enter.
                factory_->MakeWindowAssociation(hwnd, DXGI_MWA_NO_ALT_ENTER);
                // IDXGISwapChain3 provides GetCurrentBackBufferIndex, which acquire() needs.
                if (HRESULT hr = chain->QueryInterface(__uuidof(IDXGISwapChain3), swap_chain_.put()); FAILED(hr))
                    return Result<bool>::failure(hr_text("IDXGISwapChain3", hr));
            }
            for (UINT i = 0; i < kBuffers; ++i)
                if (HRESULT hr = swap_chain_->GetBuffer(i, __uuidof(ID3D12Resource), buffers_[i].put()); FAILED(hr))
                    return Result<bool>::failure(hr_text("GetBuffer", hr));
        } else {
            // Off-screen, a single render-target texture is made in buffers_[0], in the common
            // state; buffers_[1] stays empty.
            const D3D12_HEAP_PROPERTIES h = heap(D3D12_HEAP_TYPE_DEFAULT);
            const D3D12_RESOURCE_DESC d =
                texture_desc(config.width, config.height, format, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
            if (HRESULT hr =
                    ctx_->device->CreateCommittedResource(&h, D3D12_HEAP_FLAG_NONE, &d, D3D12_RESOURCE_STATE_COMMON,
                                                          nullptr, __uuidof(ID3D12Resource), buffers_[0].put());
                FAILED(hr))
                return Result<bool>::failure(hr_text("CreateCommittedResource (off-screen target)", hr));
            // The target's stored size follows the configuration.
            target_.width = config.width;
            target_.height = config.height;
        }
        // Views sit step bytes apart in the heap, one per buffer index. Empty slots, such as the
        // second one off-screen, get no view.
        const UINT step = ctx_->device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
        for (UINT i = 0; i < kBuffers; ++i) {
            if (!buffers_[i]) continue;
            views_[i] = rtv_heap_->GetCPUDescriptorHandleForHeapStart();
            views_[i].ptr += SIZE_T{step} * i;
            ctx_->device->CreateRenderTargetView(buffers_[i].get(), nullptr, views_[i]);
        }
        return true;
    }

    // Chooses the buffer for the next render() and points the context at it. Returns Other if
    // configure has not succeeded, and Lost if the device was removed or the window is gone.
    // Returns Outdated if the window's client area no longer matches the configured size, so
    // nothing is drawn at a stale size.
    AcquireStatus acquire() override {
        if (!ctx_ || !buffers_[0]) return AcquireStatus::Other;
        if (FAILED(ctx_->device->GetDeviceRemovedReason())) return AcquireStatus::Lost;
        UINT index = 0;
        if (window()) {
            RECT r{};
            if (!GetClientRect(reinterpret_cast<HWND>(target_.native_window), &r)) return AcquireStatus::Lost;
            if (static_cast<uint32_t>(r.right - r.left) != config_.width ||
                static_cast<uint32_t>(r.bottom - r.top) != config_.height)
                return AcquireStatus::Outdated;
            // The swap chain decides which back buffer comes next. Off-screen it is always buffer
            // 0.
            index = swap_chain_->GetCurrentBackBufferIndex();
        }
        current_ = index;
        ctx_->target = buffers_[index].get();
        ctx_->target_view = views_[index];
        return AcquireStatus::Success;
    }

    // Runs and waits for the frame recorded by render() before presenting it. That wait is what
    // lets render() refill its upload buffers on the next frame.
    void present() override {
        if (!ctx_) return;
        ctx_->submit();
        // Sync interval 1 waits for vertical blank (Fifo); 0 presents at once. Off-screen,
        // submitting is all that happens.
        if (window() && swap_chain_) swap_chain_->Present(config_.present_mode == PresentMode::Fifo ? 1 : 0, 0);
    }

    // Copies the current buffer into a CPU-readable buffer and returns tightly packed RGBA rows,
    // top row first, four bytes per pixel. Returns an empty vector if the surface is unconfigured
    // or any step fails.
    std::vector<uint8_t> read_pixels() override {
        std::vector<uint8_t> rows;
        if (!ctx_ || !buffers_[current_]) return rows;
        // Rows in the readback buffer are padded to the copy pitch alignment: width 100 is read as
        // 512-byte rows, of which 400 bytes are kept.
        const uint32_t w = config_.width, h = config_.height, pitch = pitch_of(w);
        Com<ID3D12Resource> readback;
        const D3D12_HEAP_PROPERTIES hp = heap(D3D12_HEAP_TYPE_READBACK);
        const D3D12_RESOURCE_DESC bd = buffer_desc(UINT64{pitch} * h);
        if (FAILED(ctx_->device->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &bd, D3D12_RESOURCE_STATE_COPY_DEST,
                                                         nullptr, __uuidof(ID3D12Resource), readback.put())))
            return rows;
        ID3D12GraphicsCommandList* list = ctx_->record();
        if (!list) return rows;
        ID3D12Resource* source = buffers_[current_].get();
        // render() leaves the buffer in the present state, which has the same value as the common
        // state. The buffer is moved from there to a copy source and back.
        transition(list, source, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_SOURCE);
        D3D12_TEXTURE_COPY_LOCATION to{};
        to.pResource = readback.get();
        to.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        to.PlacedFootprint.Footprint = {dxgi_format(config_.format), w, h, 1, pitch};
        D3D12_TEXTURE_COPY_LOCATION from{};
        from.pResource = source;
        from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
        transition(list, source, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_COMMON);
        // Commands recorded before this call, such as an unsubmitted render(), run first in the
        // same list, so the copy sees the drawn frame.
        ctx_->submit();
        void* mapped = nullptr;
        const D3D12_RANGE whole{0, SIZE_T{pitch} * h};
        if (FAILED(readback->Map(0, &whole, &mapped))) return rows;
        // Copies each row without its padding.
        rows.resize(size_t{w} * h * 4);
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(&rows[size_t{y} * w * 4], static_cast<const uint8_t*>(mapped) + size_t{y} * pitch,
                        size_t{w} * 4);
        const D3D12_RANGE none{0, 0};
        readback->Unmap(0, &none);
        // Swaps bytes per pixel so BGRA targets also come back in RGBA order.
        if (is_bgra(config_.format))
            for (size_t i = 0; i < rows.size(); i += 4) std::swap(rows[i], rows[i + 2]);
        return rows;
    }

private:
    // Double buffering for the swap chain. Off-screen only the first slot is used.
    static constexpr UINT kBuffers = 2;

    bool window() const { return target_.kind == SurfaceTarget::Kind::Win32Window; }
    // Finishes GPU work, then drops every object made with the context so another device can
    // configure the surface. The context's target is cleared when it is this surface's current
    // buffer, so render() then records nothing instead of using a freed resource.
    void release() {
        if (!ctx_) return;
        ctx_->submit();
        if (ctx_->target == buffers_[current_].get()) ctx_->target = nullptr;
        buffers_ = {};
        swap_chain_.reset();
        rtv_heap_.reset();
        ctx_.reset();
    }

    SurfaceTarget target_;
    Com<IDXGIFactory4> factory_;
    std::shared_ptr<DxContext> ctx_;
    SurfaceConfiguration config_;
    Com<IDXGISwapChain3> swap_chain_;
    Com<ID3D12DescriptorHeap> rtv_heap_;
    std::array<Com<ID3D12Resource>, kBuffers> buffers_;
    std::array<D3D12_CPU_DESCRIPTOR_HANDLE, kBuffers> views_{};
    // Index of the buffer picked by the last acquire(). read_pixels copies from it.
    UINT current_ = 0;
};

// Vertex positions arrive in points and are mapped to clip space using screen_size, the target
// size in points, with y flipped so (0,0) is the top left. For example, x = 400 with a width of
// 800 points maps to 0, the centre. The pixel shader multiplies the vertex colour by the texture
// sample.
constexpr const char* kShaders = R"(
cbuffer Screen : register(b0) { float2 screen_size; };
Texture2D tex : register(t0);
SamplerState smp : register(s0);
struct VsIn { float2 pos : POSITION; float2 uv : TEXCOORD0; float4 color : COLOR0; };
struct VsOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; float4 color : COLOR0; };
VsOut vs_main(VsIn i) {
  VsOut o;
  o.pos = float4(2.0 * i.pos.x / screen_size.x - 1.0, 1.0 - 2.0 * i.pos.y / screen_size.y, 0.0, 1.0);
  o.uv = i.uv;
  o.color = i.color;
  return o;
}
float4 ps_main(VsOut i) : SV_Target { return i.color * tex.Sample(smp, i.uv); }
)";

// Compiles one entry point of kShaders for the given profile. On failure, the compiler's error
// text, when there is any, is appended to the HRESULT message.
Result<Com<ID3DBlob>> compile(const char* entry, const char* profile) {
    Com<ID3DBlob> code, errors;
    const HRESULT hr = D3DCompile(kShaders, std::strlen(kShaders), "korvane-panel", nullptr, nullptr, entry, profile,
                                  D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, code.put_typed(), errors.put_typed());
    if (FAILED(hr)) {
        std::string why = hr_text("D3DCompile", hr);
        if (errors) why += std::string(": ") + static_cast<const char*>(errors->GetBufferPointer());
        return Result<Com<ID3DBlob>>::failure(why);
    }
    return code;
}

// Filters (nearest or linear, magnification then minification) and wraps, one sampler each.
constexpr UINT kSamplerKinds = 2 * 2 * 3;
// Index into the sampler heap, laid out as magnification * 6 + minification * 3 + wrap, where wrap
// is 0 for clamp, 1 for repeat and 2 for mirrored. Linear magnification, nearest minification and
// repeat give 6 + 0 + 1 = 7. Any other wrap value clamps.
UINT sampler_index(const gui::TextureOptions& o) {
    const UINT wrap = o.wrap == gui::TextureWrap::Repeat ? 1 : o.wrap == gui::TextureWrap::MirroredRepeat ? 2 : 0;
    return (o.magnification == gui::TextureFilter::Linear ? 1 : 0) * 6 +
           (o.minification == gui::TextureFilter::Linear ? 1 : 0) * 3 + wrap;
}

// Draws gui primitives into the context's current target. Each texture, kept in a map by id, holds
// a slot in one shader-visible descriptor heap and an index into a fixed set of samplers. All
// meshes of a frame share one vertex buffer and one index buffer. Nothing is submitted here;
// present() or read_pixels() does that.
class DxRenderer final : public Renderer {
public:
    DxRenderer(std::shared_ptr<DxContext> ctx, TextureFormat format) : ctx_(std::move(ctx)), format_(format) {}
    // Runs anything still recorded and waits, so the GPU is done with the renderer's resources
    // before they are released.
    ~DxRenderer() override { ctx_->submit(); }
    bool init();
    void update_texture(gui::TextureId id, const gui::ImageDelta& delta) override;
    void free_texture(gui::TextureId id) override;
    size_t texture_count() const override { return textures_.size(); }
    void render(const RenderPassDescriptor& pass, const std::vector<gui::ClippedPrimitive>& primitives,
                const ScreenDescriptor& screen) override;

private:
    // Size of the shader-resource heap, and so the most textures alive at once. New textures
    // beyond it are ignored.
    static constexpr UINT kTextureSlots = 4096;
    struct Texture {
        Com<ID3D12Resource> resource;
        uint32_t width = 0;
        uint32_t height = 0;
        // Position of this texture's shader-resource view in srv_heap_.
        UINT slot = 0;
        // Index from sampler_index() into sampler_heap_.
        UINT sampler = 0;
    };
    bool upload(Texture& t, const gui::ColorImage& img, uint32_t x, uint32_t y);
    bool ensure_buffer(Com<ID3D12Resource>& buffer, UINT64& capacity, UINT64 size);
    D3D12_GPU_DESCRIPTOR_HANDLE gpu_handle(ID3D12DescriptorHeap* h, UINT step, UINT index) const {
        D3D12_GPU_DESCRIPTOR_HANDLE g = h->GetGPUDescriptorHandleForHeapStart();
        g.ptr += UINT64{step} * index;
        return g;
    }

    std::shared_ptr<DxContext> ctx_;
    TextureFormat format_;
    Com<ID3D12RootSignature> root_;
    Com<ID3D12PipelineState> pipeline_;
    Com<ID3D12DescriptorHeap> srv_heap_, sampler_heap_;
    UINT srv_step_ = 0, sampler_step_ = 0;
    // Unused descriptor slots, used as a stack.
    std::vector<UINT> free_slots_;
    Com<ID3D12Resource> vertices_, indices_;
    UINT64 vertex_capacity_ = 0, index_capacity_ = 0;
    // Textures by gui id. texture_count() reports the size of this map.
    std::map<gui::TextureId, Texture> textures_;
};

// Builds the root signature, the pipeline, both descriptor heaps and the twelve samplers. Returns
// false if any creation or shader compile fails, and create_renderer then discards the renderer.
bool DxRenderer::init() {
    ID3D12Device* device = ctx_->device.get();
    D3D12_DESCRIPTOR_RANGE srv_range{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, 0};
    D3D12_DESCRIPTOR_RANGE sampler_range{D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 1, 0, 0, 0};
    D3D12_ROOT_PARAMETER params[3]{};
    // Root parameter 0 feeds the screen_size constant buffer b0 as inline 32-bit values to the
    // vertex shader. Parameters 1 and 2 are one-entry tables for t0 and s0, seen only by the pixel
    // shader.
    params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    params[0].Constants = {0, 0, 4};  // the whole 16-byte constant register
    params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
    params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    params[1].DescriptorTable = {1, &srv_range};
    params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
    params[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    params[2].DescriptorTable = {1, &sampler_range};
    params[2].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
    // The input-assembler flag is needed because the pipeline reads vertices through an input
    // layout.
    D3D12_ROOT_SIGNATURE_DESC rs{3, params, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT};
    Com<ID3DBlob> blob, errors;
    if (FAILED(D3D12SerializeRootSignature(&rs, D3D_ROOT_SIGNATURE_VERSION_1, blob.put_typed(), errors.put_typed())) ||
        FAILED(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                           __uuidof(ID3D12RootSignature), root_.put())))
        return false;

    auto vs = compile("vs_main", "vs_5_0");
    auto ps = compile("ps_main", "ps_5_0");
    if (!vs || !ps) return false;
    // The layout mirrors gui::Vertex by member offsets. COLOR is four bytes normalised to the 0 to
    // 1 range.
    const D3D12_INPUT_ELEMENT_DESC layout[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, offsetof(gui::Vertex, pos),
         D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, offsetof(gui::Vertex, uv),
         D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, offsetof(gui::Vertex, color),
         D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
    };
    D3D12_GRAPHICS_PIPELINE_STATE_DESC p{};
    p.pRootSignature = root_.get();
    p.VS = {vs.value()->GetBufferPointer(), vs.value()->GetBufferSize()};
    p.PS = {ps.value()->GetBufferPointer(), ps.value()->GetBufferSize()};
    // The source colour is taken as is and the destination is scaled by one minus source alpha,
    // which is the blend for premultiplied-alpha colours. Alpha is blended the same way.
    D3D12_RENDER_TARGET_BLEND_DESC& blend = p.BlendState.RenderTarget[0];
    blend.BlendEnable = TRUE;
    blend.SrcBlend = blend.SrcBlendAlpha = D3D12_BLEND_ONE;
    blend.DestBlend = blend.DestBlendAlpha = D3D12_BLEND_INV_SRC_ALPHA;
    blend.BlendOp = blend.BlendOpAlpha = D3D12_BLEND_OP_ADD;
    blend.LogicOp = D3D12_LOGIC_OP_NOOP;
    blend.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
    p.SampleMask = UINT_MAX;
    p.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
    p.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
    p.RasterizerState.DepthClipEnable = TRUE;
    p.InputLayout = {layout, 3};
    p.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    p.NumRenderTargets = 1;
    // The pipeline writes only targets of this format, which is why create_renderer accepts just
    // the two formats surfaces offer.
    p.RTVFormats[0] = dxgi_format(format_);
    p.SampleDesc.Count = 1;
    if (FAILED(device->CreateGraphicsPipelineState(&p, __uuidof(ID3D12PipelineState), pipeline_.put()))) return false;

    // Both heaps are shader visible so render() can bind descriptor tables from them.
    D3D12_DESCRIPTOR_HEAP_DESC srv{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kTextureSlots,
                                   D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    D3D12_DESCRIPTOR_HEAP_DESC samplers{D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, kSamplerKinds,
                                        D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    if (FAILED(device->CreateDescriptorHeap(&srv, __uuidof(ID3D12DescriptorHeap), srv_heap_.put())) ||
        FAILED(device->CreateDescriptorHeap(&samplers, __uuidof(ID3D12DescriptorHeap), sampler_heap_.put())))
        return false;
    srv_step_ = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    sampler_step_ = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    // Slots are pushed from 4095 down to 0, so back() gives the lowest free slot first.
    for (UINT i = kTextureSlots; i-- > 0;) free_slots_.push_back(i);
    const D3D12_TEXTURE_ADDRESS_MODE wraps[] = {D3D12_TEXTURE_ADDRESS_MODE_CLAMP, D3D12_TEXTURE_ADDRESS_MODE_WRAP,
                                                D3D12_TEXTURE_ADDRESS_MODE_MIRROR};
    for (UINT i = 0; i < kSamplerKinds; ++i) {
        // Decodes i the same way sampler_index() encodes it: i / 6 is magnification, (i / 3) % 2
        // is minification and i % 3 is the wrap mode.
        const bool mag_linear = i / 6 == 1, min_linear = (i / 3) % 2 == 1;
        D3D12_SAMPLER_DESC s{};
        s.Filter = mag_linear
                       ? (min_linear ? D3D12_FILTER_MIN_MAG_MIP_LINEAR : D3D12_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT)
                       : (min_linear ? D3D12_FILTER_MIN_LINEAR_MAG_MIP_POINT : D3D12_FILTER_MIN_MAG_MIP_POINT);
        s.AddressU = s.AddressV = s.AddressW = wraps[i % 3];
        s.MaxLOD = D3D12_FLOAT32_MAX;
        D3D12_CPU_DESCRIPTOR_HANDLE h = sampler_heap_->GetCPUDescriptorHandleForHeapStart();
        h.ptr += SIZE_T{sampler_step_} * i;
        device->CreateSampler(&s, h);
    }
    return true;
}

// Copies img into t at (x, y) through a new upload buffer. The CPU fills the staging buffer now,
// but the GPU copy is only recorded and runs at the next submit, so the buffer is kept in
// in_flight until then. Expects t in the pixel-shader-resource state and leaves it there.
bool DxRenderer::upload(Texture& t, const gui::ColorImage& img, uint32_t x, uint32_t y) {
    const uint32_t pitch = pitch_of(img.width);
    Com<ID3D12Resource> staging;
    const D3D12_HEAP_PROPERTIES hp = heap(D3D12_HEAP_TYPE_UPLOAD);
    const D3D12_RESOURCE_DESC bd = buffer_desc(UINT64{pitch} * img.height);
    if (FAILED(ctx_->device->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &bd, D3D12_RESOURCE_STATE_GENERIC_READ,
                                                     nullptr, __uuidof(ID3D12Resource), staging.put())))
        return false;
    void* mapped = nullptr;
    const D3D12_RANGE none{0, 0};
    // The empty read range says the CPU will not read this memory.
    if (FAILED(staging->Map(0, &none, &mapped))) return false;
    // Each element of img.pixels is one four-byte pixel. Rows are written at the padded pitch that
    // the placed footprint below describes.
    for (uint32_t row = 0; row < img.height; ++row)
        std::memcpy(static_cast<uint8_t*>(mapped) + size_t{row} * pitch, &img.pixels[size_t{row} * img.width],
                    size_t{img.width} * 4);
    // A null written range means the whole buffer may have been written.
    staging->Unmap(0, nullptr);
    ID3D12GraphicsCommandList* list = ctx_->record();
    if (!list) return false;
    transition(list, t.resource.get(), D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, D3D12_RESOURCE_STATE_COPY_DEST);
    D3D12_TEXTURE_COPY_LOCATION to{};
    to.pResource = t.resource.get();
    to.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    D3D12_TEXTURE_COPY_LOCATION from{};
    from.pResource = staging.get();
    from.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    from.PlacedFootprint.Footprint = {DXGI_FORMAT_R8G8B8A8_UNORM, img.width, img.height, 1, pitch};
    list->CopyTextureRegion(&to, x, y, 0, &from, nullptr);
    transition(list, t.resource.get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    // The staging buffer is released only after the copy has run.
    ctx_->in_flight.push_back(std::move(staging));
    return true;
}

// A delta with a position patches part of an existing texture. One without a position replaces the
// whole texture, creating it if the id is new. Empty images are ignored.
void DxRenderer::update_texture(gui::TextureId id, const gui::ImageDelta& delta) {
    const gui::ColorImage& img = delta.image;
    if (img.width == 0 || img.height == 0) return;
    auto it = textures_.find(id);
    if (delta.pos) {
        if (it == textures_.end()) return;
        const auto [x, y] = *delta.pos;
        // Patches that do not fit inside the texture are dropped, as are patches for an unknown
        // id.
        if (x + img.width > it->second.width || y + img.height > it->second.height) return;
        upload(it->second, img, x, y);
        return;
    }
    if (it == textures_.end()) {
        // With every slot taken, the texture is not created, and later draws with this id are
        // skipped.
        if (free_slots_.empty()) return;
        Texture t;
        t.slot = free_slots_.back();
        free_slots_.pop_back();
        it = textures_.emplace(id, std::move(t)).first;
    }
    Texture& t = it->second;
    // Recorded commands may still use the old resource, so it waits in in_flight while the new one
    // takes its place.
    if (t.resource) ctx_->in_flight.push_back(std::move(t.resource));
    const D3D12_HEAP_PROPERTIES hp = heap(D3D12_HEAP_TYPE_DEFAULT);
    const D3D12_RESOURCE_DESC d =
        texture_desc(img.width, img.height, DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_FLAG_NONE);
    // Created in the pixel-shader-resource state, which upload() expects.
    if (FAILED(ctx_->device->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &d,
                                                     D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, nullptr,
                                                     __uuidof(ID3D12Resource), t.resource.put()))) {
        // On failure the id is removed entirely, including a texture that existed before this
        // call.
        free_slots_.push_back(t.slot);
        textures_.erase(it);
        return;
    }
    t.width = img.width;
    t.height = img.height;
    // Filter and wrap options come only from full updates; patches keep the sampler already
    // chosen.
    t.sampler = sampler_index(delta.options);
    D3D12_CPU_DESCRIPTOR_HANDLE h = srv_heap_->GetCPUDescriptorHandleForHeapStart();
    h.ptr += SIZE_T{srv_step_} * t.slot;
    // Writes the texture's view into its slot, which render() binds for meshes using this id.
    ctx_->device->CreateShaderResourceView(t.resource.get(), nullptr, h);
    upload(t, img, 0, 0);
}

void DxRenderer::free_texture(gui::TextureId id) {
    auto it = textures_.find(id);
    if (it == textures_.end()) return;
    // The resource is kept until the next submit, while the slot can be reused at once.
    ctx_->in_flight.push_back(std::move(it->second.resource));
    free_slots_.push_back(it->second.slot);
    textures_.erase(it);
}

// Grows an upload buffer to hold at least size bytes, doubling when that is larger. Capacity 1000
// asked for 1500 becomes 2000, and asked for 5000 becomes 5000. A buffer that is already large
// enough is kept.
bool DxRenderer::ensure_buffer(Com<ID3D12Resource>& buffer, UINT64& capacity, UINT64 size) {
    if (buffer && capacity >= size) return true;
    // Commands recorded since the last submit may still reference the replaced buffer.
    if (buffer) ctx_->in_flight.push_back(std::move(buffer));
    capacity = std::max<UINT64>(size, capacity * 2);
    const D3D12_HEAP_PROPERTIES hp = heap(D3D12_HEAP_TYPE_UPLOAD);
    const D3D12_RESOURCE_DESC bd = buffer_desc(capacity);
    return SUCCEEDED(ctx_->device->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &bd,
                                                           D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                                           __uuidof(ID3D12Resource), buffer.put()));
}

// Fills the shared vertex and index buffers with every mesh, then records a clear of the target
// and one indexed draw per visible primitive. Without a target chosen by acquire(), nothing is
// recorded.
void DxRenderer::render(const RenderPassDescriptor& pass, const std::vector<gui::ClippedPrimitive>& primitives,
                        const ScreenDescriptor& screen) {
    ID3D12Resource* target = ctx_->target;
    if (target == nullptr) return;
    size_t vertex_count = 0, index_count = 0;
    for (const auto& p : primitives) {
        vertex_count += p.mesh.vertices.size();
        index_count += p.mesh.indices.size();
    }
    // The previous frame was waited for at its present: the buffers are free to write.
    const UINT64 vbytes = vertex_count * sizeof(gui::Vertex), ibytes = index_count * sizeof(uint32_t);
    if (!ensure_buffer(vertices_, vertex_capacity_, vbytes) || !ensure_buffer(indices_, index_capacity_, ibytes))
        return;
    void* vmap = nullptr;
    void* imap = nullptr;
    const D3D12_RANGE none{0, 0};
    // Empty read ranges say the CPU only writes these buffers.
    if (FAILED(vertices_->Map(0, &none, &vmap)) || FAILED(indices_->Map(0, &none, &imap))) return;
    size_t v_at = 0, i_at = 0;
    // Meshes are packed back to back in primitive order. The draw loop below walks them with the
    // same running offsets.
    for (const auto& p : primitives) {
        std::memcpy(static_cast<gui::Vertex*>(vmap) + v_at, p.mesh.vertices.data(),
                    p.mesh.vertices.size() * sizeof(gui::Vertex));
        std::memcpy(static_cast<uint32_t*>(imap) + i_at, p.mesh.indices.data(),
                    p.mesh.indices.size() * sizeof(uint32_t));
        v_at += p.mesh.vertices.size();
        i_at += p.mesh.indices.size();
    }
    vertices_->Unmap(0, nullptr);
    indices_->Unmap(0, nullptr);

    ID3D12GraphicsCommandList* list = ctx_->record();
    if (!list) return;
    // The target waits in the present state between frames. For the off-screen texture, the common
    // state it was created in has the same value.
    transition(list, target, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
    const float clear[4] = {static_cast<float>(pass.clear[0]), static_cast<float>(pass.clear[1]),
                            static_cast<float>(pass.clear[2]), static_cast<float>(pass.clear[3])};
    // The clear happens even with no primitives, so an empty frame shows the clear colour.
    list->ClearRenderTargetView(ctx_->target_view, clear, 0, nullptr);
    list->OMSetRenderTargets(1, &ctx_->target_view, FALSE, nullptr);
    const float w = static_cast<float>(screen.width_px), h = static_cast<float>(screen.height_px);
    // A non-positive scale is treated as 1, so the divisions and clip rounding below stay finite.
    const float ppp = screen.pixels_per_point > 0.0f ? screen.pixels_per_point : 1.0f;
    if (!primitives.empty()) {
        const D3D12_VIEWPORT viewport{0, 0, w, h, 0, 1};
        list->RSSetViewports(1, &viewport);
        list->SetGraphicsRootSignature(root_.get());
        list->SetPipelineState(pipeline_.get());
        ID3D12DescriptorHeap* heaps[] = {srv_heap_.get(), sampler_heap_.get()};
        list->SetDescriptorHeaps(2, heaps);
        // The vertex shader works in points, so it gets the target size in points: 1600 pixels at
        // 2 pixels per point is 800.
        const float size_points[4] = {w / ppp, h / ppp, 0.0f, 0.0f};
        list->SetGraphicsRoot32BitConstants(0, 4, size_points, 0);
        list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        const D3D12_VERTEX_BUFFER_VIEW vb{vertices_->GetGPUVirtualAddress(),
                                          static_cast<UINT>(std::max<UINT64>(vbytes, 1)), sizeof(gui::Vertex)};
        const D3D12_INDEX_BUFFER_VIEW ib{indices_->GetGPUVirtualAddress(),
                                         static_cast<UINT>(std::max<UINT64>(ibytes, 1)), DXGI_FORMAT_R32_UINT};
        list->IASetVertexBuffers(0, 1, &vb);
        list->IASetIndexBuffer(&ib);
        v_at = i_at = 0;
        for (const auto& p : primitives) {
            const size_t vn = p.mesh.vertices.size(), in = p.mesh.indices.size();
            // Converts a point coordinate to a whole pixel clamped to the target. At 2 pixels per
            // point, 10.3 becomes 21 and -5 becomes 0.
            const auto clip_px = [&](float v, float limit) {
                return static_cast<LONG>(std::clamp(std::round(v * ppp), 0.0f, limit));
            };
            const D3D12_RECT clip{clip_px(p.clip_rect.min.x, w), clip_px(p.clip_rect.min.y, h),
                                  clip_px(p.clip_rect.max.x, w), clip_px(p.clip_rect.max.y, h)};
            auto tex = textures_.find(p.mesh.texture);
            // Primitives with an empty clip, an unknown texture or no indices are skipped. Their
            // offsets still advance, so later meshes line up.
            if (clip.right > clip.left && clip.bottom > clip.top && tex != textures_.end() && in > 0) {
                list->RSSetScissorRects(1, &clip);
                list->SetGraphicsRootDescriptorTable(1, gpu_handle(srv_heap_.get(), srv_step_, tex->second.slot));
                list->SetGraphicsRootDescriptorTable(
                    2, gpu_handle(sampler_heap_.get(), sampler_step_, tex->second.sampler));
                // The start index i_at and base vertex v_at let each mesh keep indices counted
                // from its own first vertex. After a mesh of 4 vertices and 6 indices, the next
                // one draws from index 6 with base vertex 4.
                list->DrawIndexedInstanced(static_cast<UINT>(in), 1, static_cast<UINT>(i_at), static_cast<INT>(v_at),
                                           0);
            }
            v_at += vn;
            i_at += in;
        }
    }
    // Returns the target to the present state, which the next render() and read_pixels() start
    // from.
    transition(list, target, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PRESENT);
}

// Only formats a surface can be configured with are accepted. Otherwise, or if the pipeline cannot
// be built, null is returned.
std::unique_ptr<Renderer> DxDevice::create_renderer(TextureFormat format) {
    if (format != TextureFormat::Rgba8Unorm && format != TextureFormat::Bgra8Unorm) return nullptr;
    auto r = std::make_unique<DxRenderer>(ctx_, format);
    if (!r->init()) return nullptr;
    return r;
}

// Fails when the context's limits fall short of the required ones; otherwise the device shares
// this adapter's context.
Result<std::unique_ptr<Device>> DxAdapter::request_device(const DeviceDescriptor& descriptor) {
    if (!reaches(ctx_->limits, descriptor.required_limits))
        return Result<std::unique_ptr<Device>>::failure("the adapter does not reach the required limits");
    return std::unique_ptr<Device>(std::make_unique<DxDevice>(ctx_));
}

// Keeps ASCII characters and turns every other character into '?'.
std::string narrow(const wchar_t* w) {
    std::string out;
    for (; *w; ++w) out += *w < 0x80 ? static_cast<char>(*w) : '?';
    return out;
}

class DxInstance final : public Instance {
public:
    explicit DxInstance(Com<IDXGIFactory4> factory) : factory_(std::move(factory)) {}

    Result<std::unique_ptr<Surface>> create_surface(const SurfaceTarget& target) override {
        using R = Result<std::unique_ptr<Surface>>;
        if (target.kind == SurfaceTarget::Kind::X11Window) return R::failure("an X11 window on Direct3D 12");
        if (target.kind == SurfaceTarget::Kind::Win32Window && !IsWindow(reinterpret_cast<HWND>(target.native_window)))
            return R::failure("no Win32 window given");
        if (target.kind == SurfaceTarget::Kind::Offscreen && (target.width == 0 || target.height == 0))
            return R::failure("off-screen target of zero size");
        // The surface gets its own reference to the factory: it is AddRef'd here, and the
        // surface's Com releases it when the surface goes.
        factory_->AddRef();
        Com<IDXGIFactory4> shared;
        *shared.put_typed() = factory_.get();
        return std::unique_ptr<Surface>(std::make_unique<DxSurface>(target, std::move(shared)));
    }

    // Picks an adapter, creates the device, queue, allocator, closed command list, fence and
    // event, and returns them in one shared context. The surface only has to be a Direct3D 12
    // surface; nothing is checked against its window.
    Result<std::unique_ptr<Adapter>> request_adapter(const AdapterOptions& options, Surface& compatible) override {
        using R = Result<std::unique_ptr<Adapter>>;
        if (!dynamic_cast<DxSurface*>(&compatible)) return R::failure("the surface is not a Direct3D 12 surface");
        auto ctx = std::make_shared<DxContext>();
        factory_->AddRef();
        *ctx->factory.put_typed() = factory_.get();
        Com<IDXGIAdapter1> chosen;
        if (options.force_fallback_adapter) {
            // force_fallback_adapter selects the WARP software rasterizer directly.
            factory_->EnumWarpAdapter(__uuidof(IDXGIAdapter1), chosen.put());
        } else {
            Com<IDXGIFactory6> by_preference;
            // IDXGIFactory6 orders adapters by power preference. Without it, EnumAdapters1's order
            // is used.
            factory_->QueryInterface(__uuidof(IDXGIFactory6), by_preference.put());
            const DXGI_GPU_PREFERENCE preference = options.power_preference == PowerPreference::HighPerformance
                                                       ? DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE
                                                       : DXGI_GPU_PREFERENCE_MINIMUM_POWER;
            for (UINT i = 0;; ++i) {
                Com<IDXGIAdapter1> a;
                const HRESULT hr = by_preference ? by_preference->EnumAdapterByGpuPreference(
                                                       i, preference, __uuidof(IDXGIAdapter1), a.put())
                                                 : factory_->EnumAdapters1(i, a.put_typed());
                // Enumeration ends at the first index with no adapter, or at any failure.
                if (hr == DXGI_ERROR_NOT_FOUND || FAILED(hr)) break;
                DXGI_ADAPTER_DESC1 d{};
                a->GetDesc1(&d);
                // Software adapters are skipped here; WARP is only the fallback below.
                if (d.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) continue;
                // With a null output pointer, the call only tests whether a feature level 11.0
                // device could be created.
                if (SUCCEEDED(D3D12CreateDevice(a.get(), D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device), nullptr))) {
                    chosen = std::move(a);
                    break;
                }
            }
            if (!chosen) factory_->EnumWarpAdapter(__uuidof(IDXGIAdapter1), chosen.put());
        }
        // If WARP enumeration also failed, chosen is null and the default adapter is used.
        HRESULT hr = D3D12CreateDevice(chosen.get(), D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device), ctx->device.put());
        if (FAILED(hr)) return R::failure(hr_text("D3D12CreateDevice: no suitable graphics adapter", hr));
        if (chosen) {
            DXGI_ADAPTER_DESC1 d{};
            chosen->GetDesc1(&d);
            ctx->info.name = narrow(d.Description);
        } else {
            ctx->info.name = "default adapter";
        }
        ctx->info.driver = "Direct3D 12";
        ctx->info.backend = Backend::Direct3D12;
        // Filled with the Direct3D 12 required maximum texture sizes for 1D, 2D and 3D, in the
        // order of Limits' first three fields.
        ctx->limits = {D3D12_REQ_TEXTURE1D_U_DIMENSION, D3D12_REQ_TEXTURE2D_U_OR_V_DIMENSION,
                       D3D12_REQ_TEXTURE3D_U_V_OR_W_DIMENSION};
        D3D12_COMMAND_QUEUE_DESC q{};
        q.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
        // The new list is closed at once because record() begins with a Reset, which needs a
        // closed list.
        if (FAILED(hr = ctx->device->CreateCommandQueue(&q, __uuidof(ID3D12CommandQueue), ctx->queue.put())) ||
            FAILED(hr = ctx->device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT,
                                                            __uuidof(ID3D12CommandAllocator), ctx->allocator.put())) ||
            FAILED(hr = ctx->device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, ctx->allocator.get(), nullptr,
                                                       __uuidof(ID3D12GraphicsCommandList), ctx->list.put())) ||
            FAILED(hr = ctx->list->Close()) ||
            FAILED(hr = ctx->device->CreateFence(0, D3D12_FENCE_FLAG_NONE, __uuidof(ID3D12Fence), ctx->fence.put())))
            return R::failure(hr_text("the command queue", hr));
        // An auto-reset event that starts unsignalled, used by wait_idle().
        ctx->fence_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!ctx->fence_event) return R::failure("CreateEventW failed");
        return std::unique_ptr<Adapter>(std::make_unique<DxAdapter>(std::move(ctx)));
    }

private:
    Com<IDXGIFactory4> factory_;
};

}  // namespace

// Only the Direct3D 12 back end is built here. The factory, created with no flags, is shared by
// every surface and adapter of the instance.
Result<std::unique_ptr<Instance>> Instance::create(Backend backend) {
    using R = Result<std::unique_ptr<Instance>>;
    if (backend != Backend::Direct3D12) return R::failure("unsupported back end");
    Com<IDXGIFactory4> factory;
    if (HRESULT hr = CreateDXGIFactory2(0, __uuidof(IDXGIFactory4), factory.put()); FAILED(hr))
        return R::failure(hr_text("CreateDXGIFactory2", hr));
    return std::unique_ptr<Instance>(std::make_unique<DxInstance>(std::move(factory)));
}

}  // namespace korvane::gpu

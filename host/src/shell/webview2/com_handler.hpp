#pragma once
// The completion and event handlers WebView2 calls back, made from a lambda. The SDK's
// own helper for this (WRL's Callback) is not part of mingw-w64, so this is the engine's
// own: a reference-counted object implementing one handler interface, whose Invoke
// calls the function it was made with. Its signature is taken from the interface.
#include <atomic>
#include <functional>
#include <utility>

#include "shell/webview2/sdk.hpp"

namespace orv::webview2 {
namespace detail {

template <class Interface, class Method>
class Handler;

template <class Interface, class Owner, class... Args>
class Handler<Interface, HRESULT (Owner::*)(Args...)> final : public Interface {
public:
    explicit Handler(std::function<HRESULT(Args...)> invoke) : invoke_(std::move(invoke)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return invoke_(args...); }

private:
    std::atomic<ULONG> references_{1};
    std::function<HRESULT(Args...)> invoke_;
};

}  // namespace detail

// A new handler of type `Interface` calling `invoke` with Invoke's arguments.
template <class Interface, class Function>
ComPtr<Interface> make_handler(Function&& invoke) {
    ComPtr<Interface> handler;
    handler.Attach(new detail::Handler<Interface, decltype(&Interface::Invoke)>(std::forward<Function>(invoke)));
    return handler;
}

}  // namespace orv::webview2

// Small owners of Win32 GDI and COM objects: whatever a function obtains is
// released when it leaves, on every path, exceptions included.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <utility>

namespace qln::win32 {

// A pen, brush or bitmap the program created; deleted with DeleteObject.
template <typename GdiHandle>
class GdiObject {
public:
    GdiObject() = default;
    explicit GdiObject(GdiHandle handle) : handle(handle) {}
    ~GdiObject() { reset(); }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    GdiObject(GdiObject&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    GdiObject& operator=(GdiObject&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle = std::exchange(other.handle, nullptr);
        }
        return *this;
    }
    GdiHandle get() const { return handle; }
    explicit operator bool() const { return handle != nullptr; }
    void reset()
    {
        if (handle) DeleteObject(handle);
        handle = nullptr;
    }

private:
    GdiHandle handle = nullptr;
};

// A memory device context; deleted with DeleteDC.
class MemoryDc {
public:
    explicit MemoryDc(HDC compatibleWith) : dc(CreateCompatibleDC(compatibleWith)) {}
    ~MemoryDc()
    {
        if (dc) DeleteDC(dc);
    }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    HDC get() const { return dc; }
    explicit operator bool() const { return dc != nullptr; }

private:
    HDC dc;
};

// A window's device context; given back with ReleaseDC.
class WindowDc {
public:
    explicit WindowDc(HWND window) : window(window), dc(GetDC(window)) {}
    ~WindowDc()
    {
        if (dc) ReleaseDC(window, dc);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC get() const { return dc; }
    explicit operator bool() const { return dc != nullptr; }

private:
    HWND window;
    HDC dc;
};

// An object selected into a device context; the previous one is put back
// first, so that the object can then be deleted.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc(dc), previous(object ? SelectObject(dc, object) : nullptr) {}
    ~Selection()
    {
        if (previous && previous != HGDI_ERROR) SelectObject(dc, previous);
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc;
    HGDIOBJ previous;
};

// A COM interface pointer; released when it goes.
template <typename Interface>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    Interface* get() const { return pointer; }
    Interface* operator->() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }
    // For the out-parameter of a COM call; whatever was held is released first.
    Interface** put()
    {
        reset();
        return &pointer;
    }
    void reset()
    {
        if (pointer) pointer->Release();
        pointer = nullptr;
    }

private:
    Interface* pointer = nullptr;
};

// A text the callee allocated with the COM task allocator; freed with CoTaskMemFree.
class CoTaskText {
public:
    CoTaskText() = default;
    ~CoTaskText() { CoTaskMemFree(text); }
    CoTaskText(const CoTaskText&) = delete;
    CoTaskText& operator=(const CoTaskText&) = delete;
    const wchar_t* get() const { return text; }
    wchar_t** put()
    {
        CoTaskMemFree(text);
        text = nullptr;
        return &text;
    }

private:
    wchar_t* text = nullptr;
};

}  // namespace qln::win32

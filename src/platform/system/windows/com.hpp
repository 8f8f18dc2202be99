#pragma once
// What the COM clients of the platform layer share: the apartment a thread enters, interface
// pointers released by their owner, BSTR and VARIANT values freed by their owner, and the text of
// an HRESULT. Only src/platform includes it.
#include "platform/system/windows/win32.hpp"

#include <objbase.h>
#include <oleauto.h>

#include <string>
#include <string_view>
#include <utility>

namespace tevra::platform::system::win32 {

// The system's message for an HRESULT, in UTF-8 without its line break; an HRESULT the system has
// no message for reads "HRESULT 0x8004xxxx".
std::string hresult_text(HRESULT result);

// The calling thread's membership of a COM apartment, for as long as it lives. COM requires one
// CoUninitialize per successful CoInitializeEx on the same thread, and none after a failure (a
// thread already in the other kind of apartment gets RPC_E_CHANGED_MODE and stays where it is).
class ComApartment {
 public:
  enum class Kind { SingleThreaded, MultiThreaded };
  explicit ComApartment(Kind kind);
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  // Whether the thread is in an apartment of the kind asked for (entered now or before).
  bool entered() const { return SUCCEEDED(result_); }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

// An interface pointer that owns one reference. Its calls, AddRef and Release included, must run
// in the apartment the pointer belongs to.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller owns.
  static ComPtr adopt(T* pointer) {
    ComPtr out;
    out.pointer_ = pointer;
    return out;
  }
  // Takes a reference of its own.
  static ComPtr share(T* pointer) {
    if (pointer) pointer->AddRef();
    return adopt(pointer);
  }
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.pointer_, nullptr));
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For an out parameter: releases what it held and hands out its slot.
  T** put() {
    reset();
    return &pointer_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* release() { return std::exchange(pointer_, nullptr); }
  void reset(T* pointer = nullptr) {
    if (pointer_) pointer_->Release();
    pointer_ = pointer;
  }

 private:
  T* pointer_ = nullptr;
};

// A BSTR that its owner frees. Null and empty are both the empty text.
class Bstr {
 public:
  Bstr() = default;
  // A copy of the UTF-8 text; null when the system cannot allocate it.
  static Bstr from_utf8(std::string_view text);
  Bstr(Bstr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Bstr& operator=(Bstr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, nullptr));
    return *this;
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { reset(); }

  BSTR get() const { return value_; }
  // For an out parameter: frees what it held and hands out its slot.
  BSTR* put() {
    reset();
    return &value_;
  }
  // The text in UTF-8, its length taken from the BSTR's own prefix (a BSTR may hold a NUL).
  std::string utf8() const;
  void reset(BSTR value = nullptr) {
    if (value_) ::SysFreeString(value_);
    value_ = value;
  }

 private:
  BSTR value_ = nullptr;
};

// A VARIANT that its owner clears (VariantClear frees its BSTR, releases its interface, ...).
class ComVariant {
 public:
  ComVariant() { ::VariantInit(&value_); }
  ComVariant(const ComVariant&) = delete;
  ComVariant& operator=(const ComVariant&) = delete;
  ~ComVariant() { ::VariantClear(&value_); }

  VARIANT& get() { return value_; }
  const VARIANT& get() const { return value_; }
  // For an out parameter: clears what it held.
  VARIANT* put() {
    ::VariantClear(&value_);
    return &value_;
  }

 private:
  VARIANT value_;
};

}  // namespace tevra::platform::system::win32

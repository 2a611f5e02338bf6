// The COM types a cartridge and its host share: GUID in its Windows memory
// layout, HRESULT with the standard values, and the two interfaces every
// in-process server speaks. There is no COM run-time library behind them.
#pragma once

#include <cstdint>
#include <cstring>

// A 16-byte id laid out as on Windows: Data1..Data3 in host (little-endian)
// byte order, Data4 as bytes.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID must be 16 bytes");

using IID = GUID;
using CLSID = GUID;
using CATID = GUID;

inline bool operator==(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator!=(const GUID& a, const GUID& b)
{
    return !(a == b);
}

using HRESULT = int32_t;
using ULONG = uint32_t;
using BOOL = int32_t;

constexpr HRESULT makeHResult(uint32_t value)
{
    return static_cast<HRESULT>(value);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = makeHResult(0x80004002u);
constexpr HRESULT E_ABORT = makeHResult(0x80004004u);
constexpr HRESULT E_FAIL = makeHResult(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = makeHResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = makeHResult(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = makeHResult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = makeHResult(0x80040111u);

constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}

// A Win32 error number as a failure HRESULT (0 stays S_OK).
constexpr HRESULT hresultFromWin32(uint32_t error)
{
    return error == 0 ? S_OK : makeHResult((error & 0xFFFFu) | 0x80070000u);
}

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Interfaces are abstract classes whose virtual operations follow COM's
// method order. They have no virtual destructor (an object is destroyed by
// its last Release), so the destructor is protected.
class IUnknown {
public:
    virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

#pragma once

// The part of FTDI's D2XX interface (ftd2xx.dll, installed with FTDI's Windows driver) that the
// encoder link uses, declared from FTDI's public programmer's guide: the types, the calling
// convention (stdcall; the same as the C convention on x64) and the status values. Both the D2XX
// backend, which loads the DLL at run time, and the tests' stand-in DLL use these declarations.
#include <cstdint>

namespace k58::d2xx {

using Handle = void*;           // FT_HANDLE
using Status = unsigned long;   // FT_STATUS (ULONG: 32 bits on Windows)
using Dword = unsigned long;    // DWORD
using Ulong = unsigned long;    // ULONG
using Ushort = unsigned short;  // USHORT
using Uchar = unsigned char;    // UCHAR

inline constexpr Status kOk = 0;
inline constexpr Status kInvalidHandle = 1;
inline constexpr Status kDeviceNotFound = 2;
// The device is attached but cannot be opened: another program holds it.
inline constexpr Status kDeviceNotOpened = 3;
inline constexpr Status kIoError = 4;

inline constexpr Dword kOpenBySerialNumber = 1;  // FT_OPEN_BY_SERIAL_NUMBER

#define K58_D2XX_CALL __stdcall

using OpenExFn = Status(K58_D2XX_CALL*)(void* arg, Dword flags, Handle* handle);
using CloseFn = Status(K58_D2XX_CALL*)(Handle handle);
using ResetDeviceFn = Status(K58_D2XX_CALL*)(Handle handle);
using SetUsbParametersFn = Status(K58_D2XX_CALL*)(Handle handle, Ulong in_size, Ulong out_size);
using SetTimeoutsFn = Status(K58_D2XX_CALL*)(Handle handle, Ulong read_ms, Ulong write_ms);
using SetBaudRateFn = Status(K58_D2XX_CALL*)(Handle handle, Ulong baud_rate);
using SetFlowControlFn = Status(K58_D2XX_CALL*)(Handle handle, Ushort flow, Uchar xon, Uchar xoff);
using SetDataCharacteristicsFn = Status(K58_D2XX_CALL*)(Handle handle, Uchar word_length,
                                                        Uchar stop_bits, Uchar parity);
using SetLatencyTimerFn = Status(K58_D2XX_CALL*)(Handle handle, Uchar ms);
using SetBitModeFn = Status(K58_D2XX_CALL*)(Handle handle, Uchar mask, Uchar mode);
using SetDtrFn = Status(K58_D2XX_CALL*)(Handle handle);
using ClrDtrFn = Status(K58_D2XX_CALL*)(Handle handle);
using PurgeFn = Status(K58_D2XX_CALL*)(Handle handle, Ulong mask);
using WriteFn = Status(K58_D2XX_CALL*)(Handle handle, void* buffer, Dword n, Dword* written);
using ReadFn = Status(K58_D2XX_CALL*)(Handle handle, void* buffer, Dword n, Dword* received);
using GetStatusFn = Status(K58_D2XX_CALL*)(Handle handle, Dword* rx_queue, Dword* tx_queue,
                                           Dword* event_status);

}  // namespace k58::d2xx

// A stand-in for FTDI's ftd2xx.dll, built by the tests: the D2XX functions the link uses, with an
// emulated USB-serial chip and the simulated K58 behind it. The chip passes bytes to the encoder
// only when the line is set as the encoder needs it (115200 baud, 8N1, no flow control), so a
// backend that configures the chip wrongly finds a silent encoder. Every call is logged with its
// arguments as the DLL received them.
//
// Set up by FAKE_FTD2XX in the environment (for programs such as k58ctl.exe) or by
// FakeFtd2xx_Configure, a comma-separated list of: absent, held (attached but opened by another
// program), refuse_greeting, refuse_page=N, silent_from_page=N, unplug_at_page=N. FAKE_FTD2XX_LOG
// names a file that receives the call log too; FAKE_FTD2XX_MEMORY a file that receives the
// encoder's whole memory after every FT_Write and FT_Close (a program may hold the device until
// it ends).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "link/clock.h"
#include "link/d2xx_api.h"
#include "link/simulated_encoder.h"

namespace {

using namespace k58;

struct Chip {
  std::mutex mutex;
  ManualClock clock;  // the encoder answers at once; a silent one costs no waiting
  SimulatedEncoder encoder{clock};
  bool held_elsewhere = false;
  std::uint32_t baud_rate = 9600;
  std::uint8_t word_length = 8;
  std::uint8_t stop_bits = 0;
  std::uint8_t parity = 0;
  std::uint16_t flow_control = 0;
  std::string log;
  std::string log_path;
  std::string memory_path;

  bool LineAsTheEncoderNeeds() const {
    return baud_rate == 115200 && word_length == 8 && stop_bits == 0 && parity == 0 &&
           flow_control == 0;
  }
  void Note(const std::string& call) {
    log += call + "\n";
    if (log_path.empty()) return;
    if (FILE* file = std::fopen(log_path.c_str(), "ab")) {
      std::fprintf(file, "%s\n", call.c_str());
      std::fclose(file);
    }
  }
  void SaveMemory() const {
    if (memory_path.empty()) return;
    if (FILE* file = std::fopen(memory_path.c_str(), "wb")) {
      const EncoderMemory& memory = encoder.memory();
      std::fwrite(memory.data(), 1, memory.size(), file);
      std::fclose(file);
    }
  }
  void Configure(const std::string& setup) {
    SimulatedFaults faults;
    held_elsewhere = false;
    std::size_t start = 0;
    while (start <= setup.size()) {
      const std::size_t end = std::min(setup.find(',', start), setup.size());
      const std::string item = setup.substr(start, end - start);
      const std::size_t equals = item.find('=');
      const std::string name = item.substr(0, equals);
      const int value = equals == std::string::npos ? 0 : std::atoi(item.c_str() + equals + 1);
      if (name == "absent") faults.absent_at_start = true;
      if (name == "held") held_elsewhere = true;
      if (name == "refuse_greeting") faults.refuse_greeting = true;
      if (name == "refuse_page") faults.refuse_page = value;
      if (name == "silent_from_page") faults.silent_from_page = value;
      if (name == "unplug_at_page") faults.unplug_at_page = value;
      start = end + 1;
    }
    encoder.set_faults(faults);
    encoder.SetPresent(!faults.absent_at_start);
  }
};

Chip& TheChip() {
  static Chip* chip = [] {
    auto* made = new Chip;  // lives as long as the process: DLL unload order is not ours
    if (const char* setup = std::getenv("FAKE_FTD2XX")) made->Configure(setup);
    if (const char* path = std::getenv("FAKE_FTD2XX_LOG")) made->log_path = path;
    if (const char* path = std::getenv("FAKE_FTD2XX_MEMORY")) made->memory_path = path;
    return made;
  }();
  return *chip;
}

DeviceHandle Device(d2xx::Handle handle) {
  return static_cast<DeviceHandle>(reinterpret_cast<std::uintptr_t>(handle));
}

std::string Text(unsigned long value) { return std::to_string(value); }

}  // namespace

#define EXPORT extern "C" __declspec(dllexport)

EXPORT d2xx::Status K58_D2XX_CALL FT_OpenEx(void* arg, d2xx::Dword flags, d2xx::Handle* handle) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  const char* serial = static_cast<const char*>(arg);
  chip.Note("FT_OpenEx(" + std::string(serial ? serial : "(null)") + "," + Text(flags) + ")");
  *handle = nullptr;
  if (chip.held_elsewhere && chip.encoder.present()) return d2xx::kDeviceNotOpened;
  DeviceHandle opened = 0;
  const DriverStatus status = chip.encoder.OpenEx(serial, flags, &opened);
  *handle = reinterpret_cast<d2xx::Handle>(static_cast<std::uintptr_t>(opened));
  return status;
}

EXPORT d2xx::Status K58_D2XX_CALL FT_Close(d2xx::Handle handle) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  chip.Note("FT_Close");
  const DriverStatus status = chip.encoder.Close(Device(handle));
  chip.SaveMemory();
  return status;
}

EXPORT d2xx::Status K58_D2XX_CALL FT_ResetDevice(d2xx::Handle handle) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  chip.Note("FT_ResetDevice");
  return chip.encoder.ResetDevice(Device(handle));
}

EXPORT d2xx::Status K58_D2XX_CALL FT_SetUSBParameters(d2xx::Handle handle, d2xx::Ulong in,
                                                      d2xx::Ulong out) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  chip.Note("FT_SetUSBParameters(" + Text(in) + "," + Text(out) + ")");
  return chip.encoder.SetUsbParameters(Device(handle), in, out);
}

EXPORT d2xx::Status K58_D2XX_CALL FT_SetTimeouts(d2xx::Handle handle, d2xx::Ulong read_ms,
                                                 d2xx::Ulong write_ms) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  chip.Note("FT_SetTimeouts(" + Text(read_ms) + "," + Text(write_ms) + ")");
  return chip.encoder.SetTimeouts(Device(handle), read_ms, write_ms);
}

EXPORT d2xx::Status K58_D2XX_CALL FT_SetBaudRate(d2xx::Handle handle, d2xx::Ulong baud_rate) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  chip.Note("FT_SetBaudRate(" + Text(baud_rate) + ")");
  const DriverStatus status = chip.encoder.SetBaudRate(Device(handle), baud_rate);
  if (status == driver_status::kOk) chip.baud_rate = baud_rate;
  return status;
}

EXPORT d2xx::Status K58_D2XX_CALL FT_SetFlowControl(d2xx::Handle handle, d2xx::Ushort flow,
                                                    d2xx::Uchar xon, d2xx::Uchar xoff) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  chip.Note("FT_SetFlowControl(" + Text(flow) + "," + Text(xon) + "," + Text(xoff) + ")");
  const DriverStatus status = chip.encoder.SetFlowControl(Device(handle), flow, xon, xoff);
  if (status == driver_status::kOk) chip.flow_control = flow;
  return status;
}

EXPORT d2xx::Status K58_D2XX_CALL FT_SetDataCharacteristics(d2xx::Handle handle,
                                                            d2xx::Uchar word_length,
                                                            d2xx::Uchar stop_bits,
                                                            d2xx::Uchar parity) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  chip.Note("FT_SetDataCharacteristics(" + Text(word_length) + "," + Text(stop_bits) + "," +
            Text(parity) + ")");
  const DriverStatus status =
      chip.encoder.SetDataCharacteristics(Device(handle), word_length, stop_bits, parity);
  if (status == driver_status::kOk) {
    chip.word_length = word_length;
    chip.stop_bits = stop_bits;
    chip.parity = parity;
  }
  return status;
}

EXPORT d2xx::Status K58_D2XX_CALL FT_SetLatencyTimer(d2xx::Handle handle, d2xx::Uchar ms) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  chip.Note("FT_SetLatencyTimer(" + Text(ms) + ")");
  return chip.encoder.SetLatencyTimer(Device(handle), ms);
}

EXPORT d2xx::Status K58_D2XX_CALL FT_SetBitMode(d2xx::Handle handle, d2xx::Uchar mask,
                                                d2xx::Uchar mode) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  chip.Note("FT_SetBitMode(" + Text(mask) + "," + Text(mode) + ")");
  return chip.encoder.SetBitMode(Device(handle), mask, mode);
}

EXPORT d2xx::Status K58_D2XX_CALL FT_SetDtr(d2xx::Handle handle) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  chip.Note("FT_SetDtr");
  return chip.encoder.SetDtr(Device(handle));
}

EXPORT d2xx::Status K58_D2XX_CALL FT_ClrDtr(d2xx::Handle handle) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  chip.Note("FT_ClrDtr");
  return chip.encoder.ClrDtr(Device(handle));
}

EXPORT d2xx::Status K58_D2XX_CALL FT_Purge(d2xx::Handle handle, d2xx::Ulong mask) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  chip.Note("FT_Purge(" + Text(mask) + ")");
  return chip.encoder.Purge(Device(handle), mask);
}

EXPORT d2xx::Status K58_D2XX_CALL FT_Write(d2xx::Handle handle, void* buffer, d2xx::Dword n,
                                           d2xx::Dword* written) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  chip.Note("FT_Write(" + Text(n) + ")");
  *written = 0;
  if (!chip.LineAsTheEncoderNeeds()) {
    // The chip sends, but at a speed or framing the encoder cannot read: nothing arrives.
    std::uint32_t rx = 0;
    std::uint32_t tx = 0;
    std::uint32_t events = 0;
    const DriverStatus status = chip.encoder.GetStatus(Device(handle), &rx, &tx, &events);
    if (status == driver_status::kOk) *written = n;
    return status;
  }
  std::uint32_t done = 0;
  const DriverStatus status =
      chip.encoder.Write(Device(handle), static_cast<const std::uint8_t*>(buffer), n, &done);
  *written = done;
  chip.SaveMemory();
  return status;
}

EXPORT d2xx::Status K58_D2XX_CALL FT_Read(d2xx::Handle handle, void* buffer, d2xx::Dword n,
                                          d2xx::Dword* received) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  chip.Note("FT_Read(" + Text(n) + ")");
  std::uint32_t got = 0;
  const DriverStatus status =
      chip.encoder.Read(Device(handle), static_cast<std::uint8_t*>(buffer), n, &got);
  *received = got;
  return status;
}

EXPORT d2xx::Status K58_D2XX_CALL FT_GetStatus(d2xx::Handle handle, d2xx::Dword* rx_queue,
                                               d2xx::Dword* tx_queue, d2xx::Dword* event_status) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  chip.Note("FT_GetStatus");
  std::uint32_t rx = 0;
  std::uint32_t tx = 0;
  std::uint32_t events = 0;
  const DriverStatus status = chip.encoder.GetStatus(Device(handle), &rx, &tx, &events);
  *rx_queue = rx;
  *tx_queue = tx;
  *event_status = events;
  return status;
}

// The tests' own controls.

EXPORT void FakeFtd2xx_Configure(const char* setup) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  chip.Configure(setup);
}

EXPORT void FakeFtd2xx_SetPresent(int present) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  chip.encoder.SetPresent(present != 0);
}

// Copies the call log (zero-terminated, cut to `size`) and clears it.
EXPORT void FakeFtd2xx_TakeLog(char* out, std::size_t size) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  const std::size_t n = std::min(chip.log.size(), size - 1);
  std::memcpy(out, chip.log.data(), n);
  out[n] = '\0';
  chip.log.clear();
}

EXPORT void FakeFtd2xx_Memory(std::uint8_t* out) {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  std::memcpy(out, chip.encoder.memory().data(), kEncoderMemorySize);
}

EXPORT int FakeFtd2xx_Dtr() {
  Chip& chip = TheChip();
  const std::lock_guard lock(chip.mutex);
  return chip.encoder.dtr() ? 1 : 0;
}

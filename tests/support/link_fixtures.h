#pragma once

#include <string>
#include <vector>

#include "link/driver.h"
#include "link/upload.h"

namespace k58::testing {

// Passes every call to another driver and notes its name, so that tests can check the exact
// sequence of driver calls.
class RecordingDriver final : public Driver {
 public:
  explicit RecordingDriver(Driver& inner) : inner_(inner) {}
  std::vector<std::string> calls;
  // Calls whose name starts with one of these fail with an I/O error after reaching the device.
  std::vector<std::string> failing;

  DriverStatus OpenEx(const char* s, std::uint32_t f, DeviceHandle* h) override {
    return Note("OpenEx", inner_.OpenEx(s, f, h));
  }
  DriverStatus Close(DeviceHandle h) override { return Note("Close", inner_.Close(h)); }
  DriverStatus ResetDevice(DeviceHandle h) override {
    return Note("ResetDevice", inner_.ResetDevice(h));
  }
  DriverStatus SetUsbParameters(DeviceHandle h, std::uint32_t i, std::uint32_t o) override {
    return Note("SetUsbParameters(" + std::to_string(i) + "," + std::to_string(o) + ")",
                inner_.SetUsbParameters(h, i, o));
  }
  DriverStatus SetTimeouts(DeviceHandle h, std::uint32_t r, std::uint32_t w) override {
    return Note("SetTimeouts(" + std::to_string(r) + "," + std::to_string(w) + ")",
                inner_.SetTimeouts(h, r, w));
  }
  DriverStatus SetBaudRate(DeviceHandle h, std::uint32_t b) override {
    return Note("SetBaudRate(" + std::to_string(b) + ")", inner_.SetBaudRate(h, b));
  }
  DriverStatus SetFlowControl(DeviceHandle h, std::uint16_t f, std::uint8_t on,
                              std::uint8_t off) override {
    return Note("SetFlowControl(" + std::to_string(f) + "," + std::to_string(on) + "," +
                    std::to_string(off) + ")",
                inner_.SetFlowControl(h, f, on, off));
  }
  DriverStatus SetDataCharacteristics(DeviceHandle h, std::uint8_t w, std::uint8_t s,
                                      std::uint8_t p) override {
    return Note("SetDataCharacteristics(" + std::to_string(w) + "," + std::to_string(s) + "," +
                    std::to_string(p) + ")",
                inner_.SetDataCharacteristics(h, w, s, p));
  }
  DriverStatus SetLatencyTimer(DeviceHandle h, std::uint8_t ms) override {
    return Note("SetLatencyTimer(" + std::to_string(ms) + ")", inner_.SetLatencyTimer(h, ms));
  }
  DriverStatus SetBitMode(DeviceHandle h, std::uint8_t m, std::uint8_t mode) override {
    return Note("SetBitMode(" + std::to_string(m) + "," + std::to_string(mode) + ")",
                inner_.SetBitMode(h, m, mode));
  }
  DriverStatus SetDtr(DeviceHandle h) override { return Note("SetDtr", inner_.SetDtr(h)); }
  DriverStatus ClrDtr(DeviceHandle h) override { return Note("ClrDtr", inner_.ClrDtr(h)); }
  DriverStatus Purge(DeviceHandle h, std::uint32_t m) override {
    return Note(m == kPurgeRx ? "PurgeRx" : "PurgeTx", inner_.Purge(h, m));
  }
  DriverStatus Write(DeviceHandle h, const std::uint8_t* b, std::uint32_t n,
                     std::uint32_t* w) override {
    return Note("Write(" + std::to_string(n) + ")", inner_.Write(h, b, n, w));
  }
  DriverStatus Read(DeviceHandle h, std::uint8_t* b, std::uint32_t n, std::uint32_t* r) override {
    return Note("Read(" + std::to_string(n) + ")", inner_.Read(h, b, n, r));
  }
  DriverStatus GetStatus(DeviceHandle h, std::uint32_t* rx, std::uint32_t* tx,
                         std::uint32_t* ev) override {
    return Note("GetStatus", inner_.GetStatus(h, rx, tx, ev));
  }

 private:
  DriverStatus Note(std::string call, DriverStatus status) {
    for (const std::string& name : failing) {
      if (call.starts_with(name)) status = driver_status::kIoError;
    }
    calls.push_back(std::move(call));
    return status;
  }
  Driver& inner_;
};

// Holds what the window would show of an upload.
class RecordingObserver final : public UploadObserver {
 public:
  bool send_enabled = true;
  int minimum = 0;
  int maximum = 100;
  int position = 0;
  int highest_position = 0;
  bool progress_visible = false;
  std::vector<std::string> panel0;
  int calls = 0;

  // As the window shows them: the send button, the progress bar, status panel 0.
  void UploadBegun() override {
    ++calls;
    send_enabled = false;
  }
  void Programming(std::uint32_t byte_total) override {
    ++calls;
    minimum = 1;
    maximum = static_cast<int>(byte_total);
    position = 1;
    progress_visible = true;
    panel0.push_back(ProgrammingText(byte_total));
  }
  void Progressed(int pos) override {
    ++calls;
    position = pos;
    highest_position = std::max(highest_position, pos);
  }
  void Verified(bool passed, std::uint32_t elapsed_ms) override {
    ++calls;
    panel0.push_back(ResultText(!passed, elapsed_ms));
  }
  void UploadEnded() override {
    ++calls;
    progress_visible = false;
    send_enabled = true;
  }
};

}  // namespace k58::testing

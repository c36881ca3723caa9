#include "link/simulated_encoder.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "link/encoder_link.h"
#include "link/pages.h"

namespace k58 {
namespace {

constexpr std::uint8_t kRefused = '-';
constexpr std::uint8_t kGarbled = 0x00;

bool At(const std::optional<int>& page, int index) { return page && *page == index; }

}  // namespace

void EncoderProtocol::Reset() {
  greeted_ = false;
  pages_received_ = 0;
  page_.clear();
}

std::optional<std::uint8_t> EncoderProtocol::Receive(std::uint8_t byte, bool refuse) {
  if (!greeted_) {
    if (byte != kGreeting) return kRefused;
    greeted_ = true;
    return kAccepted;
  }
  page_.push_back(byte);
  if (page_.size() < kPageSize) return std::nullopt;
  ++pages_received_;
  const std::span<const std::uint8_t> data(page_.data() + 2, kPageDataSize);
  const bool intact = Crc8(data) == page_[kPageSize - 1];
  const bool accepted = intact && !refuse;
  if (accepted) {
    const std::size_t address = (std::size_t{page_[0]} << 8) | page_[1];
    for (std::size_t i = 0; i < kPageDataSize; ++i) {
      memory_[(address + i) % kEncoderMemorySize] = data[i];
    }
  }
  page_.clear();
  return accepted ? kAccepted : kRefused;
}

SimulatedEncoder::SimulatedEncoder(Clock& clock, SimulatedFaults faults, SimulatedTiming timing)
    : clock_(clock), faults_(faults), timing_(timing), present_(!faults.absent_at_start) {}

void SimulatedEncoder::SetPresent(bool present) {
  if (present_ && !present) {
    open_handles_.clear();
    replies_.clear();
    dtr_ = false;
    protocol_.Reset();
  }
  present_ = present;
}

bool SimulatedEncoder::Valid(DeviceHandle handle) const {
  return present_ && open_handles_.contains(handle);
}

DriverStatus SimulatedEncoder::Check(DeviceHandle handle) const {
  return Valid(handle) ? driver_status::kOk : driver_status::kInvalidHandle;
}

std::chrono::microseconds SimulatedEncoder::WireTime(std::size_t bytes) const {
  // Start bit, 8 data bits, stop bit.
  return std::chrono::microseconds(bytes * 10 * 1000000 / std::max<std::uint32_t>(baud_rate_, 1));
}

DriverStatus SimulatedEncoder::OpenEx(const char* serial_number, std::uint32_t flags,
                                      DeviceHandle* handle) {
  if (!present_ || flags != kOpenBySerialNumber || serial_number == nullptr ||
      std::string_view(serial_number) != kEncoderSerialNumber) {
    return driver_status::kDeviceNotFound;
  }
  *handle = next_handle_++;
  open_handles_.insert(*handle);
  return driver_status::kOk;
}

DriverStatus SimulatedEncoder::Close(DeviceHandle handle) {
  return open_handles_.erase(handle) == 1 ? driver_status::kOk : driver_status::kInvalidHandle;
}

DriverStatus SimulatedEncoder::ResetDevice(DeviceHandle handle) {
  if (!Valid(handle)) return driver_status::kInvalidHandle;
  replies_.clear();
  return driver_status::kOk;
}

DriverStatus SimulatedEncoder::SetUsbParameters(DeviceHandle handle, std::uint32_t, std::uint32_t) {
  return Check(handle);
}

DriverStatus SimulatedEncoder::SetTimeouts(DeviceHandle handle, std::uint32_t read_ms,
                                           std::uint32_t) {
  if (!Valid(handle)) return driver_status::kInvalidHandle;
  read_timeout_ms_ = read_ms;
  return driver_status::kOk;
}

DriverStatus SimulatedEncoder::SetBaudRate(DeviceHandle handle, std::uint32_t baud_rate) {
  if (!Valid(handle)) return driver_status::kInvalidHandle;
  if (baud_rate == 0) return driver_status::kInvalidParameter;
  baud_rate_ = baud_rate;
  return driver_status::kOk;
}

DriverStatus SimulatedEncoder::SetFlowControl(DeviceHandle handle, std::uint16_t, std::uint8_t,
                                              std::uint8_t) {
  return Check(handle);
}

DriverStatus SimulatedEncoder::SetDataCharacteristics(DeviceHandle handle, std::uint8_t,
                                                      std::uint8_t, std::uint8_t) {
  return Check(handle);
}

DriverStatus SimulatedEncoder::SetLatencyTimer(DeviceHandle handle, std::uint8_t) {
  return Check(handle);
}

DriverStatus SimulatedEncoder::SetBitMode(DeviceHandle handle, std::uint8_t, std::uint8_t) {
  return Check(handle);
}

DriverStatus SimulatedEncoder::SetDtr(DeviceHandle handle) {
  if (!Valid(handle)) return driver_status::kInvalidHandle;
  if (!dtr_) {
    protocol_.Reset();  // DTR asserted: a new upload begins with a greeting
    // Only the upload under way is kept, so that a long run holds no more than one upload.
    wire_.clear();
  }
  dtr_ = true;
  return driver_status::kOk;
}

DriverStatus SimulatedEncoder::ClrDtr(DeviceHandle handle) {
  if (!Valid(handle)) return driver_status::kInvalidHandle;
  dtr_ = false;
  return driver_status::kOk;
}

DriverStatus SimulatedEncoder::Purge(DeviceHandle handle, std::uint32_t mask) {
  if (!Valid(handle)) return driver_status::kInvalidHandle;
  if (mask & kPurgeRx) replies_.clear();
  return driver_status::kOk;
}

void SimulatedEncoder::ReceiveByte(std::uint8_t byte) {
  const bool greeting = !protocol_.greeted();
  const int page = protocol_.pages_received();
  if (!greeting && At(faults_.corrupt_page, page) && protocol_.page_position() == 2) {
    byte ^= 0x5A;  // line noise in the first data byte
  }
  std::optional<std::uint8_t> reply = protocol_.Receive(byte, At(faults_.refuse_page, page));
  if (!reply) return;
  if (greeting && faults_.refuse_greeting) {
    reply = kRefused;
  } else if (!greeting && At(faults_.wrong_reply_page, page)) {
    reply = kGarbled;
  }
  if (faults_.silent_from_page && !greeting && page >= *faults_.silent_from_page) return;
  replies_.push_back(*reply);
}

DriverStatus SimulatedEncoder::Write(DeviceHandle handle, const std::uint8_t* buffer,
                                     std::uint32_t n, std::uint32_t* written) {
  *written = 0;
  if (!Valid(handle)) return driver_status::kIoError;
  if (timing_.enabled) clock_.Sleep(WireTime(n));
  for (std::uint32_t i = 0; i < n; ++i) {
    const bool page_start = protocol_.greeted() && protocol_.page_position() == 0;
    if (page_start && At(faults_.unplug_at_page, protocol_.pages_received())) {
      SetPresent(false);
      return driver_status::kIoError;
    }
    wire_.push_back(buffer[i]);
    ReceiveByte(buffer[i]);
    ++*written;
  }
  return driver_status::kOk;
}

DriverStatus SimulatedEncoder::Read(DeviceHandle handle, std::uint8_t* buffer, std::uint32_t n,
                                    std::uint32_t* received) {
  *received = 0;
  if (!Valid(handle)) return driver_status::kIoError;
  const auto available = static_cast<std::uint32_t>(std::min<std::size_t>(n, replies_.size()));
  if (available < n) {
    // Every reply this encoder will give is already queued: the rest never comes.
    clock_.Sleep(std::chrono::milliseconds(read_timeout_ms_));
  } else if (timing_.enabled) {
    clock_.Sleep(timing_.reply_latency + WireTime(available));
  }
  std::copy_n(replies_.begin(), available, buffer);
  replies_.erase(replies_.begin(), replies_.begin() + available);
  *received = available;
  return driver_status::kOk;
}

DriverStatus SimulatedEncoder::GetStatus(DeviceHandle handle, std::uint32_t* rx_queue,
                                         std::uint32_t* tx_queue, std::uint32_t* event_status) {
  if (!Valid(handle)) return driver_status::kInvalidHandle;
  *rx_queue = static_cast<std::uint32_t>(replies_.size());
  *tx_queue = 0;
  *event_status = 0;
  return driver_status::kOk;
}

}  // namespace k58

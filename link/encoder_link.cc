#include "link/encoder_link.h"

#include <algorithm>
#include <new>

namespace k58 {

namespace {

std::uint8_t* ZeroedBuffer(std::size_t size) {
  void* buffer = std::calloc(size, 1);
  if (buffer == nullptr) throw std::bad_alloc();
  return static_cast<std::uint8_t*>(buffer);
}

}  // namespace

EncoderLink::EncoderLink(Driver& driver)
    : driver_(driver),
      tx_buffer_(ZeroedBuffer(kTxBufferSize)),
      rx_buffer_(ZeroedBuffer(kRxBufferSize)) {}

EncoderLink::~EncoderLink() {
  if (handle_ != 0) driver_.Close(handle_);
}

DriverStatus EncoderLink::OpenBySerialNumber(std::string_view serial_number) {
  const std::size_t length = std::min(serial_number.size(), kMaxSerialNumberLength);
  std::copy_n(serial_number.begin(), length, serial_number_.begin());
  serial_number_[length] = '\0';
  open_status_ = driver_.OpenEx(serial_number_.data(), kOpenBySerialNumber, &handle_);
  return open_status_;
}

DriverStatus EncoderLink::Close() {
  const DriverStatus status = driver_.Close(handle_);
  handle_ = 0;
  return status;
}

DriverStatus EncoderLink::Reset() { return driver_.ResetDevice(handle_); }
DriverStatus EncoderLink::PurgeRx() { return driver_.Purge(handle_, kPurgeRx); }
DriverStatus EncoderLink::PurgeTx() { return driver_.Purge(handle_, kPurgeTx); }
DriverStatus EncoderLink::SetDtr() { return driver_.SetDtr(handle_); }
DriverStatus EncoderLink::ClrDtr() { return driver_.ClrDtr(handle_); }
DriverStatus EncoderLink::SetBaudRate() { return driver_.SetBaudRate(handle_, baud_rate); }

DriverStatus EncoderLink::SetDataCharacteristics() {
  return driver_.SetDataCharacteristics(handle_, word_length, stop_bits, parity);
}

DriverStatus EncoderLink::SetFlowControl() {
  return driver_.SetFlowControl(handle_, flow_control, xon, xoff);
}

DriverStatus EncoderLink::SetTimeouts(std::uint32_t read_ms, std::uint32_t write_ms) {
  return driver_.SetTimeouts(handle_, read_ms, write_ms);
}

DriverStatus EncoderLink::SetUsbParameters(std::uint32_t in_transfer_size,
                                           std::uint32_t out_transfer_size) {
  return driver_.SetUsbParameters(handle_, in_transfer_size, out_transfer_size);
}

DriverStatus EncoderLink::SetLatencyTimer(std::uint8_t ms) {
  return driver_.SetLatencyTimer(handle_, ms);
}

DriverStatus EncoderLink::SetBitMode(std::uint8_t mask, std::uint8_t mode) {
  return driver_.SetBitMode(handle_, mask, mode);
}

DriverStatus EncoderLink::QueryStatus() {
  std::uint32_t rx_queue = 0;
  std::uint32_t tx_queue = 0;
  std::uint32_t event_status = 0;
  return driver_.GetStatus(handle_, &rx_queue, &tx_queue, &event_status);
}

std::uint32_t EncoderLink::WriteTx(std::uint32_t n) {
  std::uint32_t written = 0;
  driver_.Write(handle_, tx_buffer_.get(), std::min<std::uint32_t>(n, kTxBufferSize), &written);
  return written;
}

std::uint32_t EncoderLink::ReadRx(std::uint32_t n) {
  std::uint32_t received = 0;
  const DriverStatus status =
      driver_.Read(handle_, rx_buffer_.get(), std::min<std::uint32_t>(n, kRxBufferSize), &received);
  return status == driver_status::kOk ? received : 0;
}

bool OpenEncoder(EncoderLink& link) {
  return link.OpenBySerialNumber(link.encoder_serial_number) == driver_status::kOk;
}

bool ConnectEncoder(EncoderLink& link) {
  if (!OpenEncoder(link)) return false;
  link.Reset();
  link.SetUsbParameters(256, 0);
  link.SetTimeouts(1000, 1000);
  link.baud_rate = 115200;
  link.SetBaudRate();
  link.flow_control = 0;
  link.SetFlowControl();
  link.word_length = 8;
  link.stop_bits = 0;
  link.parity = 0;
  link.SetDataCharacteristics();
  link.SetLatencyTimer(10);
  link.SetBitMode(0, 0);
  link.ClrDtr();
  return true;
}

}  // namespace k58

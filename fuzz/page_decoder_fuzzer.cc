// The simulated encoder's receiving side and its memory decoder, on any bytes from the line.
#include <string>

#include "link/memory_decoder.h"
#include "link/simulated_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  k58::EncoderProtocol protocol;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xA5 && i % 7 == 0) protocol.Reset();  // now and then, a new upload
    (void)protocol.Receive(data[i]);
  }
  const k58::ReceiverView held = k58::DecodeEncoderMemory(protocol.memory());
  (void)k58::DescribeReceiverView(held);
  // The decoder must also stand any memory of any size.
  const k58::ReceiverView raw = k58::DecodeEncoderMemory(std::span(data, size));
  (void)k58::DescribeReceiverView(raw);
  return 0;
}

// An encoder behind a pseudo-terminal in a process of its own, for programs that cannot make
// one themselves (k58ctl.exe under Wine, which sees the terminal as a COM port through a link in
// its prefix's dosdevices folder). Makes LINK point at the terminal, prints "ready" and serves
// until its standard input closes or five minutes pass; then writes the encoder's memory to
// MEMORY_FILE, when given, and removes the link.
//   pty_encoder_server LINK [--memory MEMORY_FILE] [--hang-up-after REPLIES]
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "support/pty_encoder.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: pty_encoder_server LINK [--memory FILE] [--hang-up-after N]\n";
    return 2;
  }
  const std::filesystem::path link = argv[1];
  std::string memory_file;
  k58::testing::PtyEncoderOptions options;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--memory") memory_file = argv[i + 1];
    if (option == "--hang-up-after") options.hang_up_after_replies = std::stoi(argv[i + 1]);
  }
  k58::testing::PtyEncoder encoder(options);
  if (encoder.path().empty()) {
    std::cerr << "no pseudo-terminal\n";
    return 1;
  }
  std::error_code ignored;
  std::filesystem::remove(link, ignored);
  std::filesystem::create_symlink(encoder.path(), link);
  std::cout << "ready " << encoder.path() << std::endl;

  // Until the caller closes our standard input, at most five minutes.
  pollfd input{STDIN_FILENO, POLLIN, 0};
  for (int waited_ms = 0; waited_ms < 300'000; waited_ms += 100) {
    if (::poll(&input, 1, 100) > 0) {
      char byte;
      if (::read(STDIN_FILENO, &byte, 1) <= 0) break;
    }
  }
  std::filesystem::remove(link, ignored);
  if (!memory_file.empty()) {
    const k58::EncoderMemory memory = encoder.memory();
    std::ofstream(memory_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(memory.data()), memory.size());
  }
  std::cout << "wire " << encoder.wire().size() << " bytes" << std::endl;
  return 0;
}

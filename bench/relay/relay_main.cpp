// kestro-latency-relay --target PORT [--port PORT] [--delay-ms MS] [--rate-mbit MBIT]
// Forwards 127.0.0.1:port to 127.0.0.1:target, adding MS milliseconds each way (so a
// round trip of twice that) and capping each direction at MBIT megabits per second.
// Prints the port it listens on, then runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/latency_relay.h"

int main(int argc, char** argv) {
  kestro::testing::LatencyRelayOptions options;
  double delayMs = 25, rateMbit = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--target") options.targetPort = std::atoi(value);
    else if (name == "--port") options.listenPort = std::atoi(value);
    else if (name == "--delay-ms") delayMs = std::atof(value);
    else if (name == "--rate-mbit") rateMbit = std::atof(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      return 2;
    }
  }
  if (options.targetPort <= 0 || (argc - 1) % 2 != 0) {
    std::fprintf(stderr, "usage: %s --target PORT [--port PORT] [--delay-ms MS] [--rate-mbit MBIT]\n", argv[0]);
    return 2;
  }
  options.oneWayDelay = std::chrono::microseconds(static_cast<long long>(delayMs * 1000));
  options.bitsPerSecond = static_cast<std::uint64_t>(rateMbit * 1e6);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the relay's thread inherits the mask
  kestro::testing::LatencyRelay relay(options);
  std::printf("%d\n", relay.port());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  relay.stop();
  std::fprintf(stderr, "%zu connections relayed\n", relay.connectionsAccepted());
  return 0;
}

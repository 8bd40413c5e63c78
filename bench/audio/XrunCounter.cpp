// A passive JACK client that counts the server's xruns for a number of seconds and prints the
// count, so that a benchmark can compare programs on the same server in the same run.
#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<int> gXruns{0};
int OnXrun(void*) {
  gXruns.fetch_add(1);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 10;
  jack_status_t status;
  jack_client_t* client = jack_client_open("xrun-counter", JackNoStartServer, &status);
  if (!client) {
    fprintf(stderr, "xrun_counter: no JACK server\n");
    return 1;
  }
  jack_set_xrun_callback(client, &OnXrun, nullptr);
  jack_activate(client);
  sleep(static_cast<unsigned>(seconds));
  printf("%d\n", gXruns.load());
  jack_client_close(client);
  return 0;
}

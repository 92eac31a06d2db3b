// A peer company for the exchange tests: its own database holding the items
// named on the command line, its own settings, its socket served until
// SIGTERM.
//
//   pipe_peer SOCKET NAME ID ITEM...
//
// Exit 0 after SIGTERM, 1 when the socket could not be served, 2 on bad
// arguments.
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <win/kernel.h>
#include "exchange_company.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: pipe_peer SOCKET NAME ID ITEM...\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the serving threads inherit it
  int rc = 0;
  {
    exchtest::Company company;
    company.begin();
    win::set_clock(nullptr);  // real time: a silent client is given up on
    exchtest::CompanySettings s;
    s.socket = argv[1];
    s.name = argv[2];
    s.id = argv[3];
    s.address[0] = std::string(argv[2]) + " Street 1";
    company.configure(s);
    for (int i = 4; i < argc; ++i) company.item(argv[i]);
    if (company.serve() != 1) {
      std::fprintf(stderr, "pipe_peer: %s is not served\n", argv[1]);
      rc = 1;
    } else {
      int sig = 0;
      sigwait(&stop, &sig);
    }
    company.end();
  }
  return rc;
}

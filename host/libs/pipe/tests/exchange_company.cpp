#include "exchange_company.h"
#include <atomic>
#include "pipe_exports.h"
#include "pipehost_exports.h"

namespace exchtest {

void Company::configure(const CompanySettings& s) {
  std::string text = "[COMPANY]\n";
  auto line = [&](const char* key, const std::string& v) {
    if (!v.empty()) text += std::string(key) + "=" + v + "\n";
  };
  line("EXCHANGE SOCKET", s.socket);
  line("EXCHANGE NAME", s.name);
  line("EXCHANGE ID", s.id);
  line("EXCHANGE PEERS", s.peers);
  line("EXCHANGE ADDRESS 1", s.address[0]);
  line("EXCHANGE ADDRESS 2", s.address[1]);
  line("EXCHANGE ADDRESS 3", s.address[2]);
  settings(text);
}

int16_t Company::serve() {
  if (!exchange_libs) {
    exchange_libs = std::make_unique<testkit::StandIns>(PIPE_STANDIN_DIR);
    // The folder's seedstock.so is a link, whose own libraries are looked
    // for beside the link: it loads only as the one the program has loaded
    // already. Said here, not as empty directory replies later.
    exchange_libs->routine<PWS*(uint32_t, const char*, uint16_t)>("seedstock", 29);
  }
  exchpipe::pipe_connect("");
  const int16_t state = std::atomic_ref<int16_t>(env.gbl()->pipe_state).load();
  if (state == 1 && loops.empty()) {
    loops.emplace_back([] { pipehost::psrv_run(nullptr); });
    loops.emplace_back([] { pipehost::psrv_run_alt(nullptr); });
  }
  return state;
}

void Company::stop_serving() {
  exchpipe::pipe_disconnect();
  for (std::thread& t : loops) t.join();
  loops.clear();
}

void Company::TearDown() {
  stop_serving();
  exchange_libs.reset();
  SeedTest::TearDown();
}

}  // namespace exchtest

// A company of the exchange tests: the seed fixture's database with items,
// its exchange settings, and its socket served by both loops of the pipe
// host while it is open.
#pragma once
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <testkit/seed.h>

namespace exchtest {

struct CompanySettings {
  std::string socket, name, id, peers;
  std::string address[3];
};

class Company : public testkit::SeedTest {
 public:
  void TestBody() override {}
  void begin() { SetUp(); }
  void end() { TearDown(); }
  void TearDown() override;
  // Writes the settings file; the items get the description "Oats".
  void configure(const CompanySettings& s);
  uint64_t item(const std::string& number) { return add_item(number, {{2, "Oats"}, {3, "Early"}}); }
  // Resolves the late imports in the exchange folder (the real seedstock),
  // makes the socket and starts both serving loops; the GBL.pipe_state that
  // pipe_connect left.
  int16_t serve();
  void stop_serving();
  std::string file(const std::string& name) const { return dir.file(name); }

 private:
  std::unique_ptr<testkit::StandIns> exchange_libs;
  std::vector<std::thread> loops;
};

}  // namespace exchtest

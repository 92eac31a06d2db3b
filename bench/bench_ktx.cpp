// bench_ktx: the KTX interpreter beside Lua 5.4 on the same loops, in one
// run.
//
// Each KTX loop is compiled by the real compiler (ktxtool, beside this
// program, into a temporary company database) and run by `run` on this
// thread; each Lua loop runs with luaL_dostring in this process, once with
// local and once with global variables. The loop is the language note's
// (10,000,000 iterations of S = S + (I % 1000) * (I % 1000) % 7), in LWORD,
// DOUBLE and DLWORD variables, and as a FOR loop in LWORD.
//
// Printed per loop: nanoseconds per iteration of each side, both checksums
// (the loop's S; they must agree, else the run fails with exit 1) and the
// ratio of KTX's time to Lua's local-variable loop.
//
// Then the compiler's own time: 4,000 correct lines, 4,000 lines with an
// error each, and block IFs nested 500 deep, each compiled into the company
// database by the driver linked into this program, its status pane and its
// "Press Enter" waits answered at once through the driver's seams and the
// context's messages silenced (so that neither drawing the pane nor a tool's
// key polling is measured). Printed:
// milliseconds of each (its quickest of five) and its ratio to the correct
// lines; a ratio above 3
// fails the run, as does a compile that did not report what it should.
// Google Benchmark's flags pass through.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <debug/transcript.h>
#include <ktx/run.h>
#include <ktx/run_block.h>
#include <ktx/machine.h>
#include <nucleus/late.h>
#include <store/database.h>
#include <store/engine.h>
#include <workload/runtime.h>
#include "basic_exports.h"
#include "basic_internal.h"
#include "nucleus_exports.h"
#include "run_exports.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

namespace fs = std::filesystem;
constexpr int64_t kIterations = 10'000'000;

struct Loop {
  const char* name;
  const char* ktx;
  const char* lua_local;
  const char* lua_global;
};

#define KTX_BODY "S = S + (I % 1000) * (I % 1000) % 7\n"
#define LUA_BODY "s = s + (i % 1000) * (i % 1000) % 7 "

const Loop kLoops[] = {
    {"lword",
     "LWORD I, S\nI = 0\nS = 0\nLOOP: " KTX_BODY "I = I + 1\nIF I < 10000000 THEN GOTO LOOP\nPRINT S\n",
     "local i, s = 0, 0 while i < 10000000 do " LUA_BODY "i = i + 1 end return s",
     "i, s = 0, 0 while i < 10000000 do " LUA_BODY "i = i + 1 end return s"},
    {"double",
     "DOUBLE I, S\nI = 0\nS = 0\nLOOP: " KTX_BODY "I = I + 1\nIF I < 10000000 THEN GOTO LOOP\nPRINT S\n",
     "local i, s = 0.0, 0.0 while i < 10000000 do " LUA_BODY "i = i + 1 end return s",
     "i, s = 0.0, 0.0 while i < 10000000 do " LUA_BODY "i = i + 1 end return s"},
    {"dlword",
     "DLWORD I, S\nI = 0\nS = 0\nLOOP: " KTX_BODY "I = I + 1\nIF I < 10000000 THEN GOTO LOOP\nPRINT S\n",
     "local i, s = 0, 0 while i < 10000000 do " LUA_BODY "i = i + 1 end return s",
     "i, s = 0, 0 while i < 10000000 do " LUA_BODY "i = i + 1 end return s"},
    {"for",
     "LWORD I, S\nS = 0\nFOR I = 0 TO 9999999\n" KTX_BODY "NEXT I\nPRINT S\n",
     "local s = 0 for i = 0, 9999999 do " LUA_BODY "end return s",
     "s = 0 for i = 0, 9999999 do " LUA_BODY "end return s"},
};

struct Figures {
  double ns = 0;
  std::string checksum;
};
std::map<std::string, Figures> figures;  // "loop/side"
bool failed = false;

// The company database the KTX loops are compiled into, and the context.
struct Company {
  workload::Runtime rt{"BENCH"};
  fs::path folder;
  std::string db_path;
  uint16_t db = 0;

  Company() {
    char t[] = "/tmp/bench_ktx.XXXXXX";
    folder = mkdtemp(t);
    db_path = (folder / "company.apl").string();
    store::create_file(db_path.c_str());
    GBL* g = rt.gbl();
    std::snprintf(g->data_dir, sizeof g->data_dir, "%s", folder.string().c_str());
    std::snprintf(g->user_id, sizeof g->user_id, "BENCH");
    std::ofstream(folder / "USERDEFS.INI") << "[RIGHTS BENCH]\nMODULES=0x70000\n";
    late::set_intercept(false);
  }
  ~Company() {
    if (db) store::close_database(db);
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  // Compiles every loop with ktxtool (a process of its own), then opens the
  // database here.
  bool compile(const std::string& tool) {
    for (const Loop& l : kLoops) {
      const fs::path source = folder / (std::string("B") + l.name + ".KTX");
      std::ofstream(source) << l.ktx;
      const std::string command = "'" + tool + "' compile '" + db_path + "' '" + source.string() + "' >/dev/null";
      if (std::system(command.c_str()) != 0) return false;
    }
    db = store::open_database(db_path.c_str());
    rt.pws()->database = db;
    return db != 0;
  }
  // Runs program `name` on this thread; what it printed last.
  std::string run(const std::string& name) {
    PWS* p = rt.pws();
    debug::clear_transcript();
    std::memset(p->arg_text, 0, sizeof p->arg_text);
    std::snprintf(p->arg_text, sizeof p->arg_text, "%s", name.c_str());
    run::run();
    const auto lines = debug::transcript();
    std::string last = lines.empty() ? "" : lines.back();
    while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
    return last;
  }
};
Company* company = nullptr;

void record(const std::string& key, double ns, const std::string& sum) { figures[key] = {ns, sum}; }

void BM_Ktx(benchmark::State& state, const Loop* l) {
  std::string sum;
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    sum = company->run(std::string("B") + l->name);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    total += std::chrono::duration<double, std::nano>(t1 - t0).count();
  }
  record(std::string(l->name) + "/ktx", total / double(state.iterations()) / double(kIterations), sum);
}

void BM_Lua(benchmark::State& state, const Loop* l, bool local) {
  std::string sum;
  double total = 0;
  for (auto _ : state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = luaL_dostring(L, local ? l->lua_local : l->lua_global);
    const auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) {
      std::fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
      failed = true;
    } else if (lua_isinteger(L, -1)) {
      sum = std::to_string(lua_tointeger(L, -1));
    } else {
      char b[64];
      std::snprintf(b, sizeof b, "%.15g", lua_tonumber(L, -1));
      sum = b;
    }
    lua_close(L);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    total += std::chrono::duration<double, std::nano>(t1 - t0).count();
  }
  record(std::string(l->name) + (local ? "/lua_local" : "/lua_global"),
         total / double(state.iterations()) / double(kIterations), sum);
}

// The compile figures' sources.
std::string correct_lines(int n) {
  std::string s = "LWORD A, B\nSTRING S$[20]\nA = 0\n";
  for (int i = 1; 4 * i + 3 <= n - 2; ++i) {
    char lines[160];
    std::snprintf(lines, sizeof lines, "L%d: A = A + %d\nIF A > %d THEN B = B + 2\nS$ = \"x\" + \"y\"\nPRINT A; B\n", i,
                  i % 7, i);
    s += lines;
  }
  return s + "PRINT S$\nEND\n";
}

// A jump to a label with a blank, a missing bracket, a bad operand, an
// unknown statement, a declaration of a bad size: each line is reported.
std::string error_lines(int n) {
  static const char* const kinds[] = {"GOTO A B", "X = (1 + 2", "PRINT I +", "FROBNICATE", "WORD W(0)"};
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(kinds[i % 5]) + "\n";
  return s;
}

std::string nested_block_ifs(int depth) {
  std::string s = "N = 1\n";
  for (int i = 0; i < depth; ++i) s += "IF N = 1\n{\n";
  s += "PRINT \"in\"\n";
  for (int i = 0; i < depth; ++i) s += "}\nELSE\n  PRINT \"out\"\n";
  return s + "END\n";
}

struct Compile {
  const char* name;
  std::string source;
  size_t errors;  // the lines the compiler must report
};
std::vector<Compile> compiles;
size_t reported = 0;  // errors the pane received in the compile being timed

// One compile by the driver linked in; its time in seconds (0: it failed).
double compile_once(const Compile& c, int round) {
  PWS* p = company->rt.pws();
  const std::string program = std::string(c.name) + std::to_string(round);
  const fs::path file = company->folder / (program + ".KTX");
  std::ofstream(file) << c.source;
  basic::TestHooks& h = basic::test_hooks();
  h = basic::TestHooks{};
  // Each line with an error is shown again once compiled (the code
  // generator's own messages are silenced with the context's messages).
  h.pane = [](void*, const char* text) {
    const std::string t = text;
    if (t.size() > 2 && t.compare(t.size() - 2, 2, "\r\n") == 0 && t.rfind("\r\nCompiling ", 0) != 0) ++reported;
  };
  h.key = [](void*) -> uint16_t { return 13; };
  h.ask = [](void*, const char*, char* answer, size_t size) { std::snprintf(answer, size, "Y"); };
  reported = 0;
  std::memset(p->arg_text, 0, sizeof p->arg_text);
  std::snprintf(p->arg_text, sizeof p->arg_text, "%s", file.string().c_str());
  basic::KTX_COMPILER* k = basic::compiler_of(p);
  const uint32_t flags10 = p->flags[10];
  p->flags[10] |= F10_NO_MESSAGES;
  const auto t0 = std::chrono::steady_clock::now();
  basic::compil();
  while (k && std::atomic_ref<uint16_t>(k->running).load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  const auto t1 = std::chrono::steady_clock::now();
  p->flags[10] = flags10;
  h = basic::TestHooks{};
  if (!k || reported != c.errors) {
    std::fprintf(stderr, "bench_ktx: compiling %s reported %zu errors, not %zu\n", c.name, reported, c.errors);
    failed = true;
    return 0;
  }
  return std::chrono::duration<double>(t1 - t0).count();
}

std::map<std::string, double> compile_ms;

void BM_Compile(benchmark::State& state, const Compile* c) {
  double total = 0;
  int round = 0;
  for (auto _ : state) {
    const double seconds = compile_once(*c, ++round);
    state.SetIterationTime(seconds);
    total += seconds;
  }
  // The quickest repetition: the least disturbed by the rest of the machine.
  const double ms = total * 1000 / double(state.iterations());
  const auto it = compile_ms.find(c->name);
  if (it == compile_ms.end() || ms < it->second) compile_ms[c->name] = ms;
}

void report_compiles() {
  const auto base = compile_ms.find(compiles.front().name);
  if (base == compile_ms.end()) return;  // filtered out
  std::printf("\n%-22s %10s %12s\n", "compile", "ms", "x correct");
  for (const Compile& c : compiles) {
    const auto it = compile_ms.find(c.name);
    if (it == compile_ms.end()) continue;
    const double ratio = base->second > 0 ? it->second / base->second : 0;
    std::printf("%-22s %10.1f %12.2f\n", c.name, it->second, ratio);
    if (ratio > 3) {
      std::fprintf(stderr, "bench_ktx: compiling %s takes more than 3 times the correct lines\n", c.name);
      failed = true;
    }
  }
}

void report() {
  std::printf("\n%-8s %12s %12s %12s %8s   %s\n", "loop", "KTX ns/it", "Lua local", "Lua global", "ratio",
              "checksums (KTX, Lua)");
  for (const Loop& l : kLoops) {
    const Figures& k = figures[std::string(l.name) + "/ktx"];
    const Figures& a = figures[std::string(l.name) + "/lua_local"];
    const Figures& b = figures[std::string(l.name) + "/lua_global"];
    if (k.checksum.empty() && a.checksum.empty()) continue;  // filtered out
    std::printf("%-8s %12.2f %12.2f %12.2f %8.2f   %s, %s\n", l.name, k.ns, a.ns, b.ns, a.ns > 0 ? k.ns / a.ns : 0.0,
                k.checksum.c_str(), a.checksum.c_str());
    if (!k.checksum.empty() && !a.checksum.empty() && k.checksum != a.checksum) {
      std::fprintf(stderr, "bench_ktx: the %s checksums differ\n", l.name);
      failed = true;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Company c;
  company = &c;
  const std::string tool = (fs::canonical("/proc/self/exe").parent_path() / "ktxtool").string();
  if (!c.compile(tool)) {
    std::fprintf(stderr, "bench_ktx: the loops could not be compiled with %s\n", tool.c_str());
    return 1;
  }
  for (const Loop& l : kLoops) {
    benchmark::RegisterBenchmark((std::string(l.name) + "/ktx").c_str(), BM_Ktx, &l)
        ->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(l.name) + "/lua_local").c_str(), BM_Lua, &l, true)
        ->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(l.name) + "/lua_global").c_str(), BM_Lua, &l, false)
        ->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
  }
  compiles = {{"correct_lines_4000", correct_lines(4000), 0},
              {"error_lines_4000", error_lines(4000), 4000},
              {"block_ifs_500_deep", nested_block_ifs(500), 0}};
  for (const Compile& cc : compiles)
    benchmark::RegisterBenchmark((std::string("compile/") + cc.name).c_str(), BM_Compile, &cc)
        ->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report();
  report_compiles();
  run::free_kept_blocks(c.rt.pws());
  return failed ? 1 : 0;
}

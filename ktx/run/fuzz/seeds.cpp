// Writes the fuzz target's seed corpus: assembled images of every family.
#include <cstdio>
#include <string>
#include <vector>
#include <testkit/ktxasm.h>

using namespace ktx;
using ktxasm::Assembler;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ktx_fuzz_seeds DIRECTORY\n");
    return 2;
  }
  std::vector<std::vector<uint8_t>> seeds;
  seeds.push_back(Assembler().image());
  {
    Assembler a;
    uint32_t x = a.lword(7), y = a.lword(2), t = a.text(20, "12.5"), u = a.text(20, "AB");
    for (uint8_t op : {OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_REM, OP_AND, OP_SHL}) {
      a.op(op, LWORD, 1, {x, y});
      a.op(op, FLSTR, 1, {t, u, 20});
    }
    int l = a.label();
    a.op(OP_JLT, LWORD, 1, {x, y});
    a.ref(l);
    a.bind(l);
    seeds.push_back(a.image());
  }
  {
    Assembler a;
    uint32_t d = a.dbl(2.99995), w = a.word(0), s = a.text(20, "ABCDEF"), o = a.text(20);
    a.op(76, conversion_code(WORD, DOUBLE), 1, {d, w});
    a.op(75, conversion_code(WORD, FLSTR), 1, {w, o, 20});
    a.op(OP_PUSH, 0, 3, {s});
    a.op(OP_SUBSTR, 3, 1, {w, w, o});
    a.op(OP_SUBSCRIPT, 2, 1, {w, s, 1, 6});
    seeds.push_back(a.image());
  }
  {
    Assembler a;
    uint32_t v = a.lword(5), p = a.lword(0), h = a.lword(0);
    a.op(75, 57, 1, {v, p});
    a.op(75, 57, 1, {p, h});
    a.op(OP_PATH, 0, 3, {h, kAbsolute | 0, 0});
    a.op(OP_ADD, LWORD, 0, {v});
    int sub = a.label();
    a.op(OP_GOSUB, 0, 3);
    a.ref(sub);
    a.op(OP_END);
    a.bind(sub);
    a.op(OP_PRINT, 4, 3, {v});
    a.op(OP_RETURN);
    seeds.push_back(a.image());
  }
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::string path = std::string(argv[1]) + "/seed" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::fclose(f);
  }
  return 0;
}

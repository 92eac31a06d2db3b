// Writes the fuzz target's seed corpus: assembled images of every family.
#include <cstdio>
#include <string>
#include <vector>
#include <testkit/ktxasm.h>

using namespace ktx;
using ktxasm::Assembler;

// Assembles a handful of small programs in memory, then writes each image to its own numbered file
// in the directory given as the only argument. Each block builds one program with a fresh
// Assembler: variables first, then instructions that refer to them, then the finished image. The
// directory must already exist. The exit code is 2 for wrong usage, 1 when a file can't be written
// and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ktx_fuzz_seeds DIRECTORY\n");
    return 2;
  }
  std::vector<std::vector<uint8_t>> seeds;
  // An image with no instructions added, so the corpus also has the smallest program the assembler
  // makes.
  seeds.push_back(Assembler().image());
  {
    Assembler a;
    uint32_t x = a.lword(7), y = a.lword(2), t = a.text(20, "12.5"), u = a.text(20, "AB");
    // Every operator is emitted twice, on the numbers 7 and 2 and on the texts "12.5" and "AB",
    // which gives 14 instructions.
    for (uint8_t op : {OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_REM, OP_AND, OP_SHL}) {
      a.op(op, LWORD, 1, {x, y});
      a.op(op, FLSTR, 1, {t, u, 20});
    }
    int l = a.label();
    // The label is bound right behind the jump, so execution continues at the same place whether
    // or not the jump is taken.
    a.op(OP_JLT, LWORD, 1, {x, y});
    a.ref(l);
    a.bind(l);
    seeds.push_back(a.image());
  }
  {
    Assembler a;
    uint32_t d = a.dbl(2.99995), w = a.word(0), s = a.text(20, "ABCDEF"), o = a.text(20);
    // w is an operand of both conversions and of the two string instructions below, so a value one
    // of them stores there can reach the next.
    a.op(ktx::OP_CONV0_REV, conversion_code(WORD, DOUBLE), 1, {d, w});
    a.op(ktx::OP_CONV0, conversion_code(WORD, FLSTR), 1, {w, o, 20});
    a.op(OP_PUSH, 0, 3, {s});
    a.op(OP_SUBSTR, 3, 1, {w, w, o});
    a.op(OP_SUBSCRIPT, 2, 1, {w, s, 1, 6});
    seeds.push_back(a.image());
  }
  {
    Assembler a;
    uint32_t v = a.lword(5), p = a.lword(0), h = a.lword(0);
    a.op(ktx::OP_CONV0, 57, 1, {v, p});
    a.op(ktx::OP_CONV0, 57, 1, {p, h});
    a.op(OP_PATH, 0, 3, {h, kAbsolute | 0, 0});
    a.op(OP_ADD, LWORD, 0, {v});
    int sub = a.label();
    a.op(OP_GOSUB, 0, 3);
    a.ref(sub);
    // END stands between the main code and the subroutine, so the subroutine is entered only
    // through GOSUB and its RETURN comes back to this END.
    a.op(OP_END);
    a.bind(sub);
    a.op(OP_PRINT, 4, 3, {v});
    a.op(OP_RETURN);
    seeds.push_back(a.image());
  }
  {
    // LINE in and out of subroutines, print forms and a bare line end.
    Assembler a;
    uint32_t v = a.lword(0), one = a.lword(1), t = a.text(20, "LINE");
    int sub = a.label(), top = a.label();
    a.bind(top);
    a.op(OP_LINE, 0, 3, {10});
    a.op(OP_ADD, LWORD, 1, {v, one});
    a.op(OP_POP);
    a.op(OP_GOSUB, 0, 3);
    a.ref(sub);
    a.op(OP_LINE, 0, 3, {14});
    a.op(OP_PRINT, 3, 3);
    a.op(OP_GOTO, 0, 3);
    a.ref(top);
    a.bind(sub);
    a.op(OP_LINE, 0, 3, {21});
    a.op(OP_PRINT, 0 | 4, 3, {t});
    a.op(OP_PRINT, 2 | 4, 3, {t});
    a.op(OP_LINE, 0, 3, {7});
    a.op(OP_RETURN);
    seeds.push_back(a.image());
  }
  {
    // The run-time's opcodes: foreign call, data access, select handles,
    // record slots, end of list and data length.
    Assembler a;
    // The file name and key match the fixture database, whose ITEM file has three records named B,
    // so the search has something to find.
    uint32_t hv = a.word(0), file = a.text(10, "ITEM"), key = a.text(10, "B"), id = a.dlword(0);
    uint32_t name = a.text(20), list = a.word(-1), len = a.word(0), r = a.lword(0);
    // hv is the handle variable for the instructions that follow, so SELECT comes first and CLOSE
    // after the last use.
    a.op(ktx::OP_SELECT, 0, 3, {hv, file, 1, 1});
    a.op(OP_POP);
    a.op(ktx::OP_RESTART, 7, 3, {1 | uint32_t(FLSTR) << 8, 0, key, hv});
    a.op(ktx::OP_FIND, 3, 3, {id, uint32_t(FLSTR), key, hv});
    a.op(OP_POP);
    a.op(ktx::OP_NEXT, DLWORD, 1, {hv, id});
    a.op(ktx::OP_NEXT_MARKED, DLWORD, 1, {hv, id});
    a.op(OP_PUSH, 0, 3, {list});
    a.op(OP_DATA, 56 + 5, 3, {name, 1, 10, 1, 0, 1, 0, 0xFFFF, 20});
    a.op(ktx::OP_EOL, WORD, 1, {len, len});
    a.op(ktx::OP_DATALEN, WORD, 1, {len, len});
    a.op(ktx::OP_RELEASE, 3, 3, {id, hv, r});
    a.op(ktx::OP_RELEASE99, 3, 3, {id, hv, r});
    a.op(ktx::OP_REVERSE, 1, 3, {hv});
    a.op(ktx::OP_CLOSE, 1, 3, {hv});
    a.op(OP_CALL, LWORD, 3, {300, 200, r, 0, 0, 0});
    seeds.push_back(a.image());
  }
  {
    // Calls of the fixture library (300) with each argument and result kind:
    // echoes, returned pointers, a nested run of another program and a stop
    // state.
    Assembler a;
    auto call = [&](uint32_t result, uint32_t ordinal, int rt,
                    std::vector<std::pair<uint32_t, int>> args) {
      // The third word is 0, which makes foreign_resolve take the library number from the fourth
      // word and the ordinal from the fifth. It then overwrites the third and fourth with the
      // library and its token.
      std::vector<uint32_t> words{result, 0, 0, 300, ordinal, uint32_t(rt)};
      for (auto& [ref, type] : args) {
        a.op(OP_PUSH, 0, 3, {ref});
        words.push_back(uint32_t(type));
      }
      a.op(OP_CALL, int(args.size()), 3, words);
    };
    const uint32_t c = a.var(CHAR), w = a.word(-1), l = a.lword(41), q = a.dlword(-5);
    const uint32_t f = a.flt(1.5f), d = a.dbl(2.25), t = a.text(20, "ECHO"), r = a.lword(0);
    const uint32_t ptr = a.var(PLONG), name = a.text(10, "OTHER"), three = a.word(3);
    call(c, 200, CHAR, {{c, CHAR}});
    call(r, 203, LWORD, {{w, WORD}});
    call(r, 204, LWORD, {{l, LWORD}});
    call(q, 206, DLWORD, {{q, DLWORD}});
    call(f, 208, FLOAT, {{f, FLOAT}});
    // Here the argument is a DOUBLE and the result a FLOAT, so the two types differ within one
    // call.
    call(f, 209, FLOAT, {{d, DOUBLE}});
    call(t, 210, FLSTR, {{t, FLSTR}});
    call(ptr, 214, PLONG, {});
    call(t, 221, FLSTR, {});
    // The fuzz target stores its input as FUZZ and has no program OTHER, so its prompt hook
    // answers this nested run with Quit.
    call(0, 216, 0, {{name, FLSTR}});
    // Kept last because foreign_invoke passes a stop state left by the call on to the machine's
    // stop word.
    call(0, 219, 0, {{three, WORD}});
    seeds.push_back(a.image());
  }
  // Files are numbered in the order of the blocks above, so a new seed put in the middle renames
  // the later ones.
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::string path = std::string(argv[1]) + "/seed" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    // A short write counts as failure like a failed open. The program stops at the first one and
    // leaves the files already written.
    if (!f || std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::fclose(f);
  }
  return 0;
}

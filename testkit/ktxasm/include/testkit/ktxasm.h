// A small assembler for KTX program images: variables with types, sizes and
// initial values, instruction words with modes, types and operand words,
// labels, and the image as field 3 of a program record stores it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <ktx/program.h>

namespace ktxasm {

class Assembler {
 public:
  Assembler();

  // A variable of `size` bytes (texts: characters, the NUL is added), its
  // offset in the data space.
  uint32_t var(int type, uint32_t size = 0);
  uint32_t word(int16_t v);
  uint32_t unsigned16(uint16_t v);
  uint32_t lword(int32_t v);
  uint32_t dlword(int64_t v);
  uint32_t flt(float v);
  uint32_t dbl(double v);
  uint32_t text(uint32_t length, const std::string& init = {});
  // Writes bytes into the stored part of the data space (offset from 1520).
  void poke(uint32_t offset, const void* bytes, size_t n);
  void poke16(uint32_t offset, int16_t v) { poke(offset, &v, 2); }
  void poke32(uint32_t offset, int32_t v) { poke(offset, &v, 4); }

  // One instruction word and its operand words; returns its code position.
  uint32_t op(uint8_t opcode, int type = 0, uint32_t mode = ktx::kModeNone,
              std::vector<uint32_t> words = {});
  // A raw code word.
  uint32_t emit(uint32_t w);
  uint32_t pc() const { return uint32_t(code_.size()); }

  // Labels: make one, place it here, emit a word that will hold its position.
  int label();
  void bind(int label);
  void ref(int label);

  // The program image as stored in field 3 (ends with END words).
  std::vector<uint8_t> image() const;
  // Image offsets of the spaces.
  uint32_t data_end() const;

 private:
  std::vector<uint8_t> vars_;  // image offsets 1520 onwards
  std::vector<uint32_t> code_;
  std::vector<int64_t> labels_;
  std::vector<std::pair<uint32_t, int>> fixups_;
};

// A stored value with the given header words and body bytes (for bad images).
std::vector<uint8_t> raw_image(uint32_t data_end, uint32_t code_end, size_t body_bytes);

}  // namespace ktxasm

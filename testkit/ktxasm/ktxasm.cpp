/*
 * Builds a KTX program image in memory from two growing buffers, zero-filled variable bytes and
 * 32-bit code words. Variables and code can be added in any mix, because data offsets and code
 * positions are counted separately. References to labels are kept as fixups and filled in only
 * when image() joins header, variables and code.
 */
#include <testkit/ktxasm.h>

#include <cstring>
#include <stdexcept>

namespace ktxasm {

Assembler::Assembler() : vars_(ktx::kFirstVariable - ktx::kRunHeader, 0) {}

uint32_t Assembler::var(int type, uint32_t size) {
  uint32_t at = ktx::kRunHeader + uint32_t(vars_.size());
  // A text takes one byte more for its NUL, so size 3 reserves 4; other types fall back to their
  // own width when size is 0.
  uint32_t bytes = ktx::is_text(type) ? size + 1 : (size ? size : ktx::type_width(type));
  vars_.resize(vars_.size() + bytes, 0);
  return at;
}

void Assembler::poke(uint32_t offset, const void* bytes, size_t n) {
  if (offset < ktx::kRunHeader || offset + n > ktx::kRunHeader + vars_.size())
    throw std::out_of_range("poke outside the variables");
  std::memcpy(vars_.data() + (offset - ktx::kRunHeader), bytes, n);
}

uint32_t Assembler::word(int16_t v) { uint32_t a = var(ktx::WORD); poke(a, &v, 2); return a; }
uint32_t Assembler::unsigned16(uint16_t v) { uint32_t a = var(ktx::UNSIGNED); poke(a, &v, 2); return a; }
uint32_t Assembler::lword(int32_t v) { uint32_t a = var(ktx::LWORD); poke(a, &v, 4); return a; }
uint32_t Assembler::dlword(int64_t v) { uint32_t a = var(ktx::DLWORD); poke(a, &v, 8); return a; }
uint32_t Assembler::flt(float v) { uint32_t a = var(ktx::FLOAT); poke(a, &v, 4); return a; }
uint32_t Assembler::dbl(double v) { uint32_t a = var(ktx::DOUBLE); poke(a, &v, 8); return a; }
uint32_t Assembler::text(uint32_t length, const std::string& init) {
  uint32_t a = var(ktx::FLSTR, length);
  // Text longer than length is cut and the extra byte from var() stays zero: length 3 with "abcd"
  // stores "abc" and the NUL.
  poke(a, init.data(), init.size() < length ? init.size() : length);
  return a;
}

uint32_t Assembler::op(uint8_t opcode, int type, uint32_t mode, std::vector<uint32_t> words) {
  uint32_t at = emit(ktx::instruction(opcode, type, mode));
  for (uint32_t w : words) emit(w);
  return at;
}

uint32_t Assembler::emit(uint32_t w) {
  code_.push_back(w);
  return uint32_t(code_.size() - 1);
}

int Assembler::label() {
  labels_.push_back(-1);
  return int(labels_.size() - 1);
}
// The label names the next word to be emitted, as a word index and not a byte offset.
void Assembler::bind(int label) { labels_.at(size_t(label)) = pc(); }
void Assembler::ref(int label) { fixups_.emplace_back(emit(0), label); }

uint32_t Assembler::data_end() const {
  uint32_t end = ktx::kRunHeader + uint32_t(vars_.size());
  // An odd end is rounded up, so 1525 gives 1526 and one zero byte lies before the code.
  return end + (end & 1);
}

std::vector<uint8_t> Assembler::image() const {
  // Labels are patched into a copy, so more code can be added afterwards and image() called again.
  std::vector<uint32_t> code = code_;
  for (auto [at, l] : fixups_) {
    if (labels_.at(size_t(l)) < 0) throw std::logic_error("label not placed");
    code[at] = uint32_t(labels_[size_t(l)]);
  }
  // Four END words; the last is not stored.
  for (int i = 0; i < 3; ++i) code.push_back(ktx::kEndWord);
  uint32_t de = data_end();
  uint32_t ce = de + 4 * uint32_t(code.size());
  std::vector<uint8_t> out(ce - ktx::kStoredFrom, 0);
  std::memcpy(out.data(), &de, 4);
  std::memcpy(out.data() + 4, &ce, 4);
  std::memcpy(out.data() + 8, vars_.data(), vars_.size());
  std::memcpy(out.data() + (de - ktx::kStoredFrom), code.data(), code.size() * 4);
  return out;
}

std::vector<uint8_t> raw_image(uint32_t data_end, uint32_t code_end, size_t body_bytes) {
  std::vector<uint8_t> out(8 + body_bytes, 0);
  std::memcpy(out.data(), &data_end, 4);
  std::memcpy(out.data() + 4, &code_end, 4);
  return out;
}

}  // namespace ktxasm

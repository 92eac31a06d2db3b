// The data exchange between companies: the request block handed to
// pipe_call, the frame header on the wire and the request kinds. The
// request block's data address is pointer-sized here.
#pragma once
#include <cctype>
#include <cstdint>
#include <string_view>

namespace zan::exchange {

constexpr uint16_t KIND_WORLD_DIR = 3;  // a worldwide directory request: the typed text and its NUL
constexpr uint16_t KIND_RECORD = 8;     // a record by id: the 8-byte id
constexpr uint32_t MAX_FRAME_DATA = 1000000;

// One request. Going in: the request data and its length; on return (0 from
// pipe_call): the reply data, a record image of `length` bytes, which
// belongs to the pipe library until the calling thread's next pipe_call.
struct Request {
  uint16_t kind;
  uint16_t reserved;
  void* data;
  uint32_t length;
  uint32_t seq;  // GBL.pipe_seq after its increment for this request
};

// The 16-byte little-endian header before each frame's data.
struct FrameHeader {
  uint16_t kind;
  uint16_t reserved;  // always 0
  uint32_t length;    // bytes of data that follow
  uint32_t seq;
  uint32_t status;    // replies: 0 answered, else refused
};
static_assert(sizeof(FrameHeader) == 16);

// The mark before the location of this company's own rows in a merged
// worldwide directory.
constexpr std::string_view kHereMark = "(HERE) ";

// `location` begins with the mark, letter case ignored.
inline bool has_here_mark(std::string_view location) {
  if (location.size() < kHereMark.size()) return false;
  for (size_t i = 0; i < kHereMark.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(location[i])) != kHereMark[i]) return false;
  return true;
}

}  // namespace zan::exchange

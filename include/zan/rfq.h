// The request-for-quotes screen "RFQ" of the purchase module: the fields of
// its data record that the seed directory fills and the purchase module
// readies. Vendor lines and the note and kind fields use element 1; the line
// texts use one element per quote line (from 1).
#pragma once
#include <cstdint>

namespace zan::rfq {

constexpr char kScreen[] = "RFQ";
constexpr char kModule[] = "SEEDBUY";  // its plug-in, reached by entry name
constexpr char kReadyEntry[] = "ini";  // readies the screen's record and lines

constexpr int16_t kVendorLines[4] = {1, 2, 3, 4};  // the owner's name and three address lines
constexpr int16_t kNote = 5;                       // "RFQ sent to " and the owner's name
constexpr int16_t kKind = 6;                       // "E": a request sent by exchange
// Per quote line: two texts of the calling screen's row, then the offered
// row's two texts (item number and variety).
constexpr int16_t kLineTexts[4] = {7, 8, 9, 10};
constexpr int kLineTextCount = 4;

}  // namespace zan::rfq

// The seed item (INVENTORY) and lot (LOT) records: field numbers and typed
// accessors. Quantities and costs in text fields are texts of the value x
// 10,000; fixed quantities are 8-byte integers with 4 implied decimals;
// laboratory figures are percentages x 100; an empty unit letter is "L".
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <record/owned.h>
#include <seedstock/rules.h>
#include <zan/exports.h>
#include <zan/records.h>

namespace seedstock {

namespace item {
constexpr int16_t kNumber = 1, kDescription = 2, kVariety = 3, kNotes = 4, kUnitCost = 5;
constexpr int16_t kName13 = 13, kDealerText = 15, kPackage1 = 18, kCategory = 24, kPackage2 = 28;
constexpr int16_t kName30 = 30, kName31 = 31, kStatus = 36, kStandardCost = 50, kCostCodes = 51;
constexpr int16_t kAgreement = 55, kAgreement2 = 56, kAgreementRequired = 57, kUnit = 71;
constexpr int16_t kNotesWarning = 73, kAllocated = 74, kAllocatedYears = 75;
constexpr int16_t kFixedQuantity = -16;
constexpr int16_t kRelLots = 1, kRelInventoryAccount = 4, kRelOffsetAccount = 5, kRelBaseItem = 22;
}  // namespace item

namespace lot {
constexpr int16_t kNumber = 1, kPackage = 2, kPlace1 = 3, kPlace2 = 4, kPlace3 = 5, kComments = 6;
constexpr int16_t kSourceLot = 7, kUnitCost = 8, kCost1 = 9, kOtherCosts = 15, kOtherCostNames = 16;
constexpr int16_t kLocation17 = 17, kGerm1 = 19, kGerm2 = 20, kTestDate = 21, kPurity = 27;
constexpr int16_t kWeedSeed = 28, kOtherCrop = 29, kInert = 30, kTreatment = 31;
constexpr int16_t kAdjustNew = 32, kAdjustOld = 33, kAdjustDate = 34, kCoating = 37;
constexpr int16_t kGermTotal = 38, kPackageUnit = 39, kSize40 = 40, kRawSize = 42;
constexpr int16_t kNoxiousNames = 46, kNoxiousCounts = 47, kOrigin = 52, kOriginDate = 53;
constexpr int16_t kLocation60 = 60, kWeedNames = 62, kWeedCounts = 63, kBeltSize = 67;
constexpr int16_t kThirdNames = 68, kThirdValues = 69, kPls = 72, kPackRows = 76, kPackQuantities = 77;
constexpr int16_t kColdGerm = 83, kExpiry = 92, kWarmGerm = 107, kCommentsWarning = 111;
constexpr int16_t kStatus = 113, kCost8 = 123, kCost9 = 124, kCost11 = 125, kCost10 = 126;
constexpr int16_t kCost7 = 127, kCost12 = 128, kGerm3 = 141, kUnit = 156, kSeedCount = 157;
constexpr int16_t kFixedQuantity = -8, kFixedSeedCount = -12;
constexpr int16_t kRelLocation = 1, kRelItem = 2, kRelInventoryAccount = 5, kRelOffsetAccount = 6;
constexpr int16_t kRelParent = 14;
}  // namespace lot

// NAME records (people and firms).
namespace names {
constexpr int16_t kId = 1, kName = 2, kSearch = 3, kStreet = 4, kCity = 5, kState = 6, kZip = 7, kPhone = 9;
constexpr int16_t kFlags = -2;            // 16 bits
constexpr uint16_t kFlagInactive = 0x2;  // left out of lists
}  // namespace names

// Transaction-journal entries.
namespace tj {
constexpr int16_t kFixedDate = -2, kFixedKind = -4, kFixedFlags = -6, kLineAmounts = 1;
constexpr int16_t kRelSource = 1, kRelName = 2, kRelAccounts = 3, kRelAnalysis1 = 4;
constexpr uint16_t kVoid = 0x1;
}  // namespace tj

// General-journal entries: line i (from 0) is element i + 2 of the line
// fields; element 1 of field 2 is the entry's description.
namespace gj {
constexpr int16_t kNumber = 1, kDescription = 2, kQuantity = 3, kLineNumber = 6, kUnit = 17, kPackage = 18;
constexpr int16_t kUnitCost = 20, kFixedFlags = -2;
constexpr int16_t kRelJournal = 1, kRelItem = 2, kRelLot = 3;
constexpr uint16_t kVoid = 0x1, kTransfer = 0x10, kFirstLine = 2;
constexpr int kNumberIndex = 1, kItemIndex = 2;  // index 2: (line item, element)
}  // namespace gj

// Process documents: input lines in fields 3, 7, 11, 22 and relations 1, 2;
// output lines in 4, 8, 12, 23 and relations 3, 4 (element n line n).
namespace process {
constexpr int16_t kNumber = 1, kInQuantity = 3, kOutQuantity = 4, kInCodes = 7, kOutCodes = 8;
constexpr int16_t kInUnit = 11, kOutUnit = 12, kInPackage = 22, kOutPackage = 23, kCodes = 69;
constexpr int16_t kFixedFlags = -2, kFixedDate1 = -18, kFixedDate2 = -12, kFixedDate3 = -4;
constexpr int16_t kRelInItem = 1, kRelInLot = 2, kRelOutItem = 3, kRelOutLot = 4, kRelDated = 30;
constexpr uint16_t kExcluded = 0x1 | 0x8;
constexpr int kNumberIndex = 1, kInItemIndex = 2, kInLotIndex = 3, kOutItemIndex = 4, kOutLotIndex = 5;
}  // namespace process

// Purchase invoices (line n is element n; quantities plain decimal texts).
namespace pi {
constexpr int16_t kQuantity = 3, kNumber = 10, kUnit = 24, kPackage = 26, kCodes = 36;
constexpr int16_t kFixedFlags = -14, kFixedDate = -20;
constexpr int16_t kRelJournal = 1, kRelItem = 2, kRelLot = 5;
constexpr uint16_t kExcluded = 0x8081;
constexpr int kItemIndex = 1, kLotIndex = 2;
}  // namespace pi

// Sales invoices (line n is element n; quantities plain decimal texts).
namespace si {
constexpr int16_t kNumber = 1, kQuantity = 6, kUnit = 32, kPackage = 34, kFixedFlags = -14;
constexpr int16_t kRelJournal = 1, kRelItem = 2, kRelLot = 8;
constexpr uint16_t kExcluded = 0xC81;
constexpr int kItemIndex = 1, kLotIndex = 2;
}  // namespace si

// An element of a text field up to its end or the element mark ("" without a
// record).
ZAN_API std::string text(MMD* r, int16_t field, uint16_t element = 1);
// The elements of a list field, up to its last one.
ZAN_API std::vector<std::string> list(MMD* r, int16_t field);
// A text field as a number of 4 implied decimals (the text / 10,000).
ZAN_API double decimal(MMD* r, int16_t field, uint16_t element = 1);
// A text field as the number it holds.
ZAN_API double number(MMD* r, int16_t field, uint16_t element = 1);
// A fixed 8-byte quantity (4 implied decimals, as stored).
ZAN_API int64_t fixed_quantity(MMD* r, int16_t end);
// The lot's fixed 4-byte seed count.
ZAN_API uint32_t fixed_seed_count(MMD* lot);
// The unit letter of a lot (field 156) or an item (field 71), "L" when empty.
ZAN_API char lot_unit(MMD* lot);
ZAN_API char item_unit(MMD* item);
// True when the comma list of field `field` holds any of the codes.
ZAN_API bool has_code(MMD* r, int16_t field, const char* codes);
// A 64-bit relation, element `element`.
ZAN_API uint64_t relation(MMD* r, int16_t field, uint16_t element = 1);
// Element `element` of relation field `field` set to `id`; false when the
// record could not take it.
ZAN_API bool put_relation(MMD* r, int16_t field, uint16_t element, uint64_t id);

// A lot and its parent lot (relation 14), whose figures, sizes, treatment,
// coating, origin, weed lists and package text stand in for empty fields.
class ZAN_API LotView {
 public:
  explicit LotView(MMD* lot);
  MMD* lot() const { return lot_; }
  MMD* parent() const { return parent_.get(); }
  // The lot's own text, else the parent's for the fields a parent stands in
  // for.
  std::string text(int16_t field) const;
  // The germination (percentage x 100): fields 19 + 20, else 38.
  double germination() const;
  rules::LabFigures figures() const;
  rules::LabFigures parent_figures() const;

 private:
  MMD* lot_;
  record::Owned parent_;
};
// The figures of one lot record.
ZAN_API rules::LabFigures lab_figures(MMD* lot);

// The file number of the seed files in a database (GBL.files; 0 when it has
// none), and whether a record belongs to the lot file.
ZAN_API uint16_t lot_file(uint16_t database);
ZAN_API uint16_t item_file(uint16_t database);
// Index n of the item or lot file as GBL.files keeps it (not to be freed),
// null when there is none.
ZAN_API MMD* item_index(uint16_t database, int n);
ZAN_API MMD* lot_index(uint16_t database, int n);
ZAN_API bool is_lot(uint16_t database, MMD* r);

// The document files of a database: the file number (0 when it has none)
// and index n, open while the handle lives (GBL.files's own handle where it
// keeps one).
ZAN_API uint16_t document_file(uint16_t database, const char* name);
// A fixed 2-byte field (a day number or a flag word) ending at byte `end`.
ZAN_API uint16_t fixed_word(MMD* r, int16_t end);
class ZAN_API DocumentIndex {
 public:
  DocumentIndex(uint16_t database, const char* name, int n);
  ~DocumentIndex();
  DocumentIndex(const DocumentIndex&) = delete;
  DocumentIndex& operator=(const DocumentIndex&) = delete;
  MMD* get() const { return handle_; }

 private:
  MMD* handle_ = nullptr;
  bool owned_ = false;
};

// The entries of a line index (a relation, then its element) whose relation
// is `id`, in key order: the document and the element of its line.
struct LineEntry {
  uint64_t document;
  uint16_t element;
};
ZAN_API std::vector<LineEntry> line_entries(uint16_t database, MMD* index, uint64_t id);

}  // namespace seedstock

// The seed item (INVENTORY) and lot (LOT) records: field numbers and typed
// accessors. Quantities and costs in text fields are texts of the value x
// 10,000; fixed quantities are 8-byte integers with 4 implied decimals;
// laboratory figures are percentages x 100; an empty unit letter is "L".
#pragma once
#include <cstdint>
#include <string>
#include <vector>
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

// A record read by id and freed at the end of the scope.
class ZAN_API Record {
 public:
  explicit Record(uint64_t id);
  ~Record();
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  MMD* get() const { return rec_; }
  explicit operator bool() const { return rec_ != nullptr; }

 private:
  MMD* rec_ = nullptr;
};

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
  Record parent_;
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

}  // namespace seedstock

// The company record DEFAULTS (one-of-a-kind record 10 of a company
// database) and the places of elastic field 2 that this library reads and
// writes. Bound texts are MMDDYY or MMDDYYYY; an empty one is open.
#pragma once
#include <cstdint>

namespace ledgerkit::defaults {

constexpr uint16_t kRecord = 10;
constexpr int16_t kField = 2;

constexpr uint16_t kSystemDate = 3;           // the company's system date
constexpr uint16_t kCompanyName = 18;         // 999 characters
constexpr uint16_t kPeriodStart = 24;         // first day of the accounting period
constexpr uint16_t kPeriodEnd = 25;           // last day of the accounting period
constexpr uint16_t kSupervisorPassword = 44;  // 29 characters are compared

}  // namespace ledgerkit::defaults

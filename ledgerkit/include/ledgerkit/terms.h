// Parsed payment terms, made by cvterms and handed by pointer to the
// discount and due-date routines.
#pragma once
#include <cstddef>
#include <cstdint>

struct terms_record {
  uint32_t tier_percent[5];  // percent with 4 decimals (2% = 20000)
  uint16_t tier_days[5];     // days, or the day of the month under TH
  uint16_t net;              // net days; under the net-date condition a day number
  uint32_t conditions;       // the TERMS_ flags below
  char comment[50];          // 48 characters, or the card number (49) under CC
  char check_number[10];     // 9 characters, under CK
};
static_assert(offsetof(terms_record, net) == 30 && offsetof(terms_record, conditions) == 32);
static_assert(offsetof(terms_record, comment) == 36 && sizeof(terms_record) == 96);

constexpr uint32_t TERMS_CASH = 0x1;
constexpr uint32_t TERMS_COD = 0x2;
constexpr uint32_t TERMS_COD_CASH = 0x4;
constexpr uint32_t TERMS_CARD = 0x8;
constexpr uint32_t TERMS_CHECK = 0x10;
constexpr uint32_t TERMS_CONSIGNMENT = 0x20;
constexpr uint32_t TERMS_BAILMENT = 0x40;
constexpr uint32_t TERMS_COD_COMPANY_CHECK = 0x80;
constexpr uint32_t TERMS_TH = 0x100;
constexpr uint32_t TERMS_CREDIT_MEMO = 0x200;
constexpr uint32_t TERMS_EFT = 0x400;
constexpr uint32_t TERMS_REPAIR = 0x800;
constexpr uint32_t TERMS_DEBIT_MEMO = 0x1000;
constexpr uint32_t TERMS_PREPAID = 0x2000;
constexpr uint32_t TERMS_LAYAWAY = 0x4000;
constexpr uint32_t TERMS_DRAFT = 0x8000;
constexpr uint32_t TERMS_NO_CHARGE = 0x10000;
constexpr uint32_t TERMS_SIGHT_DRAFT = 0x20000;
constexpr uint32_t TERMS_LETTER_OF_CREDIT = 0x40000;
constexpr uint32_t TERMS_D_TIER = 0x80000;
constexpr uint32_t TERMS_NET_DATE = 0x100000;
constexpr uint32_t TERMS_SECURED = 0x200000;  // COD secured, or debit card
constexpr uint32_t TERMS_CURRENT = 0x400000;
constexpr uint32_t TERMS_SETTLEMENT = 0x800000;
constexpr uint32_t TERMS_ON_RECEIPT = 0x1000000;
constexpr uint32_t TERMS_GIFT_CARD = 0x2000000;

// The worldwide side of the lot directory: other companies' offers asked for
// over the data exchange, and requests for quotes on the "RFQ" screen for the
// rows the user checked.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <zan/records.h>

namespace seedstock {

// One offered row of the exchange's reply.
struct WorldRow {
  uint64_t id = 0, owner = 0;  // the row's record id and its owner's, as the row keeps them
  std::string location, number, species, variety, available;
};

// The offers for `text`: the wait text is shown, the request sent, and the
// rows come no sooner than 500 ms (host tick count) after the text; waiting
// keys are dropped. None when the request fails.
std::vector<WorldRow> world_offers(const std::string& text);

// After the worldwide list answered with `picked` (the picked row's location
// and item number given): requests for quotes for checked rows, the question
// for another company's row. The id kept as the pick: 0 unless the row is one
// of this company's.
uint64_t world_answer(PWS* p, uint64_t picked, const std::string& location, const std::string& number,
                      const std::vector<WorldRow>& rows);

// Another company's record by id (kind 8): a record buffer the caller frees,
// null when the exchange fails or the reply is not a sound record.
MMD* fetch_exchange_record(uint64_t id);

}  // namespace seedstock

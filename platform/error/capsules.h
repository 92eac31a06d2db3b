// The status lists of the capsules "[LOTSTATUS]" and "[VARIETYSTATUS]".
#pragma once
#include <string>
#include <zan/exports.h>

namespace error {
enum class StatusList { LOT = 0, VARIETY = 1 };

// The list as the INI files give it now ("[LOT STATUS]" or "[LOTSTATUS]",
// "[VARIETY STATUS]" or "[VARIETYSTATUS]" of the per-user INI file, else of
// "SEED.INI"), or the built-in one.
ZAN_API std::string load_status_list(StatusList which);

// The list of the process: loaded at its first use, then kept.
ZAN_API std::string status_list(StatusList which);
}  // namespace error

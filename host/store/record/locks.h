// What the record library's sources share about locked record buffers.
#pragma once
#include <zan/records.h>

namespace record::detail {

// Frees a record buffer (fremod). A lock the buffer holds is released as it
// was taken, by the database and key kept in its prefix, whatever its header
// or MMD.database say by now; the error of the calling thread is kept.
void free_buffer(MMD* m);

}  // namespace record::detail

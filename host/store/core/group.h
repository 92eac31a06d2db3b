// The write group of a thread (its batch bracket), as the write lock of a
// call sees it (group.cpp).
#pragma once
#include <store/engine.h>

namespace store {

// True while the calling thread is inside a batch bracket.
bool group_active();
// The group takes `db`'s write lock, or finds it held: true when held.
bool group_take(Database& db);
// A change of `db` under the group ended: after enough of them, or long
// enough, the group writes back and lets the lock go until the next one.
void group_changed(Database& db);
// The group writes `db` back and lets its lock go now (it is being closed);
// the flush at the bracket's end still covers it.
void group_release(Database& db);

}  // namespace store

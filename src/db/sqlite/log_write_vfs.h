#pragma once
// A file layer over the system's own that hands a commit's log frames to
// the kernel in one write. SQLite appends each frame of the write-ahead log
// as two writes (its 24-byte header, then the page): an order that changes
// a dozen pages made some 24 write calls, each paid with the write lock
// held. Here the appends of one commit gather in memory and go out in one
// call (a few for a large commit) when its last frame is written, before
// SQLite publishes the commit to other connections, so readers, checkpoints
// and syncs see exactly what they saw before.
//
// Frames that are not yet part of a commit (pages spilled in the middle of
// a long transaction) are written before anything reads, syncs, truncates
// or sizes the log, and at the latest when the writer gives up the log's
// write lock: never after another writer may have appended in their place.
// A log whose main file the layer does not see (so neither its locks) is
// written through.

namespace trelvo::db::sqlite {

// The layer's name for sqlite3_open_v2 (registered on the first call;
// never the default, so other openers of SQLite in the process keep the
// system's layer).
const char* logWriteVfsName();
// The same layer over another registered layer, by its name (tests put one
// that injects faults beneath it); null when there is no such layer.
const char* logWriteVfsOver(const char* belowName);

}  // namespace trelvo::db::sqlite

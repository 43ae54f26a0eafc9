// Directory reconciliation: makes a destination tree match a source tree.
#ifndef TIDEMIRROR_ENGINE_SYNCHRONIZE_H_
#define TIDEMIRROR_ENGINE_SYNCHRONIZE_H_

#include <string>

namespace tidemirror {

class ActivityLog;
struct Settings;

// Mirrors the tree at `source` onto `dest` (both absolute, ending with the
// path separator): deletes what the source lacks, creates directories,
// copies new and changed files, then descends depth first into every source
// subdirectory in name order. Every outcome goes to `log`.
void SynchronizeDirectory(const std::u16string& source, const std::u16string& dest, Settings& settings,
                          ActivityLog& log);

// Deletes a directory with all it holds. True on success.
bool DeleteDirectoryTree(const std::u16string& path);

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_SYNCHRONIZE_H_

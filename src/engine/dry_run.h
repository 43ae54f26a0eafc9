// A destination that is only looked at: the directory service of a dry run.
#ifndef TIDEMIRROR_ENGINE_DRY_RUN_H_
#define TIDEMIRROR_ENGINE_DRY_RUN_H_

#include <memory>

#include "platform/directory.h"

namespace tidemirror {

// Wraps the destination's top directory so that every change reports
// success and changes nothing: listings and openings go to the real
// directories; a directory the run "creates" opens as an empty one. The
// run then shows what it would do where nothing fails.
std::shared_ptr<platform::Directory> DryRun(std::shared_ptr<platform::Directory> real);

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_DRY_RUN_H_

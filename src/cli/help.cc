#include "cli/help.h"

namespace tidemirror {

void ShowHelp(const DisplayWriter& display) {
  display(u"");
  display(u"Usage: tidemirror Source Destination");
}

}  // namespace tidemirror

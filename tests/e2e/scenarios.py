"""The one table of end-to-end scenarios, run against every build.

Display lines use placeholders: {src} and {dst} are the two directories as
typed, {S} and {D} the same with the separator, {/} the separator, {log} a
file beside them, {root} their parent."""

from scenarios_additions import ADDITIONS
from scenarios_budget import BUDGET
from scenarios_attacks import ATTACKS
from scenarios_backup import BACKUP
from scenarios_faults import FAULTS
from scenarios_filesystems import FILESYSTEMS
from scenarios_identity import IDENTITY
from scenarios_mirror import MIRROR
from scenarios_monitor import MONITOR
from scenarios_outside import OUTSIDE_ROWS
from scenarios_parallel import PARALLEL
from scenarios_switches import SWITCHES
from scenarios_windows import WINDOWS

SCENARIOS = (MIRROR + SWITCHES + FAULTS + IDENTITY + ATTACKS + ADDITIONS + WINDOWS + PARALLEL + BUDGET + FILESYSTEMS +
             MONITOR + OUTSIDE_ROWS + BACKUP)

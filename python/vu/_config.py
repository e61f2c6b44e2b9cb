"""The switches of a selection run, as keyword arguments and as one object."""

import dataclasses
from typing import Tuple


@dataclasses.dataclass(frozen=True)
class Config:
    """Switches of the library (namespace kVu) and of the run.

    Every field has the meaning of the vu-select option of the same name
    (``quality_cuts`` is ``--quality-cuts``, ``bad_stations`` the repeated
    ``--bad-station``); all are off by default, as in a fresh process.
    """

    quality_cuts: bool = False
    check_t2: bool = False
    check_t2_comms_crisis: bool = False
    new_triggers: bool = False
    use_ea: bool = False
    use_radio: bool = False
    use_upgrades: bool = False
    use_infill_stations: bool = False
    use_doublets: bool = False
    use_morva: bool = False
    literal: bool = False
    search_budget: int = 0
    bad_stations: Tuple[int, ...] = ()
    infill: bool = False
    topdown_new_triggers: bool = False
    station_key: str = "id"
    accept_bad_t2life: bool = False
    explain: bool = False
    truth: bool = True
    debug: bool = False

    _LIBRARY = ("quality_cuts", "check_t2", "check_t2_comms_crisis", "new_triggers", "use_ea", "use_radio",
                "use_upgrades", "use_infill_stations", "use_doublets", "use_morva", "literal")

    def __post_init__(self):
        object.__setattr__(self, "bad_stations", tuple(int(i) for i in self.bad_stations))
        if self.station_key not in ("id", "index"):
            raise ValueError(f"station_key must be 'id' or 'index', not {self.station_key!r}")
        if int(self.search_budget) < 0:
            raise ValueError("search_budget must be 0 (no limit) or more")

    def replace(self, **switches):
        """A copy with these fields changed; TypeError for an unknown one."""
        names = {f.name for f in dataclasses.fields(self)}
        unknown = sorted(set(switches) - names)
        if unknown:
            raise TypeError(f"unknown switch {', '.join(unknown)}; known: {', '.join(sorted(names))}")
        return dataclasses.replace(self, **switches)

    def command_line(self):
        """The vu-select options that give the same run."""
        args = []
        for f in dataclasses.fields(self):
            value = getattr(self, f.name)
            option = "--" + f.name.replace("_", "-")
            if f.name == "bad_stations":
                for station in value:
                    args += ["--bad-station", str(station)]
            elif f.name == "search_budget":
                if value:
                    args += [option, str(value)]
            elif f.name == "station_key":
                if value != "id":
                    args += [option, value]
            elif f.name == "truth":
                if not value:
                    args.append("--no-truth")
            elif value:
                args.append(option)
        return args

    def _switches(self, lowlevel):
        s = lowlevel.Switches()
        for name in self._LIBRARY:
            setattr(s, name, bool(getattr(self, name)))
        s.search_budget = int(self.search_budget)
        s.bad_stations = list(self.bad_stations)
        return s
